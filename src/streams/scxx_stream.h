// CScxxStream: the market status stream of SJSSCXX.DBF — the Hong Kong row's quota figures,
// published on the stream path (112214, row 2 only) and by the scan thread's UDP pass
// (620025, every Hong Kong row compared with the one record). Threads as CHkhqStream.
#ifndef MDLINK_SRC_STREAMS_SCXX_STREAM_H
#define MDLINK_SRC_STREAMS_SCXX_STREAM_H

#include "../../host/msgbus/msgbus.h"
#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "../dbf/dbf_columns.h"
#include "../dbf/process_dbf.h"
#include "stream_records.h"

class CScxxStream : public IScxxSource {
  public:
    explicit CScxxStream(CPluginContext& context) : m_context(context) {}
    ~CScxxStream();  // frees the records and the text only, as ~CHkhqStream
    CScxxStream(const CScxxStream&) = delete;
    CScxxStream& operator=(const CScxxStream&) = delete;
    // True when every neighbour below is set.
    bool ScxxNeighboursSet() const {
        return m_apScxxOtherReaders[0] != nullptr && m_pScxxMarketStatus != nullptr;
    }

    // As CHkhqStream's set-up and source check.
    int SetupSCXXDbf();
    bool CheckSCXXDbf();
    // Stream path: row 2 only. 1 published, 0 otherwise, -1 no memory.
    int ReportSCXXUpdatedRec();
    // UDP path: one pass; every Hong Kong row is compared with the one record. Always 0.
    // The caller has run the trading-day check.
    int ScanScxxRows();
    // 112214 (kind 0) and 620025; the UDP record needs the Hong Kong market's open flag
    // (IMarketStatus). 0 or -1.
    int IssueScxxToDB(STSCXXRec* rec);
    int IssueScxxToUdp(STSCXXRec* rec);
    // Frees the packers, messages, records and the UDP text; not prepared afterwards.
    void ReleaseScxx();
    // The file as this stream prepared it, for query 392.
    bool ScxxSourcePrepared() override { return m_bScxxPrepared; }
    bool ScxxSourceReady() override { return m_bScxxReady; }
    const char* ScxxSourcePath() override { return m_szScxxPath; }

    char m_szScxxPath[kPathBufSize] = {};
    bool m_bScxxReady = false;
    bool m_bScxxPrepared = false;
    CProcessDBF m_dbfScxxReport;
    CProcessDBF m_dbfScxxScan;
    CProcessDBF m_dbfScxxCheck;
    // The columns the stream path and the UDP pass read, in their readers' layouts.
    CDbfColumns m_stScxxReportColumns;
    CDbfColumns m_stScxxScanColumns;
    // Stream path.
    STSCXXRec* m_pScxxRec = nullptr;
    int m_nScxxDay = 0;
    IPacker* m_pScxxPacker = nullptr;
    IEsbMessage* m_pScxxEsb = nullptr;
    // UDP path.
    STSCXXRec* m_pScxxUdpRec = nullptr;
    int m_nScxxUdpDay = 0;
    IPacker* m_pScxxUdpPacker = nullptr;
    IEsbMessage* m_pScxxUdpEsb = nullptr;
    char* m_szScxxUdpText = nullptr;
    bool m_bScxxUdpOffLogged = false;

    CPluginContext& m_context;
    // Set by the plug-in object's constructor: the other reader of the file (query 392's),
    // closed when it passes its source check, and the market-status file the UDP record
    // reads.
    CProcessDBF* m_apScxxOtherReaders[1] = {};
    IMarketStatus* m_pScxxMarketStatus = nullptr;

  private:
    void FreeScxxMemory();
};

#endif  // MDLINK_SRC_STREAMS_SCXX_STREAM_H

// CHkhqStream: the Hong Kong quote stream of SJSHKHQ.DBF on its two paths. The stream path
// publishes one row per RealCall turn (quote 112202 and price limits 112211, kind 0), the
// UDP path a whole pass per wake-up of the scan thread (620025). Each path has its own
// reader, records and packers; the source check has a third reader.
//
// Threads: the set-up and the source check run inside prepare-all (roll lock held
// exclusively); the stream path on RealCall's thread, the UDP pass on the scan thread, both
// under the roll lock held shared. ReleaseHkhq runs under it held exclusively.
#ifndef MDLINK_SRC_STREAMS_HKHQ_STREAM_H
#define MDLINK_SRC_STREAMS_HKHQ_STREAM_H

#include "../../host/msgbus/msgbus.h"
#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "../dbf/dbf_columns.h"
#include "../dbf/process_dbf.h"
#include "hkhq_rows.h"
#include "stream_records.h"

class CHkhqStream : public IHkhqSource {
  public:
    explicit CHkhqStream(CPluginContext& context) : m_context(context) {}
    // Frees the records and the text; packers and messages belong to the host's library,
    // which may be gone at unload, so only ReleaseHkhq releases them.
    ~CHkhqStream();
    CHkhqStream(const CHkhqStream&) = delete;
    CHkhqStream& operator=(const CHkhqStream&) = delete;
    // True when every neighbour below is set.
    bool HkhqNeighboursSet() const {
        return m_apHkhqOtherReaders[0] != nullptr && m_apHkhqOtherReaders[1] != nullptr;
    }

    // Clears the prepared flag, resolves the path, passes the source check, creates the
    // packers and messages when absent and declares their layouts. 0 when set up or not
    // configured (the stream is then not ready), -1 at the first failure.
    int SetupHKHQDbf();
    // True when the file exists, opens and row 1 carries today's date; then the file's other
    // readers are closed and the ready flag set. A missing file and a wrong date are logged
    // once per trading day, an open failure every time. The check's reader ends closed.
    bool CheckHKHQDbf();
    // Stream path: handles one row. 1 row handled (published when new or changed), -1 row
    // skipped (another trading class, unchanged) or no memory, 0 nothing to do (not ready,
    // file or header problem, wrong date, pass finished).
    int ReportHKHQUpdatedRec();
    // UDP path: one pass over the file. 0; -1 no path, -2 open failed, -3 no rows, -4 header
    // read failed, -5 date. The caller has run the trading-day check.
    int ScanHkhqRows();
    // Publish one record: 112202 and 112211 (kind 0), 620025 through the UDP push. 0, or -1
    // for a NULL record or a missing packer or message. The paths fill a record from the
    // row they publish (the UDP pass writes the same message straight from the row).
    int IssueHkhqToDB(STPhdzjyRec* rec);
    int IssueHkhqToUpDownPrice(STPhdzjyRec* rec);
    int IssueHkhqToUdp(STPhdzjyRec* rec);
    // Frees the packers, messages, records and the UDP text; the stream is then not
    // prepared until its next set-up.
    void ReleaseHkhq();
    // The file as this stream prepared it, for the queries.
    bool HkhqSourceReady() override { return m_bHkhqReady; }
    const char* HkhqSourcePath() override { return m_szHkhqPath; }

    char m_szHkhqPath[kPathBufSize] = {};
    bool m_bHkhqReady = false;
    bool m_bHkhqPrepared = false;
    CProcessDBF m_dbfHkhqReport;
    CProcessDBF m_dbfHkhqScan;
    CProcessDBF m_dbfHkhqCheck;
    // Stream path.
    CHkhqRows m_mapHkhqRec;  // the watched values of each row, as last compared
    int m_nHkhqNextRow = 2;
    int m_nHkhqDay = 0;
    // The columns a turn reads, in m_dbfHkhqReport's layout.
    CDbfColumns m_stHkhqReportColumns;
    IPacker* m_pHkhqPacker = nullptr;
    IEsbMessage* m_pHkhqEsb = nullptr;
    IPacker* m_pUpDownPacker = nullptr;
    IEsbMessage* m_pUpDownEsb = nullptr;
    // UDP path.
    CHkhqRows m_mapHkhqUdpRec;        // the watched values of each row, as last compared
    CDbfColumns m_stHkhqScanColumns;  // the columns a pass reads, in m_dbfHkhqScan's layout
    int m_nHkhqUdpDay = 0;
    IPacker* m_pHkhqUdpPacker = nullptr;
    IEsbMessage* m_pHkhqUdpEsb = nullptr;
    char* m_szHkhqUdpText = nullptr;
    bool m_bHkhqUdpOffLogged = false;

    CPluginContext& m_context;
    // The other readers of the file (the queries'), closed when it passes its source check;
    // set by the plug-in object's constructor.
    CProcessDBF* m_apHkhqOtherReaders[2] = {};

  private:
    void FreeHkhqMemory();
};

#endif  // MDLINK_SRC_STREAMS_HKHQ_STREAM_H

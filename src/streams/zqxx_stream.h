// CZqxxStream: the security status stream of SJSZQXX.DBF — one row per RealCall turn; a new
// row or one whose business-control string changed is published as 112230 (kind 0).
// Threads as CHkhqStream's stream path.
#ifndef MDLINK_SRC_STREAMS_ZQXX_STREAM_H
#define MDLINK_SRC_STREAMS_ZQXX_STREAM_H

#include <map>

#include "../../host/msgbus/msgbus.h"
#include "../common/plugin_context.h"
#include "../dbf/dbf_columns.h"
#include "../dbf/process_dbf.h"
#include "stream_records.h"

class CZqxxStream {
  public:
    explicit CZqxxStream(CPluginContext& context) : m_context(context) {}
    ~CZqxxStream();  // frees the records only, as ~CHkhqStream
    CZqxxStream(const CZqxxStream&) = delete;
    CZqxxStream& operator=(const CZqxxStream&) = delete;

    // As CHkhqStream's set-up and source check.
    int SetupZQXXDbf();
    bool CheckZQXXDbf();
    // As ReportHKHQUpdatedRec; publishes 112230.
    int ReportZQXXUpdatedRec();
    int IssueZqxxToDB(STZQXXRec* rec);
    // Frees the packer, message and records; not prepared afterwards.
    void ReleaseZqxx();

    char m_szZqxxPath[kPathBufSize] = {};
    bool m_bZqxxReady = false;
    bool m_bZqxxPrepared = false;
    CProcessDBF m_dbfZqxxReport;
    CProcessDBF m_dbfZqxxCheck;
    // The columns a turn reads, in m_dbfZqxxReport's layout.
    CDbfColumns m_stZqxxReportColumns;
    std::map<int, STZQXXRec*> m_mapZqxxRec;
    int m_nZqxxNextRow = 2;
    int m_nZqxxDay = 0;
    IPacker* m_pZqxxPacker = nullptr;
    IEsbMessage* m_pZqxxEsb = nullptr;

    CPluginContext& m_context;
};

#endif  // MDLINK_SRC_STREAMS_ZQXX_STREAM_H

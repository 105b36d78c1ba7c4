// The source checks of the three real-time files: the file exists, opens and its row 1
// carries today's date. Run by the stream set-ups inside prepare-all, which holds the roll
// lock exclusively, so closing the other readers of the file (the stream's own and, through
// IHkhqReaders and IScxxReaders, the queries') cannot disturb their users.
#include "../dbf/dbf_source.h"
#include "hkhq_stream.h"
#include "scxx_stream.h"
#include "stream_util.h"
#include "zqxx_stream.h"

namespace {

// What differs between the three checks.
struct SourceCheck {
    const char* path;
    CProcessDBF* checkReader;
    CProcessDBF* streamReaders[2];  // closed on success; NULL-padded
    const char* dateColumn;
    bool* ready;
    char* missingReported;
    char* wrongDateReported;
    const char* noPathText;
    const char* missingPrefix;    // + path + "不存在,请检查!"
    const char* openPrefix;       // + path + "失败！"
    const char* wrongDatePrefix;  // + value + "不是当天日期:" + today + ",请检查!"
};

bool RunSourceCheck(CPluginContext& context, const SourceCheck& check) {
    CProcessDBF& reader = *check.checkReader;
    // The check's reader is always closed here, so the step opens the file afresh and takes
    // the header that Open read.
    const STDbfSource source = {
        check.path,
        {kLevelError, check.noPathText, nullptr},
        check.missingPrefix,
        check.missingReported,
        {kLevelError, check.openPrefix, "失败！"},
        {kLevelError, nullptr, nullptr},
    };
    if (OpenDbfSource(reader, source) != DbfSourceStep::kReady) return false;
    // A file without row 1 has no date, which is a wrong date.
    char date[streams::kFieldBufSize];
    context.UpdateToday();
    if (CheckRowOneDate(reader, check.dateColumn, context.m_szToday, date, sizeof(date), true) ==
        RowOneDate::kToday) {
        reader.Close();
        for (CProcessDBF* other : check.streamReaders) {
            if (other != nullptr) other->Close();
        }
        *check.ready = true;
        return true;
    }
    if (!*check.wrongDateReported) {
        LOGMSG(kLevelError,
               check.wrongDatePrefix << date << "不是当天日期:" << context.m_szToday << ",请检查!");
        *check.wrongDateReported = 1;
    }
    reader.Close();
    return false;
}

}  // namespace

bool CHkhqStream::CheckHKHQDbf() {
    SourceCheck check = {
        m_szHkhqPath,
        &m_dbfHkhqCheck,
        {&m_dbfHkhqScan, &m_dbfHkhqReport},
        "HQJYLB",
        &m_bHkhqReady,
        &m_context.m_stOnce.bHkhqMissing,
        &m_context.m_stOnce.bHkhqWrongDate,
        "[CDealSgt::CheckHKHQDbf] 港股实时行情(sjshkhq.dbf)路径小于0!",
        "港股实时行情(sjshkhq.dbf)文件：",
        "[CDealSgt::CheckHKHQDbf] 打开 SJSHKHQ.DBF文件",
        "港股实时行情(sjshkhq.dbf)行情日期:",
    };
    // The queries' readers are closed too, so that they reopen the day's file.
    if (!RunSourceCheck(m_context, check)) return false;
    m_pHkhqReaders->CloseHkhqReaders();
    return true;
}

bool CScxxStream::CheckSCXXDbf() {
    SourceCheck check = {
        m_szScxxPath,
        &m_dbfScxxCheck,
        {&m_dbfScxxScan, &m_dbfScxxReport},
        "SCJYLB",
        &m_bScxxReady,
        &m_context.m_stOnce.bScxxMissing,
        &m_context.m_stOnce.bScxxWrongDate,
        "[CDealSgt::CheckHKHQDbf] 市场实时状态(sjsscxx.dbf)路径小于0!",
        "市场实时状态(sjsscxx.dbf)文件：",
        "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件",
        "市场实时状态(sjsscxx.dbf)行情日期:",
    };
    if (!RunSourceCheck(m_context, check)) return false;
    m_pScxxReaders->CloseScxxReaders();
    return true;
}

bool CZqxxStream::CheckZQXXDbf() {
    SourceCheck check = {
        m_szZqxxPath,
        &m_dbfZqxxCheck,
        {&m_dbfZqxxReport, nullptr},
        "ZQJYLB",
        &m_bZqxxReady,
        &m_context.m_stOnce.bZqxxMissing,
        &m_context.m_stOnce.bZqxxWrongDate,
        "[CDealSgt::CheckHKHQDbf] 证券实时状态(sjszqxx.dbf)路径小于0!",
        "证券实时状态(sjszqxx.dbf)文件：",
        "[CDealSgt::CheckZQXXDbf] 打开 SJSZQXX.DBF文件",
        "证券实时状态(sjszqxx.dbf)行情日期:",
    };
    return RunSourceCheck(m_context, check);
}

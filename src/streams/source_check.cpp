// The source checks of the three real-time files: the file exists, opens and its row 1
// carries today's date. Run by the stream set-ups inside prepare-all, which holds the roll
// lock exclusively, so closing the other readers of the file cannot disturb their users.
#include <cstring>

#include "../frame/deal_sgt.h"
#include "../frame/log.h"
#include "../os/os.h"
#include "stream_util.h"

namespace {

enum { kMaxOtherReaders = 4 };

// What differs between the three checks.
struct SourceCheck {
    const char* path;
    CProcessDBF* checkReader;
    CProcessDBF* otherReaders[kMaxOtherReaders];  // closed on success; NULL-padded
    const char* dateColumn;
    bool* ready;
    char* missingReported;
    char* wrongDateReported;
    const char* noPathText;
    const char* missingPrefix;    // + path + "不存在,请检查!"
    const char* openPrefix;       // + path + "失败！"
    const char* wrongDatePrefix;  // + value + "不是当天日期:" + today + ",请检查!"
};

bool RunSourceCheck(CDealSgt& sgt, const SourceCheck& check) {
    if (check.path[0] == '\0') {
        LOGMSG(kLevelError, check.noPathText);
        return false;
    }
    if (!mdos::FileExists(check.path)) {
        if (*check.missingReported) return false;
        LOGMSG(kLevelWarning, check.missingPrefix << check.path << "不存在,请检查!");
        *check.missingReported = 1;
        return false;
    }
    CProcessDBF& reader = *check.checkReader;
    if (reader.Open(check.path) != 0) {
        reader.Close();
        LOGMSG(kLevelError, check.openPrefix << check.path << "失败！");
        return false;
    }
    // A file without row 1 has no date, which is a wrong date.
    char date[streams::kFieldBufSize] = {0};
    if (reader.GoRecord(1) == 0) GetTrimmedField(reader, check.dateColumn, date, sizeof(date));
    sgt.UpdateToday();
    if (strncmp(sgt.m_szToday, date, streams::kFieldBufSize - 1) == 0) {
        reader.Close();
        for (CProcessDBF* other : check.otherReaders) {
            if (other != nullptr) other->Close();
        }
        *check.ready = true;
        return true;
    }
    if (!*check.wrongDateReported) {
        LOGMSG(kLevelError,
               check.wrongDatePrefix << date << "不是当天日期:" << sgt.m_szToday << ",请检查!");
        *check.wrongDateReported = 1;
    }
    reader.Close();
    return false;
}

}  // namespace

bool CDealSgt::CheckHKHQDbf() {
    SourceCheck check = {
        m_szHkhqPath,
        &m_dbfHkhqCheck,
        {&m_dbfHkhqScan, &m_dbfHkhqReport, &m_dbf389, &m_dbfLastPrice},
        "HQJYLB",
        &m_bHkhqReady,
        &m_stOnce.bHkhqMissing,
        &m_stOnce.bHkhqWrongDate,
        "[CDealSgt::CheckHKHQDbf] 港股实时行情(sjshkhq.dbf)路径小于0!",
        "港股实时行情(sjshkhq.dbf)文件：",
        "[CDealSgt::CheckHKHQDbf] 打开 SJSHKHQ.DBF文件",
        "港股实时行情(sjshkhq.dbf)行情日期:",
    };
    return RunSourceCheck(*this, check);
}

bool CDealSgt::CheckSCXXDbf() {
    SourceCheck check = {
        m_szScxxPath,
        &m_dbfScxxCheck,
        {&m_dbfScxxScan, &m_dbfScxxReport, &m_dbf392, nullptr},
        "SCJYLB",
        &m_bScxxReady,
        &m_stOnce.bScxxMissing,
        &m_stOnce.bScxxWrongDate,
        "[CDealSgt::CheckHKHQDbf] 市场实时状态(sjsscxx.dbf)路径小于0!",
        "市场实时状态(sjsscxx.dbf)文件：",
        "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件",
        "市场实时状态(sjsscxx.dbf)行情日期:",
    };
    return RunSourceCheck(*this, check);
}

bool CDealSgt::CheckZQXXDbf() {
    SourceCheck check = {
        m_szZqxxPath,
        &m_dbfZqxxCheck,
        {&m_dbfZqxxReport, nullptr, nullptr, nullptr},
        "ZQJYLB",
        &m_bZqxxReady,
        &m_stOnce.bZqxxMissing,
        &m_stOnce.bZqxxWrongDate,
        "[CDealSgt::CheckHKHQDbf] 证券实时状态(sjszqxx.dbf)路径小于0!",
        "证券实时状态(sjszqxx.dbf)文件：",
        "[CDealSgt::CheckZQXXDbf] 打开 SJSZQXX.DBF文件",
        "证券实时状态(sjszqxx.dbf)行情日期:",
    };
    return RunSourceCheck(*this, check);
}

// The source checks of the three real-time files: the file exists, opens and its row 1
// carries today's date. Run by the stream set-ups inside prepare-all, which holds the roll
// lock exclusively, so closing the other readers of the file cannot disturb their users.
#include <iterator>

#include "../dbf/dbf_source.h"
#include "hkhq_stream.h"
#include "scxx_stream.h"
#include "stream_util.h"
#include "zqxx_stream.h"

namespace {

// The readers and once-only flags of one check, beside its texts.
struct STCheckedFile {
    const char* path;
    CProcessDBF* checkReader;
    CProcessDBF* streamReaders[2];     // closed on success; NULL-padded
    CProcessDBF* const* otherReaders;  // the queries' readers, closed on success
    size_t otherCount;
    bool* ready;
    char* missingReported;
    char* wrongDateReported;
    const char* wrongDatePrefix;  // + value + "不是当天日期:" + today + ",请检查!"
};

// The check's texts: the existence is checked first and, since the check's reader is always
// closed here, the step opens the file afresh and takes the header that Open read. A file
// without row 1 has no date, which is a wrong date.
constexpr STDbfSourceTexts CheckTexts(const char* noPath, const char* missingLead,
                                      const char* openLead, const char* dateColumn) {
    return {
        {kLevelError, noPath, nullptr},
        missingLead,
        {kLevelError, openLead, "失败！"},
        {kLevelError, nullptr, nullptr},
        {kLevelError, nullptr, nullptr},
        0,
        false,
        true,
        dateColumn,
        true,
        {kLevelError, nullptr, nullptr},
    };
}

constexpr STDbfSourceTexts kHkhqCheckTexts = CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 港股实时行情(sjshkhq.dbf)路径小于0!",
    "港股实时行情(sjshkhq.dbf)文件：", "[CDealSgt::CheckHKHQDbf] 打开 SJSHKHQ.DBF文件", "HQJYLB");
constexpr STDbfSourceTexts kScxxCheckTexts = CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 市场实时状态(sjsscxx.dbf)路径小于0!",
    "市场实时状态(sjsscxx.dbf)文件：", "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件", "SCJYLB");
constexpr STDbfSourceTexts kZqxxCheckTexts = CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 证券实时状态(sjszqxx.dbf)路径小于0!",
    "证券实时状态(sjszqxx.dbf)文件：", "[CDealSgt::CheckZQXXDbf] 打开 SJSZQXX.DBF文件", "ZQJYLB");

bool RunSourceCheck(CPluginContext& context, const STDbfSourceTexts& texts,
                    const STCheckedFile& check) {
    CProcessDBF& reader = *check.checkReader;
    context.UpdateToday();
    char date[streams::kFieldBufSize];
    STDbfSourceCall call;
    call.path = check.path;
    call.missingReported = check.missingReported;
    call.today = context.m_szToday;
    call.date = date;
    call.dateSize = sizeof(date);
    DbfSourceStep step = ReadDbfSource(reader, texts, call);
    if (step == DbfSourceStep::kReady) {
        reader.Close();
        for (CProcessDBF* other : check.streamReaders) {
            if (other != nullptr) other->Close();
        }
        for (size_t i = 0; i < check.otherCount; ++i) {
            if (check.otherReaders[i] != nullptr) check.otherReaders[i]->Close();
        }
        *check.ready = true;
        return true;
    }
    if (step != DbfSourceStep::kWrongDate) return false;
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
    STCheckedFile check = {
        m_szHkhqPath,
        &m_dbfHkhqCheck,
        {&m_dbfHkhqScan, &m_dbfHkhqReport},
        m_apHkhqOtherReaders,
        std::size(m_apHkhqOtherReaders),
        &m_bHkhqReady,
        &m_stOnce.bHkhqMissing,
        &m_stOnce.bHkhqWrongDate,
        "港股实时行情(sjshkhq.dbf)行情日期:",
    };
    return RunSourceCheck(*this, kHkhqCheckTexts, check);
}

bool CScxxStream::CheckSCXXDbf() {
    STCheckedFile check = {
        m_szScxxPath,
        &m_dbfScxxCheck,
        {&m_dbfScxxScan, &m_dbfScxxReport},
        m_apScxxOtherReaders,
        std::size(m_apScxxOtherReaders),
        &m_bScxxReady,
        &m_stOnce.bScxxMissing,
        &m_stOnce.bScxxWrongDate,
        "市场实时状态(sjsscxx.dbf)行情日期:",
    };
    return RunSourceCheck(*this, kScxxCheckTexts, check);
}

bool CZqxxStream::CheckZQXXDbf() {
    STCheckedFile check = {
        m_szZqxxPath,
        &m_dbfZqxxCheck,
        {&m_dbfZqxxReport, nullptr},
        nullptr,
        0,
        &m_bZqxxReady,
        &m_stOnce.bZqxxMissing,
        &m_stOnce.bZqxxWrongDate,
        "证券实时状态(sjszqxx.dbf)行情日期:",
    };
    return RunSourceCheck(*this, kZqxxCheckTexts, check);
}

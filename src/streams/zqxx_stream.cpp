// The security status stream of SJSZQXX.DBF: one row per RealCall turn; a new row or one
// whose business-control string changed is published as 112230.
#include "zqxx_stream.h"

#include <cstring>

#include "../../host/api/hostapi.h"
#include "../common/log.h"
#include "../dbf/dbf_fields.h"
#include "../publish/packers.h"
#include "stream_pass.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace {

const STDbfSourceTexts kReportTexts = {
    {kLevelError, "SJSZQXX.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::ReportZQXXUpdatedRec] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::ReportZQXXUpdatedRec] 读取文件头失败, 返回码: ", nullptr},
    {kLevelError, "[CDealSgt::ReportZQXXUpdatedRec] 获取文件头信息失败！", nullptr},
    0,
    true,
    false,
    "ZQJYLB",
    false,
    {kLevelDate,
     "[CDealSgt::ReportZQXXUpdatedRec] SJSZQXX.DBF行情日期不是当天日期,不会转行情,请检查!",
     nullptr},
};
const char kReportNoMemoryText[] =
    "[CDealSgt::ReportHKHQUpdatedRec] new STZQXXRec申请空间失败,请检查!";

enum ZqxxColumn { kCode, kTradeClass, kControl, kZqxxColumnCount };
const char* const kZqxxColumnNames[kZqxxColumnCount] = {"ZQZQDM", "ZQJYLB", "ZQYWKZ"};

// The security status stream's answers to the row turn: only the business-control string
// is watched.
struct CZqxxTurnRows {
    CZqxxStream& stream;
    const int* columns;
    void Resolve(const CProcessDBF& dbf) {
        columns = stream.m_stZqxxReportColumns.Resolve(dbf, kZqxxColumnNames);
    }
    bool Wanted(CProcessDBF& dbf) const {
        const char* value = nullptr;
        return DbfFieldView(dbf, columns[kTradeClass], &value) > 0 && value[0] == 'S';
    }
    bool Refill(STZQXXRec* rec, CProcessDBF& dbf) const {
        if (!streams::SlotDiffers(dbf, columns[kControl], rec->szControl, 4)) return false;
        DbfFieldCopy(dbf, columns[kControl], rec->szControl, sizeof(rec->szControl));
        return true;
    }
    void Fill(STZQXXRec* rec, CProcessDBF& dbf) const {
        DbfFieldCopy(dbf, columns[kCode], rec->szCode, sizeof(rec->szCode));
        DbfFieldCopy(dbf, columns[kControl], rec->szControl, sizeof(rec->szControl));
    }
    streams::PassRow Step(int row, CProcessDBF& dbf) {
        return streams::StepMapRecord(stream.m_mapZqxxRec, row, dbf, *this, &current);
    }
    void Issue() const { stream.IssueZqxxToDB(current); }
    void ForgetAll() { streams::DeleteAll(stream.m_mapZqxxRec); }
    STZQXXRec* current = nullptr;
};

}  // namespace

int CZqxxStream::ReportZQXXUpdatedRec() {
    if (!m_bZqxxReady) return 0;
    CZqxxTurnRows rows{*this, nullptr};
    return streams::RunRowTurn(m_dbfZqxxReport, m_szZqxxPath, kReportTexts, kReportNoMemoryText,
                               m_context.TodayNumber(),
                               streams::RowTurnState{m_nZqxxNextRow, m_nZqxxDay}, rows);
}

int CZqxxStream::IssueZqxxToDB(STZQXXRec* rec) {
    if (rec == nullptr) return -1;
    if (m_pZqxxPacker == nullptr || m_pZqxxEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::IssueZqxxToDB]SJSZQXX.DBF转行情打包器或者ESB包为空!");
        return -1;
    }
    m_pZqxxPacker->PutString("S");
    m_pZqxxPacker->PutString(rec->szCode);
    m_pZqxxPacker->PutString(rec->szControl);
    m_pZqxxPacker->ClosePack();
    return PublishPack(m_pZqxxPacker, m_pZqxxEsb, 112230, kDataKindStream) == 0 ? 0 : -1;
}

// ---- Set-up, source check and release ---------------------------------------------------
// Run by prepare-all under the roll lock held exclusively. The packers and messages are
// listed once, in the creation list, which the release walks too.

namespace {

using streams::Creation;

const LayoutField kZqxxLayout[] = {
    {"exchange_type", 'S'}, {"stock_code", 'S'}, {"stkcode_ctrlstr", 'S'}};

// The packers and messages, in the order the set-up creates them.
std::array<Creation, 2> ZqxxCreations(CZqxxStream& s) {
    return {{
        {&s.m_pZqxxPacker, nullptr, "创建SJSZQXX.DBF转行情打包器失败!"},
        {nullptr, &s.m_pZqxxEsb, "创建SJSZQXX.DBF转行情ESB包失败!"},
    }};
}

}  // namespace

int CZqxxStream::SetupZQXXDbf() {
    m_bZqxxPrepared = false;
    streams::Source source = streams::ResolveSourcePath(m_context, "SJSZQXX", m_szZqxxPath,
                                                        m_bZqxxReady, "格式化深港通证券信息文件: ");
    if (source == streams::Source::kReady && !CheckZQXXDbf()) source = streams::Source::kFailed;
    if (source != streams::Source::kReady) return streams::SetupResult(source);
    if (!streams::CreateAll(ZqxxCreations(*this))) return -1;
    DefineLayout(m_pZqxxPacker, kZqxxLayout);
    m_bZqxxPrepared = true;
    return 0;
}

constexpr STDbfSourceTexts kZqxxCheckTexts = streams::CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 证券实时状态(sjszqxx.dbf)路径小于0!",
    "证券实时状态(sjszqxx.dbf)文件：", "[CDealSgt::CheckZQXXDbf] 打开 SJSZQXX.DBF文件", "ZQJYLB");

bool CZqxxStream::CheckZQXXDbf() {
    const streams::STCheckedFile check = {
        m_szZqxxPath,
        &m_dbfZqxxCheck,
        {&m_dbfZqxxReport, nullptr},
        &m_bZqxxReady,
        &m_context.m_stOnce.bZqxxMissing,
        &m_context.m_stOnce.bZqxxWrongDate,
        "证券实时状态(sjszqxx.dbf)行情日期:",
    };
    return streams::RunSourceCheck(m_context, kZqxxCheckTexts, check);
}

// ---- Release -----------------------------------------------------------------------------
// A stream's packers are gone after its release, so it may not publish before its next
// set-up. The destructors free plain memory only: the host's library, which owns packers and
// messages, may be gone at unload.

void CZqxxStream::ReleaseZqxx() {
    streams::ReleaseAll(ZqxxCreations(*this));
    streams::DeleteAll(m_mapZqxxRec);
    m_bZqxxPrepared = false;
}

CZqxxStream::~CZqxxStream() {
    streams::DeleteAll(m_mapZqxxRec);
}

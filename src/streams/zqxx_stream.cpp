// The security status stream of SJSZQXX.DBF: one row per RealCall turn; a new row or one
// whose business-control string changed is published as 112230.
#include "zqxx_stream.h"

#include <cstring>

#include "../../host/api/hostapi.h"
#include "../common/log.h"
#include "../dbf/dbf_fields.h"
#include "../publish/packers.h"
#include "stream_pass.h"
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
    void Issue(STZQXXRec* rec) const { stream.IssueZqxxToDB(rec); }
};

}  // namespace

int CZqxxStream::ReportZQXXUpdatedRec() {
    if (!m_bZqxxReady) return 0;
    CZqxxTurnRows rows{*this, nullptr};
    return streams::RunRowTurn(
        m_dbfZqxxReport, m_szZqxxPath, kReportTexts, kReportNoMemoryText, TodayNumber(),
        streams::RowTurnState<STZQXXRec>{m_mapZqxxRec, m_nZqxxNextRow, m_nZqxxDay}, rows);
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

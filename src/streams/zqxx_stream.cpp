// The security status stream of SJSZQXX.DBF: one row per RealCall turn; a new row or one
// whose business-control string changed is published as 112230.
#include <cstring>

#include "../frame/deal_sgt.h"
#include "../frame/log.h"
#include "stream_util.h"

namespace {

const streams::StreamOpenTexts kReportTexts = {
    "SJSZQXX.dbf配置为空!",
    "[CDealSgt::ReportZQXXUpdatedRec] 打开[",
    "[CDealSgt::ReportZQXXUpdatedRec] 读取文件头失败, 返回码: ",
    "[CDealSgt::ReportZQXXUpdatedRec] 获取文件头信息失败！",
    true,
    0,
};

enum ZqxxColumn { kCode, kTradeClass, kControl, kZqxxColumnCount };
const char* const kZqxxColumnNames[kZqxxColumnCount] = {"ZQZQDM", "ZQJYLB", "ZQYWKZ"};

}  // namespace

int CDealSgt::ReportZQXXUpdatedRec() {
    if (!m_bZqxxReady) return 0;
    int today = TodayNumber();
    if (today != m_nZqxxDay) {
        streams::DeleteAll(m_mapZqxxRec);
        m_nZqxxNextRow = 2;
    }
    m_nZqxxDay = today;

    CProcessDBF& dbf = m_dbfZqxxReport;
    int count = 0;
    if (streams::OpenStreamFile(dbf, m_szZqxxPath, kReportTexts, &count) !=
        streams::OpenStep::kReady)
        return 0;
    if (m_nZqxxNextRow > count) {
        m_nZqxxNextRow = 2;
        return 0;
    }
    if (streams::RowOneDateDiffers(dbf, "ZQJYLB")) {
        LOGMSG(kLevelDate,
               "[CDealSgt::ReportZQXXUpdatedRec] "
               "SJSZQXX.DBF行情日期不是当天日期,不会转行情,请检查!");
        return 0;
    }
    streams::ColumnSet<kZqxxColumnCount> columns;
    columns.Resolve(dbf, kZqxxColumnNames);
    int row = m_nZqxxNextRow;
    int moved = dbf.GoRecord(row);
    // The rows end before the record count says: the pass is over (see the quote stream).
    if (moved == 1) {
        m_nZqxxNextRow = 2;
        return 0;
    }
    if (moved == 0) {
        char buffer[streams::kFieldBufSize];
        if (!StartsWith(streams::FieldAt(dbf, columns.at[kTradeClass], buffer), "S")) {
            ++m_nZqxxNextRow;
            return -1;
        }
        auto found = m_mapZqxxRec.find(row);
        STZQXXRec* rec = found != m_mapZqxxRec.end() ? found->second : nullptr;
        if (rec != nullptr) {
            if (!streams::FieldDiffers(dbf, columns.at[kControl], rec->szControl, 4)) {
                ++m_nZqxxNextRow;
                return -1;
            }
            streams::ReadSlot(dbf, columns.at[kControl], rec->szControl);
        } else {
            auto hint = found;
            rec = streams::CreateInPass(m_mapZqxxRec, hint, row);
            if (rec == nullptr) {
                LOGMSG(kLevelError,
                       "[CDealSgt::ReportHKHQUpdatedRec] new STZQXXRec申请空间失败,请检查!");
                return -1;
            }
            streams::ReadSlot(dbf, columns.at[kCode], rec->szCode);
            streams::ReadSlot(dbf, columns.at[kControl], rec->szControl);
        }
        IssueZqxxToDB(rec);
    }
    ++m_nZqxxNextRow;
    return 1;
}

int CDealSgt::IssueZqxxToDB(STZQXXRec* rec) {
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

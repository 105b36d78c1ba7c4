// The market status stream of SJSSCXX.DBF: the Hong Kong row's quota figures, published on
// the stream path (112214, row 2 only) and by the scan thread's UDP pass (620025, every Hong
// Kong row compared with the one record).
#include "scxx_stream.h"

#include <cstdio>
#include <cstring>

#include "../../host/api/hostapi.h"
#include "../common/dates.h"
#include "../common/log.h"
#include "../dbf/dbf_fields.h"
#include "../publish/packers.h"
#include "stream_pass.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace {

using streams::SlotDiffers;

const char kWrongDateText[] =
    "[CDealSgt::ReportSCXXUpdatedRec] SJSSCXX.DBF行情日期不是当天日期,不会转行情,请检查!";

const STDbfSourceTexts kReportTexts = {
    {kLevelError, "SJSSCXX.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 读取文件头失败，返回码: ", nullptr},
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 获取文件头信息失败！ ", nullptr},
    1,
    true,
    false,
    "SCJYLB",
    false,
    {kLevelDate, kWrongDateText, nullptr},
};

const STDbfSourceTexts kScanTexts = {
    {kLevelError, "SJSSCXX.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 读文件头失败, 返回码: ", nullptr},
    {kLevelError, "[CDealSgt::ReportSCXXUpdatedRec] 获取头文件对象失败！ ", nullptr},
    1,
    true,
    false,
    "SCJYLB",
    false,
    {kLevelWarning, kWrongDateText, nullptr},
};
const char kScanUpstreamText[] = "Vela已开启sjsScxx行情转udp模式，行情服务器深港通组件将不会转udp!";

// The columns of SJSSCXX.DBF this stream reads.
enum ScxxColumn {
    kTradeClass,
    kMarket,
    kSession,
    kMarketStatus,
    kInitQuota,
    kRemainQuota,
    kQuotaStatus,
    kScxxColumnCount
};
const char* const kScxxColumnNames[kScxxColumnCount] = {
    "SCJYLB", "SCSCDM", "SCJYHH", "SCZJYHH", "SCCSED", "SCSYED", "SCEDZT",
};
// The indexes of those columns in a reader's layout (CDbfColumns::Resolve).
using ScxxColumns = const int*;

// The selection columns of a row, blanks cut.
struct RowKey {
    char tradeClass[64];
    char market[5];
    char session[5];
};

void ReadRowKey(const CProcessDBF& dbf, ScxxColumns c, RowKey* key) {
    DbfFieldCopy(dbf, c[kTradeClass], key->tradeClass, sizeof(key->tradeClass));
    DbfFieldCopy(dbf, c[kMarket], key->market, sizeof(key->market));
    DbfFieldCopy(dbf, c[kSession], key->session, sizeof(key->session));
}

// The Hong Kong market's row of the connect's first trading session.
bool IsHongKongRow(const RowKey& key) {
    return StartsWith(key.tradeClass, "S") && StartsWith(key.market, "XHKG") &&
           StartsWith(key.session, "1");
}

void FillScxxRec(STSCXXRec* rec, const CProcessDBF& dbf, ScxxColumns c) {
    DbfFieldCopy(dbf, c[kMarketStatus], rec->szMarketStatus, sizeof(rec->szMarketStatus));
    DbfFieldCopy(dbf, c[kInitQuota], rec->szInitQuota, sizeof(rec->szInitQuota));
    DbfFieldCopy(dbf, c[kRemainQuota], rec->szRemainQuota, sizeof(rec->szRemainQuota));
    DbfFieldCopy(dbf, c[kQuotaStatus], rec->szQuotaStatus, sizeof(rec->szQuotaStatus));
}

// The watched figures in their order; at the first difference all four are refilled.
bool RefillIfChanged(STSCXXRec* rec, const CProcessDBF& dbf, ScxxColumns c) {
    bool changed = SlotDiffers(dbf, c[kRemainQuota], rec->szRemainQuota, 31) ||
                   SlotDiffers(dbf, c[kQuotaStatus], rec->szQuotaStatus, 1) ||
                   SlotDiffers(dbf, c[kMarketStatus], rec->szMarketStatus, 4) ||
                   SlotDiffers(dbf, c[kInitQuota], rec->szInitQuota, 31);
    if (changed) FillScxxRec(rec, dbf, c);
    return changed;
}

// The market status stream's answers to the UDP pass: every Hong Kong row is compared with
// the one record.
struct CScxxPassRows {
    CScxxStream& stream;
    ScxxColumns columns;

    bool Start(CProcessDBF& dbf) {
        columns = stream.m_stScxxScanColumns.Resolve(dbf, kScxxColumnNames);
        return DbfFieldInt(dbf, columns[kMarket]) == 1;
    }
    streams::PassRow Step(int /*row*/, CProcessDBF& dbf) {
        RowKey key;
        ReadRowKey(dbf, columns, &key);
        if (!IsHongKongRow(key)) return streams::PassRow::kSkip;
        STSCXXRec*& rec = stream.m_pScxxUdpRec;
        if (rec != nullptr)
            return RefillIfChanged(rec, dbf, columns) ? streams::PassRow::kPublish
                                                      : streams::PassRow::kSkip;
        rec = new (std::nothrow) STSCXXRec();
        if (rec == nullptr) return streams::PassRow::kStop;
        FillScxxRec(rec, dbf, columns);
        return streams::PassRow::kPublish;
    }
    void Issue() { stream.IssueScxxToUdp(stream.m_pScxxUdpRec); }
};

}  // namespace

int CScxxStream::ReportSCXXUpdatedRec() {
    if (!m_bScxxReady) return 0;
    int today = m_context.TodayNumber();
    if (today != m_nScxxDay && m_pScxxRec != nullptr) {
        delete m_pScxxRec;
        m_pScxxRec = nullptr;
    }
    m_nScxxDay = today;

    CProcessDBF& dbf = m_dbfScxxReport;
    char todayText[kDateTextSize];
    FormatToday(todayText);
    char date[streams::kFieldBufSize];
    STDbfSourceCall call;
    call.path = m_szScxxPath;
    call.today = todayText;
    call.date = date;
    call.dateSize = sizeof(date);
    if (ReadDbfSource(dbf, kReportTexts, call) != DbfSourceStep::kReady) return 0;
    if (dbf.GoRecord(2) != 0 || dbf.IsEof()) {
        LOGMSG(kLevelError,
               "[CDealSgt::ReportSCXXUpdatedRec] SJSSCXX.DBF移动到第2行失败或已经到文件尾！");
        return 0;
    }
    ScxxColumns columns = m_stScxxReportColumns.Resolve(dbf, kScxxColumnNames);
    RowKey key;
    ReadRowKey(dbf, columns, &key);
    if (!IsHongKongRow(key)) {
        LOGMSG(kLevelWarning, "该条行情记录不符合要求，将被过滤。详细信息：行情类别："
                                  << key.tradeClass << "市场代码：" << key.market
                                  << "交易会话ID:" << key.session);
        return 0;
    }
    if (m_pScxxRec == nullptr) {
        m_pScxxRec = new (std::nothrow) STSCXXRec();
        if (m_pScxxRec == nullptr) {
            LOGMSG(kLevelError,
                   "[CDealSgt::ReportSCXXUpdatedRec] new STSCXXRec申请空间失败,请检查!");
            return -1;
        }
        FillScxxRec(m_pScxxRec, dbf, columns);
        IssueScxxToDB(m_pScxxRec);
        return 1;
    }
    if (!RefillIfChanged(m_pScxxRec, dbf, columns)) return 0;
    IssueScxxToDB(m_pScxxRec);
    return 1;
}

int CScxxStream::ScanScxxRows() {
    if (!m_bScxxReady) return 0;
    int today = m_context.TodayNumber();
    if (today != m_nScxxUdpDay && m_pScxxUdpRec != nullptr) {
        delete m_pScxxUdpRec;
        m_pScxxUdpRec = nullptr;
    }
    m_nScxxUdpDay = today;
    CScxxPassRows rows{*this, nullptr};
    // Whatever the pass met, the scan goes on at the next wake-up.
    streams::RunUdpPass(m_dbfScxxScan, m_szScxxPath, kScanTexts, kScanUpstreamText,
                        &m_bScxxUdpOffLogged, rows);
    return 0;
}

int CScxxStream::IssueScxxToDB(STSCXXRec* rec) {
    if (rec == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueScxxToDB] pStScxxRec参数为空!");
        return -1;
    }
    // A missing packer is as fatal to the publication as a missing message.
    if (m_pScxxEsb == nullptr || m_pScxxPacker == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::IssueHkhqToUdp]SJSSCXX.DBF转行情ESB包为空!");
        return -1;
    }
    IPacker* packer = m_pScxxPacker;
    packer->PutString("S");
    packer->PutInt(4);
    packer->PutString(rec->szRemainQuota);
    packer->PutString(rec->szMarketStatus);
    packer->PutString(rec->szQuotaStatus);
    packer->ClosePack();
    return PublishPack(packer, m_pScxxEsb, 112214, kDataKindStream) == 0 ? 0 : -1;
}

int CScxxStream::IssueScxxToUdp(STSCXXRec* rec) {
    if (rec == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::IssueScxxToUdp]入参为空!");
        return -1;
    }
    const char* marketOpenFlag = m_pScxxMarketStatus->HkMarketOpenFlag();
    if (marketOpenFlag == nullptr) {
        LOGMSG(kLevelError,
               "[CDealSgt::IssueScxxToUdp]状态信息文件(imcparams)初始化失败(文件可能加载失败)!");
        return -1;
    }
    if (m_pScxxUdpPacker == nullptr || m_pScxxUdpEsb == nullptr || m_szScxxUdpText == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToUdp]SJSSCXX.DBF转UDP打包器或者ESB包为空!");
        return -1;
    }
    char today[kDateTextSize];
    FormatToday(today);
    // The flag's field holds 7 characters and its NUL.
    char openFlag[9];
    CopyText(openFlag, sizeof(openFlag), marketOpenFlag);
    char body[streams::kUdpTextSize];
    int bodyLength = snprintf(
        body, sizeof(body), "S,%s,%s,%s,%s,%s,%s,", rec->szInitQuota, rec->szRemainQuota,
        rec->szQuotaStatus, StartsWith(openFlag, "Y") ? "111" : "110", rec->szMarketStatus, today);
    int textLength = streams::BuildUdpText(m_szScxxUdpText, "8", body, bodyLength);
    if (textLength < 0) return -1;
    m_pScxxUdpPacker->PutChar('S');
    m_pScxxUdpPacker->PutString(" ");
    m_pScxxUdpPacker->ClosePack();
    streams::PublishUdp(m_pScxxUdpPacker, m_pScxxUdpEsb, m_szScxxUdpText, textLength, 1);
    return 0;
}

// ---- Set-up, source check and release ---------------------------------------------------
// Run by prepare-all under the roll lock held exclusively. The packers and messages are
// listed once, in the creation list, which the release walks too.

namespace {

using streams::Creation;

const LayoutField kScxxLayout[] = {
    {"exchange_type", 'S'},   {"action_in", 'I'},      {"surplus_quota", 'S'},
    {"hkmarket_status", 'S'}, {"hkquota_status", 'S'},
};

// The packers and messages, in the order the set-up creates them.
std::array<Creation, 4> ScxxCreations(CScxxStream& s) {
    return {{
        {&s.m_pScxxUdpPacker, nullptr, "创建SJSSCXX.DBF转UDP打包器失败!"},
        {&s.m_pScxxPacker, nullptr, "创建SJSSCXX.DBF转行情打包器失败!"},
        {nullptr, &s.m_pScxxEsb, "创建SJSSCXX.DBF转行情ESB包失败!"},
        {nullptr, &s.m_pScxxUdpEsb, "创建SJSSCXX.DBF转UDP的ESB包失败!"},
    }};
}

}  // namespace

int CScxxStream::SetupSCXXDbf() {
    m_bScxxPrepared = false;
    streams::Source source = streams::ResolveSourcePath(m_context, "SJSSCXX", m_szScxxPath,
                                                        m_bScxxReady, "格式化深港通市场信息文件: ");
    if (source == streams::Source::kReady && !CheckSCXXDbf()) source = streams::Source::kFailed;
    if (source != streams::Source::kReady) return streams::SetupResult(source);
    if (!streams::CreateAll(ScxxCreations(*this))) return -1;
    if (!streams::EnsureUdpText(m_szScxxUdpText)) return -1;
    DefineLayout(m_pScxxPacker, kScxxLayout);
    DefineLayout(m_pScxxUdpPacker, streams::kUdpLayout);
    m_bScxxPrepared = true;
    return 0;
}

constexpr STDbfSourceTexts kScxxCheckTexts = streams::CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 市场实时状态(sjsscxx.dbf)路径小于0!",
    "市场实时状态(sjsscxx.dbf)文件：", "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件", "SCJYLB");

bool CScxxStream::CheckSCXXDbf() {
    const streams::STCheckedFile check = {
        m_szScxxPath,
        &m_dbfScxxCheck,
        {&m_dbfScxxScan, &m_dbfScxxReport},
        &m_bScxxReady,
        &m_context.m_stOnce.bScxxMissing,
        &m_context.m_stOnce.bScxxWrongDate,
        "市场实时状态(sjsscxx.dbf)行情日期:",
    };
    if (!streams::RunSourceCheck(m_context, kScxxCheckTexts, check)) return false;
    for (CProcessDBF* other : m_apScxxOtherReaders) other->Close();
    return true;
}

// ---- Release -----------------------------------------------------------------------------
// A stream's packers are gone after its release, so it may not publish before its next
// set-up. The destructors free plain memory only: the host's library, which owns packers and
// messages, may be gone at unload.

void CScxxStream::FreeScxxMemory() {
    streams::DeleteRecord(m_pScxxRec);
    streams::DeleteRecord(m_pScxxUdpRec);
    streams::FreeText(m_szScxxUdpText);
}

void CScxxStream::ReleaseScxx() {
    streams::ReleaseAll(ScxxCreations(*this));
    FreeScxxMemory();
    m_bScxxPrepared = false;
}

CScxxStream::~CScxxStream() {
    FreeScxxMemory();
}

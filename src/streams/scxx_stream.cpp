// The market status stream of SJSSCXX.DBF: the Hong Kong row's quota figures, published on
// the stream path (112214, row 2 only) and by the scan thread's UDP pass (620025, every Hong
// Kong row compared with the one record).
#include "scxx_stream.h"

#include <cstdio>
#include <cstring>

#include "../../host/api/hostapi.h"
#include "../common/dates.h"
#include "../common/log.h"
#include "../publish/packers.h"
#include "stream_pass.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace {

using streams::FieldDiffers;
using streams::ReadSlot;

const streams::StreamOpenTexts kReportTexts = {
    "SJSSCXX.dbf配置为空!",
    "[CDealSgt::ReportSCXXUpdatedRec] 打开[",
    "[CDealSgt::ReportSCXXUpdatedRec] 读取文件头失败，返回码: ",
    "[CDealSgt::ReportSCXXUpdatedRec] 获取文件头信息失败！ ",
    true,
    1,
};

const char kWrongDateText[] =
    "[CDealSgt::ReportSCXXUpdatedRec] SJSSCXX.DBF行情日期不是当天日期,不会转行情,请检查!";

const streams::UdpPassTexts kScanTexts = {
    {
        "SJSSCXX.dbf配置为空!",
        "[CDealSgt::ReportSCXXUpdatedRec] 打开[",
        "[CDealSgt::ReportSCXXUpdatedRec] 读文件头失败, 返回码: ",
        "[CDealSgt::ReportSCXXUpdatedRec] 获取头文件对象失败！ ",
        true,
        1,
    },
    "SCJYLB",
    kWrongDateText,
    "Vela已开启sjsScxx行情转udp模式，行情服务器深港通组件将不会转udp!",
};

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
using ScxxColumns = streams::ColumnSet<kScxxColumnCount>;

ScxxColumns ResolveColumns(const CProcessDBF& dbf) {
    ScxxColumns columns;
    columns.Resolve(dbf, kScxxColumnNames);
    return columns;
}

// The selection columns of a row, blanks cut.
struct RowKey {
    char tradeClass[64];
    char market[5];
    char session[5];
};

void ReadRowKey(CProcessDBF& dbf, const ScxxColumns& c, RowKey* key) {
    ReadSlot(dbf, c.at[kTradeClass], key->tradeClass);
    ReadSlot(dbf, c.at[kMarket], key->market);
    ReadSlot(dbf, c.at[kSession], key->session);
}

// The Hong Kong market's row of the connect's first trading session.
bool IsHongKongRow(const RowKey& key) {
    return StartsWith(key.tradeClass, "S") && StartsWith(key.market, "XHKG") &&
           StartsWith(key.session, "1");
}

void FillScxxRec(STSCXXRec* rec, CProcessDBF& dbf, const ScxxColumns& c) {
    ReadSlot(dbf, c.at[kMarketStatus], rec->szMarketStatus);
    ReadSlot(dbf, c.at[kInitQuota], rec->szInitQuota);
    ReadSlot(dbf, c.at[kRemainQuota], rec->szRemainQuota);
    ReadSlot(dbf, c.at[kQuotaStatus], rec->szQuotaStatus);
}

// The watched figures in their order; at the first difference all four are refilled.
bool RefillIfChanged(STSCXXRec* rec, CProcessDBF& dbf, const ScxxColumns& c) {
    bool changed = FieldDiffers(dbf, c.at[kRemainQuota], rec->szRemainQuota, 31) ||
                   FieldDiffers(dbf, c.at[kQuotaStatus], rec->szQuotaStatus, 1) ||
                   FieldDiffers(dbf, c.at[kMarketStatus], rec->szMarketStatus, 4) ||
                   FieldDiffers(dbf, c.at[kInitQuota], rec->szInitQuota, 31);
    if (changed) FillScxxRec(rec, dbf, c);
    return changed;
}

// The market status stream's answers to the UDP pass: every Hong Kong row is compared with
// the one record.
struct CScxxPassRows {
    CScxxStream& stream;
    ScxxColumns columns;

    bool Start(CProcessDBF& dbf) {
        columns = ResolveColumns(dbf);
        return streams::ReadIntField(dbf, columns.at[kMarket]) == 1;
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
    int count = 0;
    if (streams::OpenStreamFile(dbf, m_szScxxPath, kReportTexts, &count) !=
        streams::OpenStep::kReady)
        return 0;
    if (streams::RowOneDateDiffers(dbf, "SCJYLB")) {
        LOGMSG(kLevelDate, kWrongDateText);
        return 0;
    }
    if (dbf.GoRecord(2) != 0 || dbf.IsEof()) {
        LOGMSG(kLevelError,
               "[CDealSgt::ReportSCXXUpdatedRec] SJSSCXX.DBF移动到第2行失败或已经到文件尾！");
        return 0;
    }
    ScxxColumns columns = ResolveColumns(dbf);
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
    CScxxPassRows rows{*this, {}};
    // Whatever the pass met, the scan goes on at the next wake-up.
    streams::RunUdpPass(m_dbfScxxScan, m_szScxxPath, kScanTexts, &m_bScxxUdpOffLogged, rows);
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

bool CScxxStream::CheckSCXXDbf() {
    streams::SourceCheck check = {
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
    if (!streams::RunSourceCheck(m_context, check)) return false;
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

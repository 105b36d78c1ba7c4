// The Hong Kong quote stream of SJSHKHQ.DBF on its two paths: the stream path publishes one
// row per RealCall turn (quote 112202 and price limits 112211), the UDP path a whole pass
// per wake-up of the scan thread (620025). Each path has its own reader and records.
#include "hkhq_stream.h"

#include <algorithm>
#include <cstring>

#include "../../host/api/hostapi.h"
#include "../common/log.h"
#include "../common/text_scan.h"
#include "../dbf/dbf_fields.h"
#include "../publish/packers.h"
#include "stream_pass.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace {

using streams::SlotDiffers;

const STDbfSourceTexts kReportTexts = {
    {kLevelError, "SJSHKHQ.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::ReportHKHQUpdatedRec] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::ReportHKHQUpdatedRec] 读文件头失败, 返回码： ", nullptr},
    {kLevelError, "[CDealSgt::ReportHKHQUpdatedRec] 获取文件头对象失败！", nullptr},
    1,
    true,
    false,
    "HQJYLB",
    false,
    {kLevelDate,
     "[CDealSgt::ReportHKHQUpdatedRec] SJSHKHQ.DBF行情日期不是当天日期,不会转行情,请检查!",
     nullptr},
};
const char kReportNoMemoryText[] =
    "[CDealSgt::ReportHKHQUpdatedRec] new STPhdzjyRec申请空间失败,请检查!";

const STDbfSourceTexts kScanTexts = {
    {kLevelError, "SJSHKHQ.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::ScanHKHQJLZT] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::ScanHQHKJLZT] 读文件头失败，返回码： ", nullptr},
    {kLevelError, nullptr, nullptr},
    1,
    false,
    false,
    "HQJYLB",
    false,
    {kLevelWarning, nullptr, nullptr},
};
const char kScanUpstreamText[] = "Vela已开启Hk行情转udp模式，行情服务器深港通组件将不会转udp!";

// The columns of SJSHKHQ.DBF this stream reads.
enum HkhqColumn {
    kCode,
    kPreClose,
    kLast,
    kTurnover,
    kVolume,
    kHigh,
    kLow,
    kTradeClass,
    kControl,
    kUpLimit,
    kDownLimit,
    kRecNo,
    kUpstreamUdp,
    kHkhqColumnCount
};
const char* const kHkhqColumnNames[kHkhqColumnCount] = {
    "HQZQDM", "HQZRSP", "HQAPCJ", "HQCJJE", "HQCJSL", "HQZGCJ", "HQZDCJ",
    "HQJYLB", "HQJYKZ", "HQZTJG", "HQDTJG", "HQCPNO", "HQZJCJ",
};
// The indexes of those columns in a reader's layout (CDbfColumns::Resolve).
using HkhqColumns = const int*;

// Fills every slot of the record from the reader's current row; the open price is not in
// the file and stays empty.
void FillHkhqRec(STPhdzjyRec* rec, const CProcessDBF& dbf, HkhqColumns c) {
    DbfFieldCopy(dbf, c[kCode], rec->szCode, sizeof(rec->szCode));
    DbfFieldCopy(dbf, c[kPreClose], rec->szPreClose, sizeof(rec->szPreClose));
    DbfFieldCopy(dbf, c[kLast], rec->szLast, sizeof(rec->szLast));
    DbfFieldCopy(dbf, c[kTurnover], rec->szTurnover, sizeof(rec->szTurnover));
    DbfFieldCopy(dbf, c[kVolume], rec->szVolume, sizeof(rec->szVolume));
    DbfFieldCopy(dbf, c[kHigh], rec->szHigh, sizeof(rec->szHigh));
    DbfFieldCopy(dbf, c[kLow], rec->szLow, sizeof(rec->szLow));
    DbfFieldCopy(dbf, c[kControl], rec->szTradeCtrl, sizeof(rec->szTradeCtrl));
    DbfFieldCopy(dbf, c[kUpLimit], rec->szUpLimit, sizeof(rec->szUpLimit));
    DbfFieldCopy(dbf, c[kDownLimit], rec->szDownLimit, sizeof(rec->szDownLimit));
    rec->nRecNo = DbfFieldInt(dbf, c[kRecNo]);
}

// The watched columns in their order; previous close, high and low are not watched. At the
// first difference the whole record is refilled.
bool RefillIfChanged(STPhdzjyRec* rec, const CProcessDBF& dbf, HkhqColumns c) {
    bool changed = SlotDiffers(dbf, c[kTurnover], rec->szTurnover, 31) ||
                   SlotDiffers(dbf, c[kVolume], rec->szVolume, 31) ||
                   SlotDiffers(dbf, c[kLast], rec->szLast, 31) ||
                   SlotDiffers(dbf, c[kControl], rec->szTradeCtrl, 8) ||
                   SlotDiffers(dbf, c[kUpLimit], rec->szUpLimit, 31) ||
                   SlotDiffers(dbf, c[kDownLimit], rec->szDownLimit, 31) ||
                   DbfFieldInt(dbf, c[kRecNo]) != rec->nRecNo;
    if (changed) FillHkhqRec(rec, dbf, c);
    return changed;
}

// A data row of the Hong Kong stock connect: its trade class begins with S after any
// blanks. Most rows say so in their first byte.
bool IsConnectRow(const CProcessDBF& dbf, HkhqColumns c) {
    const char* value = nullptr;
    if (dbf.FieldBytesAt(c[kTradeClass], &value) > 0 && value[0] == 'S') return true;
    return DbfFieldView(dbf, c[kTradeClass], &value) > 0 && value[0] == 'S';
}

// Where the watched columns lie in a row, as spans with neighbouring columns merged. A row
// whose bytes there are the ones kept when it was last compared has the same watched texts,
// so it is unchanged without a text being cut or compared.
struct WatchedSpans {
    bool usable = false;
    int count = 0;
    size_t offset[7];
    size_t length[7];
    int lastColumn = -1;  // the watched column that ends last: if it lies in a row, all do
};

WatchedSpans LocateWatched(const CProcessDBF& dbf, HkhqColumns c) {
    const int watched[] = {c[kTurnover], c[kVolume],    c[kLast], c[kControl],
                           c[kUpLimit],  c[kDownLimit], c[kRecNo]};
    WatchedSpans spans;
    struct Span {
        size_t offset, length;
    } fields[7];
    size_t total = 0, end = 0;
    for (int i = 0; i < 7; ++i) {
        const DbfFieldDesc* desc = dbf.GetFieldDesc(watched[i]);
        // A column the file lacks reads as empty: such a layout compares texts only.
        if (desc == nullptr) return spans;
        fields[i] = {desc->offset, desc->length};
        total += desc->length;
        if (desc->offset + desc->length >= end) {
            end = desc->offset + desc->length;
            spans.lastColumn = watched[i];
        }
    }
    if (total > CHkhqUdpRecords::kKeptBytes) return spans;
    std::sort(fields, fields + 7, [](const Span& a, const Span& b) { return a.offset < b.offset; });
    for (const Span& field : fields) {
        if (spans.count > 0 &&
            spans.offset[spans.count - 1] + spans.length[spans.count - 1] == field.offset) {
            spans.length[spans.count - 1] += field.length;
        } else {
            spans.offset[spans.count] = field.offset;
            spans.length[spans.count] = field.length;
            ++spans.count;
        }
    }
    spans.usable = true;
    return spans;
}

// The current row, when its watched bytes can be taken; NULL otherwise.
const char* WatchedRow(const CProcessDBF& dbf, const WatchedSpans& spans) {
    const char* bytes = nullptr;
    if (!spans.usable || dbf.FieldBytesAt(spans.lastColumn, &bytes) < 0) return nullptr;
    return dbf.GetRecordBuffer();
}

bool SameAsKept(const char* row, const char* kept, const WatchedSpans& spans) {
    for (int i = 0; i < spans.count; ++i) {
        if (!textscan::SameBytes(row + spans.offset[i], kept, spans.length[i])) return false;
        kept += spans.length[i];
    }
    return true;
}

// Keeps the row's watched bytes beside its record, which now holds the row's texts; a row
// whose bytes cannot be taken keeps none. Equal bytes give equal texts, whatever the bytes
// after a NUL are.
void KeepWatched(CHkhqUdpRecords& records, int rowNo, const char* row, const WatchedSpans& spans) {
    char* kept = records.StartKeeping(rowNo);
    if (kept == nullptr || row == nullptr) return;
    for (int i = 0; i < spans.count; ++i) {
        memcpy(kept, row + spans.offset[i], spans.length[i]);
        kept += spans.length[i];
    }
    records.MarkKept(rowNo);
}

const char* CloseFlag(const STPhdzjyRec* rec) {
    return StartsWith(rec->szTradeCtrl, "E") ? "1" : "0";
}

const char* Remark(const STPhdzjyRec* rec) {
    if (StartsWith(rec->szTradeCtrl, "C")) return "001";
    if (StartsWith(rec->szTradeCtrl, "H")) return "100";
    if (StartsWith(rec->szTradeCtrl, "T") && rec->nRecNo == 1) return "010";
    return "000";
}

// The quote stream's answers to the row turn.
struct CHkhqTurnRows {
    CHkhqStream& stream;
    HkhqColumns columns;
    void Resolve(const CProcessDBF& dbf) {
        columns = stream.m_stHkhqReportColumns.Resolve(dbf, kHkhqColumnNames);
    }
    bool Wanted(CProcessDBF& dbf) const { return IsConnectRow(dbf, columns); }
    bool Refill(STPhdzjyRec* rec, CProcessDBF& dbf) const {
        return RefillIfChanged(rec, dbf, columns);
    }
    void Fill(STPhdzjyRec* rec, CProcessDBF& dbf) const { FillHkhqRec(rec, dbf, columns); }
    void Issue(STPhdzjyRec* rec) const {
        stream.IssueHkhqToDB(rec);
        stream.IssueHkhqToUpDownPrice(rec);
    }
};

// The quote stream's answers to the UDP pass: an unchanged row is found by its watched
// bytes first and by its texts only when they differ.
struct CHkhqPassRows {
    CHkhqStream& stream;
    HkhqColumns columns;
    WatchedSpans spans;
    STPhdzjyRec* changed = nullptr;

    bool Start(CProcessDBF& dbf) {
        columns = stream.m_stHkhqScanColumns.Resolve(dbf, kHkhqColumnNames);
        bool upstreamUdp = DbfFieldInt(dbf, columns[kUpstreamUdp]) == 1;
        stream.m_mapHkhqUdpRec.UseLayout(dbf.LayoutVersion());
        spans = LocateWatched(dbf, columns);
        return upstreamUdp;
    }
    streams::PassRow Step(int row, CProcessDBF& dbf) {
        if (!IsConnectRow(dbf, columns)) return streams::PassRow::kSkip;
        CHkhqUdpRecords& records = stream.m_mapHkhqUdpRec;
        const char* bytes = WatchedRow(dbf, spans);
        const char* kept = nullptr;
        changed = records.FindWithKept(row, &kept);
        if (changed != nullptr) {
            if (bytes != nullptr && kept != nullptr && SameAsKept(bytes, kept, spans))
                return streams::PassRow::kSkip;
            bool refilled = RefillIfChanged(changed, dbf, columns);
            KeepWatched(records, row, bytes, spans);
            return refilled ? streams::PassRow::kPublish : streams::PassRow::kSkip;
        }
        changed = records.Create(row);
        if (changed == nullptr) return streams::PassRow::kStop;
        FillHkhqRec(changed, dbf, columns);
        KeepWatched(records, row, bytes, spans);
        return streams::PassRow::kPublish;
    }
    void Issue() { stream.IssueHkhqToUdp(changed); }
};

}  // namespace

int CHkhqStream::ReportHKHQUpdatedRec() {
    if (!m_bHkhqReady) return 0;
    CHkhqTurnRows rows{*this, nullptr};
    return streams::RunRowTurn(
        m_dbfHkhqReport, m_szHkhqPath, kReportTexts, kReportNoMemoryText, m_context.TodayNumber(),
        streams::RowTurnState<STPhdzjyRec>{m_mapHkhqRec, m_nHkhqNextRow, m_nHkhqDay}, rows);
}

int CHkhqStream::ScanHkhqRows() {
    if (!m_bHkhqReady) return 0;
    int today = m_context.TodayNumber();
    if (today != m_nHkhqUdpDay) m_mapHkhqUdpRec.Clear();
    m_nHkhqUdpDay = today;
    // A pass reads every row: from one positioned read of many rows rather than one each.
    m_dbfHkhqScan.SetReadAhead(true);
    CHkhqPassRows rows{*this, nullptr, {}};
    return streams::RunUdpPass(m_dbfHkhqScan, m_szHkhqPath, kScanTexts, kScanUpstreamText,
                               &m_bHkhqUdpOffLogged, rows);
}

int CHkhqStream::IssueHkhqToDB(STPhdzjyRec* rec) {
    if (rec == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToDB] 入参为空!");
        return -1;
    }
    if (m_pHkhqPacker == nullptr || m_pHkhqEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToUdp]SJSHKHQ.DBF转行情打包器或者ESB包为空!");
        return -1;
    }
    IPacker* packer = m_pHkhqPacker;
    packer->PutString("S");
    packer->PutString(rec->szCode);
    packer->PutString(rec->szLast);
    packer->PutString(rec->szHigh);
    packer->PutString(rec->szLow);
    packer->PutString(rec->szOpen);
    packer->PutString(rec->szPreClose);
    packer->PutString(rec->szTurnover);
    packer->PutString(rec->szVolume);
    packer->PutString(CloseFlag(rec));
    packer->PutString(Remark(rec));
    packer->ClosePack();
    return PublishPack(packer, m_pHkhqEsb, 112202, kDataKindStream) == 0 ? 0 : -1;
}

int CHkhqStream::IssueHkhqToUpDownPrice(STPhdzjyRec* rec) {
    if (rec == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::IssueHkhqToUpDownPrice] 入参为空!");
        return -1;
    }
    if (m_pUpDownPacker == nullptr || m_pUpDownEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToUdp]SJSHKHQ.DBF转上下限价打包器或者ESB包为空!");
        return -1;
    }
    IPacker* packer = m_pUpDownPacker;
    packer->PutInt(1);
    packer->PutString("S");
    packer->PutString(rec->szCode);
    packer->PutString(rec->szUpLimit);
    packer->PutString(rec->szDownLimit);
    packer->ClosePack();
    return PublishPack(packer, m_pUpDownEsb, 112211, kDataKindStream) == 0 ? 0 : -1;
}

int CHkhqStream::IssueHkhqToUdp(STPhdzjyRec* rec) {
    if (rec == nullptr || !m_bHkhqPrepared) return -1;
    if (m_pHkhqUdpPacker == nullptr || m_pHkhqUdpEsb == nullptr || m_szHkhqUdpText == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToUdp]SJSHKHQ.DBF转UDP打包器或者ESB包为空!");
        return -1;
    }
    // The text record first, so that a record that cannot be made leaves no row behind in
    // the packer.
    char body[streams::kUdpTextSize];
    const char* parts[] = {"S,", rec->szCode,    ",", rec->szLast, ",", rec->szPreClose,
                           ",",  CloseFlag(rec), ","};
    int bodyLength =
        streams::JoinTexts(body, sizeof(body), parts, sizeof(parts) / sizeof(parts[0]));
    int textLength = streams::BuildUdpText(m_szHkhqUdpText, "0", body, bodyLength);
    if (textLength < 0) return -1;
    m_pHkhqUdpPacker->PutChar('S');
    m_pHkhqUdpPacker->PutString(rec->szCode);
    m_pHkhqUdpPacker->ClosePack();
    streams::PublishUdp(m_pHkhqUdpPacker, m_pHkhqUdpEsb, m_szHkhqUdpText, textLength, 0);
    return 0;
}

// ---- Set-up, source check and release ---------------------------------------------------
// Run by prepare-all under the roll lock held exclusively. The packers and messages are
// listed once, in the creation list, which the release walks too.

namespace {

using streams::Creation;

const LayoutField kHkhqLayout[] = {
    {"exchange_type", 'S'},   {"stock_code", 'S'}, {"last_price", 'S'},  {"high_price", 'S'},
    {"low_price", 'S'},       {"open_price", 'S'}, {"close_price", 'S'}, {"business_balance", 'S'},
    {"business_amount", 'S'}, {"close_flag", 'S'}, {"remark", 'S'},
};
const LayoutField kUpDownLayout[] = {
    {"action_in", 'I'}, {"exchange_type", 'S'}, {"stock_code", 'S'},
    {"up_price", 'S'},  {"down_price", 'S'},
};

// The packers and messages, in the order the set-up creates them.
std::array<Creation, 6> HkhqCreations(CHkhqStream& s) {
    return {{
        {&s.m_pHkhqUdpPacker, nullptr, "创建SJSHKHQ.DBF的UDP打包器失败!"},
        {&s.m_pHkhqPacker, nullptr, "创建SJSHKHQ.DBF的行情打包器失败!"},
        {&s.m_pUpDownPacker, nullptr, "创建SJSHKHQ.DBF转上下限价打包器失败!"},
        {nullptr, &s.m_pHkhqEsb, "创建SJSHKHQ.DBF转行情ESB包失败!"},
        {nullptr, &s.m_pHkhqUdpEsb, "创建SJSHKHQ.DBF转UDP的ESB包失败!"},
        {nullptr, &s.m_pUpDownEsb, "创建SJSHKHQ.DBF转上下限价ESB包失败!"},
    }};
}

}  // namespace

int CHkhqStream::SetupHKHQDbf() {
    m_bHkhqPrepared = false;
    streams::Source source = streams::ResolveSourcePath(m_context, "SJSHKHQ", m_szHkhqPath,
                                                        m_bHkhqReady, "格式化深港通快照行情文件: ");
    if (source == streams::Source::kReady && !CheckHKHQDbf()) source = streams::Source::kFailed;
    if (source != streams::Source::kReady) return streams::SetupResult(source);
    if (!streams::CreateAll(HkhqCreations(*this))) return -1;
    if (!streams::EnsureUdpText(m_szHkhqUdpText)) return -1;
    DefineLayout(m_pHkhqPacker, kHkhqLayout);
    DefineLayout(m_pHkhqUdpPacker, streams::kUdpLayout);
    DefineLayout(m_pUpDownPacker, kUpDownLayout);
    m_bHkhqPrepared = true;
    return 0;
}

constexpr STDbfSourceTexts kHkhqCheckTexts = streams::CheckTexts(
    "[CDealSgt::CheckHKHQDbf] 港股实时行情(sjshkhq.dbf)路径小于0!",
    "港股实时行情(sjshkhq.dbf)文件：", "[CDealSgt::CheckHKHQDbf] 打开 SJSHKHQ.DBF文件", "HQJYLB");

bool CHkhqStream::CheckHKHQDbf() {
    const streams::STCheckedFile check = {
        m_szHkhqPath,
        &m_dbfHkhqCheck,
        {&m_dbfHkhqScan, &m_dbfHkhqReport},
        &m_bHkhqReady,
        &m_context.m_stOnce.bHkhqMissing,
        &m_context.m_stOnce.bHkhqWrongDate,
        "港股实时行情(sjshkhq.dbf)行情日期:",
    };
    // The queries' readers are closed too, so that they reopen the day's file.
    if (!streams::RunSourceCheck(m_context, kHkhqCheckTexts, check)) return false;
    for (CProcessDBF* other : m_apHkhqOtherReaders) other->Close();
    return true;
}

// ---- Release -----------------------------------------------------------------------------
// A stream's packers are gone after its release, so it may not publish before its next
// set-up. The destructors free plain memory only: the host's library, which owns packers and
// messages, may be gone at unload.

void CHkhqStream::FreeHkhqMemory() {
    streams::DeleteAll(m_mapHkhqRec);
    m_mapHkhqUdpRec.Clear();
    streams::FreeText(m_szHkhqUdpText);
}

void CHkhqStream::ReleaseHkhq() {
    streams::ReleaseAll(HkhqCreations(*this));
    FreeHkhqMemory();
    m_bHkhqPrepared = false;
}

CHkhqStream::~CHkhqStream() {
    FreeHkhqMemory();
}

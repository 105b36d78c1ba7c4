// The Hong Kong quote stream of SJSHKHQ.DBF on its two paths: the stream path publishes one
// row per RealCall turn (quote 112202 and price limits 112211), the UDP path a whole pass
// per wake-up of the scan thread (620025). Each path has its own reader and records.
#include "hkhq_stream.h"

#include <cstddef>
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

static_assert(offsetof(STPhdzjyRec, nRecNo) ==
                      offsetof(STPhdzjyRec, reserved) + sizeof(STPhdzjyRec::reserved) &&
                  offsetof(STPhdzjyRec, nRecNo) + sizeof(int) == sizeof(STPhdzjyRec),
              "the record has no padding the fill would leave unwritten");
// Fills every byte of the record: each slot from the reader's current row (zero-filled
// after its text); the open price is not in the file and stays empty, as the rest does.
void FillHkhqRec(STPhdzjyRec* rec, const CProcessDBF& dbf, HkhqColumns c) {
    memset(rec->szOpen, 0, sizeof(rec->szOpen));
    memset(rec->reserved, 0, sizeof(rec->reserved));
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

// Hands the reader's layout to a path's rows: the watched columns in their order.
bool UseWatched(CHkhqRows& rows, const CProcessDBF& dbf, HkhqColumns c) {
    const int watched[CHkhqRows::kWatchedCount] = {
        c[kTurnover], c[kVolume], c[kLast], c[kControl], c[kUpLimit], c[kDownLimit], c[kRecNo]};
    return rows.UseLayout(dbf, watched);
}

streams::PassRow StepOf(CHkhqRows::Row row) {
    switch (row) {
        case CHkhqRows::Row::kSame:
            return streams::PassRow::kSkip;
        case CHkhqRows::Row::kChanged:
        case CHkhqRows::Row::kNew:
            return streams::PassRow::kPublish;
        case CHkhqRows::Row::kNoMemory:
            break;
    }
    return streams::PassRow::kStop;
}

// TextBeginsWith for a field that begins with a blank: its text read trimmed.
bool TrimmedTextBeginsWith(const CProcessDBF& dbf, int index, char c) {
    const char* value = nullptr;
    return DbfFieldView(dbf, index, &value) > 0 && value[0] == c;
}

// The text of column `index` of the current row begins with `c` (neither a blank nor a NUL).
// A field that does not begin with a blank shows it in its first byte, checked inline.
inline bool TextBeginsWith(const CProcessDBF& dbf, int index, char c) {
    const char* value = nullptr;
    if (dbf.FieldBytesAt(index, &value) > 0 && value[0] != ' ') return value[0] == c;
    return TrimmedTextBeginsWith(dbf, index, c);
}

// A data row of the Hong Kong stock connect: its trade class begins with S after any
// blanks.
inline bool IsConnectRow(const CProcessDBF& dbf, HkhqColumns c) {
    return TextBeginsWith(dbf, c[kTradeClass], 'S');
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

// What a UDP message of a quote carries: the code, last price and previous close as a
// record's slots hold them (at most 5, 31 and 31 characters), and the close flag.
struct STHkhqUdpTexts {
    const char* code;
    size_t codeLength;
    const char* last;
    size_t lastLength;
    const char* preClose;
    size_t preCloseLength;
    bool closed;
};

// IssueHkhqToUdp's work, for a record or straight from a row: the text record ("S,code,
// last,previous close,close flag,") and the pack of the code.
int IssueUdpTexts(CHkhqStream& s, const STHkhqUdpTexts& t) {
    if (s.m_pHkhqUdpPacker == nullptr || s.m_pHkhqUdpEsb == nullptr ||
        s.m_szHkhqUdpText == nullptr) {
        LOGMSG(kLevelError, "[CDealDbf::IssueHkhqToUdp]SJSHKHQ.DBF转UDP打包器或者ESB包为空!");
        return -1;
    }
    // The text record first, so that a record that cannot be made leaves no row behind in
    // the packer. Every part is bounded, the record far shorter than the buffer.
    char body[96];
    size_t length = 0;
    auto put = [&body, &length](const char* text, size_t size) {
        textscan::CopyBytes(body + length, text, size);
        length += size;
    };
    put("S,", 2);
    put(t.code, t.codeLength);
    put(",", 1);
    put(t.last, t.lastLength);
    put(",", 1);
    put(t.preClose, t.preCloseLength);
    put(t.closed ? ",1," : ",0,", 3);
    int textLength = streams::BuildUdpText(s.m_szHkhqUdpText, "0", body, static_cast<int>(length));
    if (textLength < 0) return -1;
    char code[sizeof(STPhdzjyRec::szCode)];
    const size_t codeLength = t.codeLength < sizeof(code) ? t.codeLength : sizeof(code) - 1;
    memcpy(code, t.code, codeLength);
    code[codeLength] = '\0';
    s.m_pHkhqUdpPacker->PutChar('S');
    s.m_pHkhqUdpPacker->PutString(code);
    s.m_pHkhqUdpPacker->ClosePack();
    streams::PublishUdp(s.m_pHkhqUdpPacker, s.m_pHkhqUdpEsb, s.m_szHkhqUdpText, textLength, 0);
    return 0;
}

// The text of a column of the reader's current row as a slot of `size` bytes holds it.
size_t CutView(const CProcessDBF& dbf, int index, size_t size, const char** text) {
    size_t length = DbfFieldView(dbf, index, text);
    return length < size - 1 ? length : size - 1;
}

// The quote stream's answers to the row turn. A changed row is published from a record
// filled from it.
struct CHkhqTurnRows {
    CHkhqStream& stream;
    HkhqColumns columns;
    const CProcessDBF* current = nullptr;
    void ForgetAll() { stream.m_mapHkhqRec.Clear(); }
    void Resolve(const CProcessDBF& dbf) {
        columns = stream.m_stHkhqReportColumns.Resolve(dbf, kHkhqColumnNames);
        if (!UseWatched(stream.m_mapHkhqRec, dbf, columns))
            LOGMSG(kLevelError, kReportNoMemoryText);
    }
    bool Wanted(CProcessDBF& dbf) const { return IsConnectRow(dbf, columns); }
    streams::PassRow Step(int row, CProcessDBF& dbf) {
        current = &dbf;
        return StepOf(stream.m_mapHkhqRec.Compare(row, dbf));
    }
    void Issue() const {
        // Not zeroed first: the fill writes every byte.
        STPhdzjyRec rec;
        FillHkhqRec(&rec, *current, columns);
        stream.IssueHkhqToDB(&rec);
        stream.IssueHkhqToUpDownPrice(&rec);
    }
};

// The quote stream's answers to the UDP pass: an unchanged row is found by its watched
// bytes first and by its texts only when they differ; a changed row's message is made
// straight from the row.
struct CHkhqPassRows {
    CHkhqStream& stream;
    HkhqColumns columns;
    const CProcessDBF* current;

    bool Start(CProcessDBF& dbf) {
        columns = stream.m_stHkhqScanColumns.Resolve(dbf, kHkhqColumnNames);
        bool upstreamUdp = DbfFieldInt(dbf, columns[kUpstreamUdp]) == 1;
        // Without memory to convert what was kept, every row is forgotten and published
        // again as new.
        UseWatched(stream.m_mapHkhqUdpRec, dbf, columns);
        current = &dbf;
        return upstreamUdp;
    }
    streams::PassRow Step(int row, CProcessDBF& dbf) {
        if (!IsConnectRow(dbf, columns)) return streams::PassRow::kSkip;
        return StepOf(stream.m_mapHkhqUdpRec.Compare(row, dbf));
    }
    void Issue() {
        if (!stream.m_bHkhqPrepared) return;
        const CProcessDBF& dbf = *current;
        STHkhqUdpTexts texts;
        texts.codeLength = CutView(dbf, columns[kCode], sizeof(STPhdzjyRec::szCode), &texts.code);
        texts.lastLength = CutView(dbf, columns[kLast], sizeof(STPhdzjyRec::szLast), &texts.last);
        texts.preCloseLength =
            CutView(dbf, columns[kPreClose], sizeof(STPhdzjyRec::szPreClose), &texts.preClose);
        texts.closed = TextBeginsWith(dbf, columns[kControl], 'E');
        IssueUdpTexts(stream, texts);
    }
};

}  // namespace

int CHkhqStream::ReportHKHQUpdatedRec() {
    if (!m_bHkhqReady) return 0;
    CHkhqTurnRows rows{*this, nullptr};
    int handled = streams::RunRowTurn(m_dbfHkhqReport, m_szHkhqPath, kReportTexts,
                                      kReportNoMemoryText, m_context.TodayNumber(),
                                      streams::RowTurnState{m_nHkhqNextRow, m_nHkhqDay}, rows);
    if (m_nHkhqNextRow == 2) m_mapHkhqRec.Finish();
    return handled;
}

int CHkhqStream::ScanHkhqRows() {
    if (!m_bHkhqReady) return 0;
    int today = m_context.TodayNumber();
    if (today != m_nHkhqUdpDay) m_mapHkhqUdpRec.Clear();
    m_nHkhqUdpDay = today;
    // A pass reads every row: from one positioned read of many rows rather than one each.
    m_dbfHkhqScan.SetReadAhead(true);
    CHkhqPassRows rows{*this, nullptr, nullptr};
    int result = streams::RunUdpPass(m_dbfHkhqScan, m_szHkhqPath, kScanTexts, kScanUpstreamText,
                                     &m_bHkhqUdpOffLogged, rows);
    m_mapHkhqUdpRec.Finish();
    return result;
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
    STHkhqUdpTexts texts = {
        rec->szCode,           strnlen(rec->szCode, sizeof(rec->szCode) - 1),
        rec->szLast,           strnlen(rec->szLast, sizeof(rec->szLast) - 1),
        rec->szPreClose,       strnlen(rec->szPreClose, sizeof(rec->szPreClose) - 1),
        *CloseFlag(rec) == '1'};
    return IssueUdpTexts(*this, texts);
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
    m_mapHkhqRec.Clear();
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

// The Hong Kong quote stream of SJSHKHQ.DBF on its two paths: the stream path publishes one
// row per RealCall turn (quote 112202 and price limits 112211), the UDP path a whole pass
// per wake-up of the scan thread (620025). Each path has its own reader and records.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "../frame/deal_sgt.h"
#include "../frame/globals.h"
#include "../frame/log.h"
#include "../frame/text_scan.h"
#include "stream_util.h"

namespace {

using streams::FieldDiffers;
using streams::ReadSlot;

const streams::StreamOpenTexts kReportTexts = {
    "SJSHKHQ.dbf配置为空!",
    "[CDealSgt::ReportHKHQUpdatedRec] 打开[",
    "[CDealSgt::ReportHKHQUpdatedRec] 读文件头失败, 返回码： ",
    "[CDealSgt::ReportHKHQUpdatedRec] 获取文件头对象失败！",
    true,
    1,
};

const streams::StreamOpenTexts kScanTexts = {
    "SJSHKHQ.dbf配置为空!",
    "[CDealSgt::ScanHKHQJLZT] 打开[",
    "[CDealSgt::ScanHQHKJLZT] 读文件头失败，返回码： ",
    nullptr,
    false,
    1,
};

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
using HkhqColumns = streams::ColumnSet<kHkhqColumnCount>;

HkhqColumns ResolveColumns(const CProcessDBF& dbf) {
    HkhqColumns columns;
    columns.Resolve(dbf, kHkhqColumnNames);
    return columns;
}

// Fills every slot of the record from the reader's current row; the open price is not in
// the file and stays empty.
void FillHkhqRec(STPhdzjyRec* rec, CProcessDBF& dbf, const HkhqColumns& c) {
    ReadSlot(dbf, c.at[kCode], rec->szCode);
    ReadSlot(dbf, c.at[kPreClose], rec->szPreClose);
    ReadSlot(dbf, c.at[kLast], rec->szLast);
    ReadSlot(dbf, c.at[kTurnover], rec->szTurnover);
    ReadSlot(dbf, c.at[kVolume], rec->szVolume);
    ReadSlot(dbf, c.at[kHigh], rec->szHigh);
    ReadSlot(dbf, c.at[kLow], rec->szLow);
    ReadSlot(dbf, c.at[kControl], rec->szTradeCtrl);
    ReadSlot(dbf, c.at[kUpLimit], rec->szUpLimit);
    ReadSlot(dbf, c.at[kDownLimit], rec->szDownLimit);
    rec->nRecNo = streams::ReadIntField(dbf, c.at[kRecNo]);
}

// The watched columns in their order; previous close, high and low are not watched. At the
// first difference the whole record is refilled.
bool RefillIfChanged(STPhdzjyRec* rec, CProcessDBF& dbf, const HkhqColumns& c) {
    bool changed = FieldDiffers(dbf, c.at[kTurnover], rec->szTurnover, 31) ||
                   FieldDiffers(dbf, c.at[kVolume], rec->szVolume, 31) ||
                   FieldDiffers(dbf, c.at[kLast], rec->szLast, 31) ||
                   FieldDiffers(dbf, c.at[kControl], rec->szTradeCtrl, 8) ||
                   FieldDiffers(dbf, c.at[kUpLimit], rec->szUpLimit, 31) ||
                   FieldDiffers(dbf, c.at[kDownLimit], rec->szDownLimit, 31) ||
                   streams::ReadIntField(dbf, c.at[kRecNo]) != rec->nRecNo;
    if (changed) FillHkhqRec(rec, dbf, c);
    return changed;
}

// A data row of the Hong Kong stock connect.
bool IsConnectRow(CProcessDBF& dbf, const HkhqColumns& c) {
    const char* value = nullptr;
    return streams::FieldView(dbf, c.at[kTradeClass], &value) > 0 && value[0] == 'S';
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

WatchedSpans LocateWatched(const CProcessDBF& dbf, const HkhqColumns& c) {
    const int watched[] = {c.at[kTurnover], c.at[kVolume],    c.at[kLast], c.at[kControl],
                           c.at[kUpLimit],  c.at[kDownLimit], c.at[kRecNo]};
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
// whose bytes cannot be taken keeps none. Nor does a row with a NUL among them: a column
// reads up to its NUL, and one whose text then ends in blanks never equals the slot filled
// from it (which has them cut), so such a row counts as changed at every pass, as it always
// has, and must be compared by its texts.
void KeepWatched(CHkhqUdpRecords& records, int rowNo, const char* row, const WatchedSpans& spans) {
    char* kept = records.StartKeeping(rowNo);
    if (kept == nullptr || row == nullptr) return;
    for (int i = 0; i < spans.count; ++i) {
        if (textscan::FindNul(row + spans.offset[i], spans.length[i]) != spans.length[i]) return;
    }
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

}  // namespace

int CDealSgt::CheckHkhqIsChange(STPhdzjyRec* rec, CProcessDBF* reader) {
    if (rec == nullptr || reader == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::CheckHkhqIsChange] 入参为空！");
        return 0;
    }
    return RefillIfChanged(rec, *reader, ResolveColumns(*reader)) ? 1 : 0;
}

int CDealSgt::ReportHKHQUpdatedRec() {
    if (!m_bHkhqReady) return 0;
    int today = TodayNumber();
    if (today != m_nHkhqDay) {
        streams::DeleteAll(m_mapHkhqRec);
        m_nHkhqNextRow = 2;
    }
    m_nHkhqDay = today;

    CProcessDBF& dbf = m_dbfHkhqReport;
    int count = 0;
    // Every failure here ends the turn with 0, a file without rows too: it has nothing to
    // publish, so the turn passes to the next file instead of asking the host to call again.
    if (streams::OpenStreamFile(dbf, m_szHkhqPath, kReportTexts, &count) !=
        streams::OpenStep::kReady)
        return 0;
    if (m_nHkhqNextRow > count) {
        m_nHkhqNextRow = 2;
        return 0;
    }
    if (streams::RowOneDateDiffers(dbf, "HQJYLB")) {
        LOGMSG(kLevelDate,
               "[CDealSgt::ReportHKHQUpdatedRec] "
               "SJSHKHQ.DBF行情日期不是当天日期,不会转行情,请检查!");
        return 0;
    }
    HkhqColumns columns = ResolveColumns(dbf);
    int row = m_nHkhqNextRow;
    int moved = dbf.GoRecord(row);
    // The rows end before the record count says (a header ahead of its rows, or a damaged
    // one): the pass is over, rather than every missing row counting as handled.
    if (moved == 1) {
        m_nHkhqNextRow = 2;
        return 0;
    }
    if (moved == 0) {
        if (!IsConnectRow(dbf, columns)) {
            ++m_nHkhqNextRow;
            return -1;
        }
        auto found = m_mapHkhqRec.find(row);
        STPhdzjyRec* rec = found != m_mapHkhqRec.end() ? found->second : nullptr;
        if (rec != nullptr) {
            if (!RefillIfChanged(rec, dbf, columns)) {
                ++m_nHkhqNextRow;
                return -1;
            }
        } else {
            auto hint = found;
            rec = streams::CreateInPass(m_mapHkhqRec, hint, row);
            if (rec == nullptr) {
                LOGMSG(kLevelError,
                       "[CDealSgt::ReportHKHQUpdatedRec] new STPhdzjyRec申请空间失败,请检查!");
                return -1;
            }
            FillHkhqRec(rec, dbf, columns);
        }
        IssueHkhqToDB(rec);
        IssueHkhqToUpDownPrice(rec);
    }
    ++m_nHkhqNextRow;
    return 1;
}

int CDealSgt::ScanHKHQJLZT() {
    if (CheckIsDiffDate() != 0) return 0;
    std::shared_lock<std::shared_mutex> roll(m_rollLock);
    if (!m_bHkhqReady) return 0;
    int today = TodayNumber();
    if (today != m_nHkhqUdpDay) m_mapHkhqUdpRec.Clear();
    m_nHkhqUdpDay = today;

    CProcessDBF& dbf = m_dbfHkhqScan;
    // A pass reads every row: from one positioned read of many rows rather than one each.
    dbf.SetReadAhead(true);
    int count = 0;
    switch (streams::OpenStreamFile(dbf, m_szHkhqPath, kScanTexts, &count)) {
        case streams::OpenStep::kReady:
            break;
        case streams::OpenStep::kNoPath:
            return -1;
        case streams::OpenStep::kOpenFailed:
            return -2;
        case streams::OpenStep::kNoHeader:
            return -3;
        case streams::OpenStep::kHeadFailed:
            return -4;
    }
    if (streams::RowOneDateDiffers(dbf, "HQJYLB")) return -5;
    HkhqColumns columns = ResolveColumns(dbf);
    bool upstreamUdp = streams::ReadIntField(dbf, columns.at[kUpstreamUdp]) == 1;

    m_mapHkhqUdpRec.UseLayout(dbf.LayoutVersion());
    WatchedSpans spans = LocateWatched(dbf, columns);
    for (int row = 2; row <= count; ++row) {
        if (dbf.GoRecord(row) != 0 || dbf.IsEof()) break;
        if (!IsConnectRow(dbf, columns)) continue;
        const char* bytes = WatchedRow(dbf, spans);
        STPhdzjyRec* rec = m_mapHkhqUdpRec.Find(row);
        if (rec != nullptr) {
            const char* kept = m_mapHkhqUdpRec.Kept(row);
            if (bytes != nullptr && kept != nullptr && SameAsKept(bytes, kept, spans)) continue;
            bool changed = RefillIfChanged(rec, dbf, columns);
            KeepWatched(m_mapHkhqUdpRec, row, bytes, spans);
            if (!changed) continue;
        } else {
            rec = m_mapHkhqUdpRec.Create(row);
            if (rec == nullptr) break;
            FillHkhqRec(rec, dbf, columns);
            KeepWatched(m_mapHkhqUdpRec, row, bytes, spans);
        }
        if (upstreamUdp && g_bUdpEnabled != 0) {
            if (!m_bHkhqUdpOffLogged) {
                m_bHkhqUdpOffLogged = true;
                LOGMSG(kLevelNotice, "Vela已开启Hk行情转udp模式，行情服务器深港通组件将不会转udp!");
            }
            continue;
        }
        IssueHkhqToUdp(rec);
    }
    return 0;
}

int CDealSgt::IssueHkhqToDB(STPhdzjyRec* rec) {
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

int CDealSgt::IssueHkhqToUpDownPrice(STPhdzjyRec* rec) {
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

int CDealSgt::IssueHkhqToUdp(STPhdzjyRec* rec) {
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

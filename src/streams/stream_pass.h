// The two ways a stream walks its file, written once for every stream: the stream path's
// row turn (one row per RealCall turn; the Hong Kong quotes and the security status) and the
// scan thread's UDP pass (every row per wake-up; the Hong Kong quotes and the market
// status). What a stream does with a row is its own, handed in as `rows`; the texts differ
// per stream and are handed in as data.
#ifndef MDLINK_SRC_STREAMS_STREAM_PASS_H
#define MDLINK_SRC_STREAMS_STREAM_PASS_H

#include <map>

#include "../common/dates.h"
#include "../common/log.h"
#include "../dbf/dbf_source.h"
#include "../publish/settings.h"
#include "stream_util.h"

namespace streams {

// What a row turn keeps between turns: the records by row, the next row and the day the
// records belong to.
template <typename Rec>
struct RowTurnState {
    std::map<int, Rec*>& records;
    int& nextRow;
    int& day;
};

// One turn of the stream path. A new local day forgets every record and starts at row 2.
// 1 a row handled (published when new or changed), -1 a row passed over (not wanted,
// unchanged) or no memory, 0 nothing to do (file or header problem, wrong date, the pass is
// over: the next turn starts again at row 2).
//
// `source` holds the source step's texts (its wrong date at level 1, at every turn while
// row 1 is of another day); `noMemoryText` is logged at level 8 when a record cannot be
// created. `rows` answers for the stream: Resolve(dbf) after each header read; Wanted(dbf), the
// current row is one the stream publishes; Refill(rec, dbf), true when a watched column
// changed (the record then holds the row); Fill(rec, dbf) a new record; Issue(rec).
template <typename Rec, typename Rows>
int RunRowTurn(CProcessDBF& dbf, const char* path, const STDbfSourceTexts& source,
               const char* noMemoryText, int today, const RowTurnState<Rec>& state, Rows& rows) {
    if (today != state.day) {
        DeleteAll(state.records);
        state.nextRow = 2;
    }
    state.day = today;

    char todayText[kDateTextSize];
    FormatToday(todayText);
    char date[kFieldBufSize];
    STDbfSourceCall call;
    call.path = path;
    call.today = todayText;
    call.firstRow = state.nextRow;
    call.date = date;
    call.dateSize = sizeof(date);
    // Every failure here ends the turn with 0, a file without rows too: it has nothing to
    // publish, so the turn passes to the next file instead of asking the host to call again.
    DbfSourceStep step = ReadDbfSource(dbf, source, call);
    if (step == DbfSourceStep::kNoRowsLeft) state.nextRow = 2;
    if (step != DbfSourceStep::kReady) return 0;
    rows.Resolve(dbf);
    int row = state.nextRow;
    int moved = dbf.GoRecord(row);
    // The rows end before the record count says (a header ahead of its rows, or a damaged
    // one): the pass is over, rather than every missing row counting as handled.
    if (moved == 1) {
        state.nextRow = 2;
        return 0;
    }
    if (moved == 0) {
        if (!rows.Wanted(dbf)) {
            ++state.nextRow;
            return -1;
        }
        auto found = state.records.find(row);
        Rec* rec = found != state.records.end() ? found->second : nullptr;
        if (rec != nullptr) {
            if (!rows.Refill(rec, dbf)) {
                ++state.nextRow;
                return -1;
            }
        } else {
            auto hint = found;
            rec = CreateInPass(state.records, hint, row);
            if (rec == nullptr) {
                LOGMSG(kLevelError, noMemoryText);
                return -1;
            }
            rows.Fill(rec, dbf);
        }
        rows.Issue(rec);
    }
    ++state.nextRow;
    return 1;
}

// What a row of a UDP pass comes to.
enum class PassRow { kSkip, kPublish, kStop };

// One UDP pass over rows 2 to the record count, ending early at the real end of the rows.
// 0; -1 no path, -2 open failed, -3 no rows, -4 header read failed, -5 row 1 of another day.
// A changed row is published unless the file's row 1 says the exchange's side sends its
// UDP copies itself while UDP pushing is on; that is told once, through *upstreamLogged, by
// `upstreamText` at level 2. `source` holds the source step's texts (a wrong date at level 4
// at every pass, or none).
//
// `rows` answers for the stream: Start(dbf) after the date check, with the reader on row 1,
// returns the upstream flag; Step(row, dbf) compares the current row with its record;
// Issue() publishes the record Step last found changed.
template <typename Rows>
int RunUdpPass(CProcessDBF& dbf, const char* path, const STDbfSourceTexts& source,
               const char* upstreamText, bool* upstreamLogged, Rows& rows) {
    char todayText[kDateTextSize];
    FormatToday(todayText);
    char date[kFieldBufSize];
    STDbfSourceCall call;
    call.path = path;
    call.today = todayText;
    call.date = date;
    call.dateSize = sizeof(date);
    switch (ReadDbfSource(dbf, source, call)) {
        case DbfSourceStep::kReady:
            break;
        case DbfSourceStep::kNoPath:
        case DbfSourceStep::kMissing:
            return -1;
        case DbfSourceStep::kOpenFailed:
            return -2;
        case DbfSourceStep::kNoRecords:
        case DbfSourceStep::kNoRowsLeft:
        case DbfSourceStep::kUnchanged:
            return -3;
        case DbfSourceStep::kHeadFailed:
            return -4;
        case DbfSourceStep::kWrongDate:
            return -5;
    }
    const int count = call.count;
    bool upstreamUdp = rows.Start(dbf);
    for (int row = 2; row <= count; ++row) {
        if (dbf.GoRecord(row) != 0 || dbf.IsEof()) break;
        PassRow step = rows.Step(row, dbf);
        if (step == PassRow::kStop) break;
        if (step == PassRow::kSkip) continue;
        if (upstreamUdp && g_bUdpEnabled != 0) {
            if (!*upstreamLogged) {
                *upstreamLogged = true;
                LOGMSG(kLevelNotice, upstreamText);
            }
            continue;
        }
        rows.Issue();
    }
    return 0;
}

}  // namespace streams

#endif  // MDLINK_SRC_STREAMS_STREAM_PASS_H

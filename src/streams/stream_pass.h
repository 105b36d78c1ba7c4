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

// What a row of a turn or of a UDP pass comes to.
enum class PassRow { kSkip, kPublish, kStop };

// What a row turn keeps between turns besides the stream's records: the next row and the day
// the records belong to.
struct RowTurnState {
    int& nextRow;
    int& day;
};

// One turn of the stream path. A new local day forgets every record and starts at row 2.
// 1 a row handled (published when new or changed), -1 a row passed over (not wanted,
// unchanged) or no memory, 0 nothing to do (file or header problem, wrong date, the pass is
// over: the next turn starts again at row 2).
//
// `source` holds the source step's texts (its wrong date at level 1, at every turn while
// row 1 is of another day); `noMemoryText` is logged at level 8 when a row cannot be kept.
// `rows` answers for the stream: ForgetAll() at a new day; Resolve(dbf) after each header
// read; Wanted(dbf), the current row is one the stream publishes; Step(row, dbf) compares
// the current row with what the stream keeps of it and keeps the row (kPublish new or
// changed, kSkip unchanged, kStop no memory); Issue() publishes the row Step last found
// changed.
template <typename Rows>
int RunRowTurn(CProcessDBF& dbf, const char* path, const STDbfSourceTexts& source,
               const char* noMemoryText, int today, const RowTurnState& state, Rows& rows) {
    if (today != state.day) {
        rows.ForgetAll();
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
        PassRow handled = rows.Step(row, dbf);
        if (handled == PassRow::kStop) {
            LOGMSG(kLevelError, noMemoryText);
            return -1;
        }
        if (handled == PassRow::kSkip) {
            ++state.nextRow;
            return -1;
        }
        rows.Issue();
    }
    ++state.nextRow;
    return 1;
}

// Step of a row turn for a stream that keeps a record of each row in a map: finds the row's
// record and, through `rows`, refills it when a watched column changed (Refill(rec, dbf),
// true then) or creates and fills it (Fill(rec, dbf)); *current is the record to publish.
template <typename Rec, typename Rows>
PassRow StepMapRecord(std::map<int, Rec*>& records, int row, CProcessDBF& dbf, const Rows& rows,
                      Rec** current) {
    auto found = records.find(row);
    if (found != records.end()) {
        *current = found->second;
        return rows.Refill(found->second, dbf) ? PassRow::kPublish : PassRow::kSkip;
    }
    Rec* rec = CreateInPass(records, found, row);
    if (rec == nullptr) return PassRow::kStop;
    rows.Fill(rec, dbf);
    *current = rec;
    return PassRow::kPublish;
}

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

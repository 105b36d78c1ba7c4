/*
 * Plays the exchange on files that already exist: it reads three DBF tables to learn the current
 * values, then overwrites single columns in place through separate DbfFile handles.
 * FollowQuoteRows turns quote rows into QuoteRow entries; the loop in RunMarket picks one at
 * random, moves it and writes it back, so the entries in memory lead and the file follows. Once a
 * second the quota and a control string may change too. The g_stop flag, set through RequestStop,
 * ends the loop.
 */
#include "market_run.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "model.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/dbf_writer.h"

namespace mdsim {

namespace {

// Atomic because a signal handler stores it while the loop reads it. Nothing clears it, so a stop
// holds for the rest of the process.
std::atomic<bool> g_stop{false};

// What run follows of a quote row.
struct QuoteRow {
    // Counted from 1 with the header as row 1, the numbering that DbfTable::Value and
    // DbfFile::SetValue are both called with.
    int row = 0;
    std::string code;
    double last = 0, high = 0, low = 0, prevClose = 0, up = 0, down = 0;
    long long volume = 0;
    double turnover = 0;
    int lot = 100;
};

double Number(const std::string& text) {
    return text.empty() ? 0.0 : strtod(text.c_str(), nullptr);
}

// Follows the quote rows of `hkhq` from row `from` on that `followed` does not hold yet,
// from the values they hold.
void FollowQuoteRows(const mdtools::DbfTable& hkhq, int from, std::vector<QuoteRow>* quotes,
                     std::set<int>* followed) {
    for (int row = from; row <= static_cast<int>(hkhq.rows.size()); ++row) {
        // Skips rows whose type does not start with S and rows already in the set. Without the
        // set, a row cut off and put back would stand twice in the vector, and two entries with
        // different totals would overwrite each other.
        if (hkhq.Value(row, "HQJYLB").compare(0, 1, "S") != 0 || followed->count(row) != 0)
            continue;
        QuoteRow q;
        q.row = row;
        q.code = hkhq.Value(row, "HQZQDM");
        q.last = Number(hkhq.Value(row, "HQAPCJ"));
        q.high = Number(hkhq.Value(row, "HQZGCJ"));
        q.low = Number(hkhq.Value(row, "HQZDCJ"));
        q.prevClose = Number(hkhq.Value(row, "HQZRSP"));
        q.up = Number(hkhq.Value(row, "HQZTJG"));
        q.down = Number(hkhq.Value(row, "HQDTJG"));
        q.volume = atoll(hkhq.Value(row, "HQCJSL").c_str());
        q.turnover = Number(hkhq.Value(row, "HQCJJE"));
        // Without a last price the walk starts from the previous close, or from 1.0 when that is
        // missing too, so it has a positive price to move.
        if (q.last <= 0) q.last = q.prevClose > 0 ? q.prevClose : 1.0;
        quotes->push_back(q);
        followed->insert(row);
    }
}

int Fail(const std::string& message) {
    fprintf(stderr, "mdsim: %s\n", message.c_str());
    return 1;
}

}  // namespace

void RequestStop() {
    g_stop.store(true);
}

int RunMarket(const std::string& dir, const RunSettings& settings, FILE* out) {
    const std::string hkhqPath = dir + "/SJSHKHQ.DBF";
    const std::string scxxPath = dir + "/SJSSCXX.DBF";
    const std::string zqxxPath = dir + "/SJSZQXX.DBF";
    mdtools::DbfTable hkhq, scxx, zqxx;
    std::string error;
    if (!mdtools::ReadDbfTable(hkhqPath, &hkhq, &error) ||
        !mdtools::ReadDbfTable(scxxPath, &scxx, &error) ||
        !mdtools::ReadDbfTable(zqxxPath, &zqxx, &error))
        return Fail(error + " (run \"mdsim init " + dir + "\" first)");

    // Continue from what the files hold now.
    std::vector<QuoteRow> quotes;
    std::set<int> followed;
    FollowQuoteRows(hkhq, 2, &quotes, &followed);
    int rowsSeen = static_cast<int>(hkhq.rows.size());
    int quotaRow = 0;
    // The quota row is found by content, not by position. When no row matches, quotaRow stays 0
    // and the loop leaves the quota alone.
    for (int row = 2; row <= static_cast<int>(scxx.rows.size()); ++row) {
        if (scxx.Value(row, "SCJYLB").compare(0, 1, "S") == 0 &&
            scxx.Value(row, "SCSCDM").compare(0, 4, "XHKG") == 0 &&
            scxx.Value(row, "SCJYHH").compare(0, 1, "1") == 0) {
            quotaRow = row;
            break;
        }
    }
    double remaining = quotaRow > 0 ? Number(scxx.Value(quotaRow, "SCSYED")) : 0;
    // Must be settled before the loop, which indexes the vector with Below(size): for size 0 that
    // returns 0, an index outside an empty vector.
    if (quotes.empty()) return Fail(hkhqPath + " holds no quote rows");

    mdtools::DbfFile hkhqFile(hkhqPath), scxxFile(scxxPath), zqxxFile(zqxxPath);
    if (!hkhqFile.ok() || !scxxFile.ok() || !zqxxFile.ok())
        return Fail("cannot open the files in " + dir + " for writing");

    Random random(settings.seed);
    const int rate = settings.rate < 1 ? 1 : settings.rate;
    auto started = std::chrono::steady_clock::now();
    for (long second = 1; !g_stop.load(); ++second) {
        // Part seconds round up: 2.5 runs seconds 1, 2 and 3. A setting of 0 means no limit.
        if (settings.seconds > 0 && second > std::ceil(settings.seconds)) break;
        auto secondStart = started + std::chrono::seconds(second - 1);
        // Every row of the day is written: a row that comes into the file after the start
        // (one cut off before this run began and put back since) is followed from then on;
        // one cut off during the run is still written, beyond the record count.
        int count = hkhqFile.RecordCount();
        if (count > rowsSeen) {
            mdtools::DbfTable grown;
            if (mdtools::ReadDbfTable(hkhqPath, &grown, &error))
                FollowQuoteRows(grown, rowsSeen + 1, &quotes, &followed);
        }
        // A shrunken file lowers rowsSeen as well, so its rows are looked at again when they
        // return; a negative count leaves the old value.
        if (count >= 0) rowsSeen = count;
        std::set<std::string> touched;
        std::string moved;
        bool ok = true;
        for (int i = 0; i < rate && !g_stop.load() && ok; ++i) {
            if (!settings.fast) {
                // Spreads the updates evenly over the second: with rate 20, update 5 is due 250 ms
                // in.
                std::this_thread::sleep_until(secondStart +
                                              std::chrono::milliseconds(1000 * i / rate));
            }
            QuoteRow& q =
                quotes[static_cast<size_t>(random.Below(static_cast<int>(quotes.size())))];
            // A few ticks either way; a trade of a few lots at the new price.
            int ticks = random.Below(7) - 3;
            // The price stays within the day's limits.
            q.last = Clamp(MoveByTicks(q.last, ticks), q.down > 0 ? q.down : 0.01, q.up);
            if (q.last > q.high) q.high = q.last;
            if (q.low <= 0 || q.last < q.low) q.low = q.last;
            long long traded = static_cast<long long>(q.lot) * (1 + random.Below(50));
            q.volume += traded;
            // Rounded to the three decimals that are written, so the running total and the file
            // agree from update to update.
            q.turnover = std::round((q.turnover + traded * q.last) * 1000.0) / 1000.0;
            // Taken before the first column is written: a reader may see the row from then on.
            long long writtenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            // The last price goes first, and the chain stops at the first column that fails. The
            // columns are separate writes, so a reader can meet a row with a new price and an old
            // volume.
            ok = hkhqFile.SetValue(q.row, "HQAPCJ", Fixed(q.last, 3)) &&
                 hkhqFile.SetValue(q.row, "HQCJSL", std::to_string(q.volume)) &&
                 hkhqFile.SetValue(q.row, "HQCJJE", Fixed(q.turnover, 3)) &&
                 hkhqFile.SetValue(q.row, "HQZGCJ", Fixed(q.high, 3)) &&
                 hkhqFile.SetValue(q.row, "HQZDCJ", Fixed(q.low, 3)) &&
                 hkhqFile.SetValue(q.row, "HQBJW1", Fixed(MoveByTicks(q.last, -1), 3)) &&
                 hkhqFile.SetValue(q.row, "HQSJW1", Fixed(MoveByTicks(q.last, 1), 3));
            touched.insert(q.code);
            moved = q.code + " " + Fixed(q.last, 3);
            if (ok && settings.reportUpdates) {
                fprintf(out, "update %lld %s %s %lld %s\n", writtenNs, q.code.c_str(),
                        Fixed(q.last, 3).c_str(), q.volume, Fixed(q.turnover, 3).c_str());
                fflush(out);
            }
        }
        if (!ok) return Fail("cannot rewrite a row of " + hkhqPath);

        std::ostringstream line;
        line << "second " << second << ": " << rate << " quote updates on " << touched.size()
             << " securities (last " << moved << ")";
        // Southbound trading uses up the quota now and then.
        if (quotaRow > 0 && random.Chance(0.4)) {
            // Takes 1 to 41 million off; once nothing is left, the state column written below goes
            // from 1 to 2.
            remaining -= std::round(1e6 + random.Unit() * 4e7);
            if (remaining < 0) remaining = 0;
            if (!scxxFile.SetValue(quotaRow, "SCSYED", Fixed(remaining, 2)) ||
                !scxxFile.SetValue(quotaRow, "SCEDZT", remaining > 0 ? "1" : "2"))
                return Fail("cannot rewrite the quota row of " + scxxPath);
            line << "; quota left " << Fixed(remaining, 2);
        }
        // A security's business control changes rarely.
        if (zqxx.rows.size() > 1 && random.Chance(0.2)) {
            int row = 2 + random.Below(static_cast<int>(zqxx.rows.size()) - 1);
            std::string control = zqxx.Value(row, "ZQYWKZ");
            // Pads to four characters so that the flip index, 0 to 3, lies inside the string.
            if (control.size() < 4) control.resize(4, '1');
            size_t flip = static_cast<size_t>(random.Below(4));
            std::string before = control;
            control[flip] = control[flip] == '1' ? '0' : '1';
            if (!zqxxFile.SetValue(row, "ZQYWKZ", control))
                return Fail("cannot rewrite a row of " + zqxxPath);
            // Keeps the table in memory equal to the file, so the next flip of this row starts
            // from the last one. The vector counts from 0, hence the minus 1.
            zqxx.rows[static_cast<size_t>(row) - 1]
                     [static_cast<size_t>(zqxx.FieldIndex("ZQYWKZ"))] = control;
            line << "; control " << zqxx.Value(row, "ZQZQDM") << " " << before << " -> " << control;
        }
        fprintf(out, "%s\n", line.str().c_str());
        fflush(out);
        if (!settings.fast && !g_stop.load())
            std::this_thread::sleep_until(started + std::chrono::seconds(second));
    }
    return 0;
}

}  // namespace mdsim

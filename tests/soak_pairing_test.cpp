// The soak's pairing of quote updates with their publications, fed the way a run feeds it:
// mdsim's updates, the soak's own shrinks, grows, renames and kills, and what the host
// published. Each case is a short history of one or two rows, its times in milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mdsoak/pairing.h"

namespace {

using mdsoak::LatencyFigures;
using mdsoak::Publications;
using mdsoak::Quote;
using mdsoak::UpdateLog;

// The values a row holds in a case, one number each: "1.N", volume N00, turnover N000.
Quote Values(int n) {
    return {"1." + std::to_string(n), std::to_string(n) + "00", std::to_string(n) + "000"};
}

double Ns(double ms) {
    return ms * 1e6;
}

enum class Does {
    kUpdate,    // mdsim (or the soak, tearing a row) wrote `values` at `ms`
    kShown,     // the host published `values` at `ms`
    kHeld,      // the file holds `values` from `ms` on: a kill found it so
    kCut,       // the soak cut the row off at `ms`
    kRestore,   // the soak put the row back with `values`, from `ms` to `untilMs`
    kReplaced,  // the file renamed over by a copy read by `ms` and renamed at `untilMs`,
                // the row holding `values` in the copy
};

struct Step {
    Does what;
    double ms;
    int values;
    const char* code = "00700";
    double untilMs = 0;
};

Step At(Does what, double ms, int values, double untilMs = 0) {
    return {what, ms, values, "00700", untilMs};
}

struct Expected {
    long measured, hidden, superseded, missing;
    double maxMs;
};

struct PairingCase {
    const char* name;
    std::vector<Step> steps;
    Expected stream;
};

LatencyFigures Measure(const std::vector<Step>& steps, bool udp) {
    UpdateLog log;
    Publications shown;
    for (const Step& s : steps) {
        Quote quote = Values(s.values);
        switch (s.what) {
            case Does::kUpdate:
                log.AddUpdate(s.code, {Ns(s.ms), quote});
                break;
            case Does::kShown:
                if (udp) quote = {quote.last, "", ""};
                shown[s.code].push_back({Ns(s.ms), quote});
                break;
            case Does::kHeld:
                log.AddHeld(s.code, {Ns(s.ms), quote});
                break;
            case Does::kCut:
                log.Cut({s.code}, Ns(s.ms));
                break;
            case Does::kRestore:
                log.Restore(s.code, Ns(s.ms), Ns(s.untilMs), quote);
                break;
            case Does::kReplaced:
                log.Replaced(Ns(s.ms), Ns(s.untilMs), {{s.code, quote}});
                break;
        }
    }
    return mdsoak::MeasureLatency(log.History(), shown, udp);
}

const Does kUpdate = Does::kUpdate, kShown = Does::kShown, kHeld = Does::kHeld, kCut = Does::kCut,
           kRestore = Does::kRestore, kReplaced = Does::kReplaced;

const PairingCase kCases[] = {
    {"an update shown", {At(kUpdate, 0, 1), At(kShown, 5, 1)}, {1, 0, 0, 0, 5}},
    {"a later update shown settles the earlier one too",
     {At(kUpdate, 0, 1), At(kUpdate, 2, 2), At(kShown, 10, 2)},
     {2, 0, 0, 0, 10}},
    {"an update never shown is missing",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 10, 2)},
     {1, 0, 0, 1, 5}},
    {"an update overwritten by a write nobody reported is superseded",
     {At(kUpdate, 0, 1), At(kShown, 5, 9)},
     {0, 0, 1, 0, 0}},
    {"two rows are paired apart",
     {At(kUpdate, 0, 1), {kUpdate, 1, 1, "00005"}, {kShown, 4, 1, "00005"}, At(kShown, 9, 1)},
     {2, 0, 0, 0, 9}},
    // The grow after a shrink puts back the values the row had when it was cut, which the
    // host has published already: nothing new to publish, and no update.
    {"a row grown back as it was published is no update",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kCut, 100, 0), At(kRestore, 3000, 1, 3001)},
     {1, 0, 0, 0, 5}},
    // mdsim, started again while the row was off the file, writes it again only seconds
    // later: the grow itself waits for nothing.
    {"a row grown back waits for no update",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kCut, 100, 0), At(kRestore, 3000, 1, 3001),
      At(kUpdate, 15000, 2), At(kShown, 15050, 2)},
     {2, 0, 0, 0, 50}},
    {"updates while the row is off the file are hidden",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kCut, 100, 0), At(kUpdate, 200, 2),
      At(kRestore, 3000, 1, 3001), At(kUpdate, 4000, 3), At(kShown, 4050, 3)},
     {2, 1, 0, 0, 50}},
    {"an update the grow overwrote is hidden",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kCut, 100, 0), At(kRestore, 3000, 1, 3001),
      At(kUpdate, 3000.5, 2)},
     {1, 1, 0, 0, 5}},
    // However long before the cut: on a loaded machine a tick may take seconds.
    {"an update not shown before its row was cut is hidden",
     {At(kUpdate, 0, 1), At(kCut, 1500, 0), At(kRestore, 4000, 1, 4001), At(kShown, 4050, 1)},
     {0, 1, 0, 0, 0}},
    {"an update of a row cut at the end is hidden",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 10, 2), At(kCut, 50, 0)},
     {1, 1, 0, 0, 5}},
    // The copy was read after the second update: it is in the copy and is published.
    {"updates in the copy of a rename are paired",
     {At(kUpdate, 0, 1), At(kUpdate, 2, 2), At(kReplaced, 3, 2, 4), At(kShown, 20, 2),
      At(kUpdate, 3000, 3), At(kShown, 3050, 3)},
     {3, 0, 0, 0, 50}},
    {"an update after the copy was read is lost with the old file",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 15, 2), At(kReplaced, 10, 1, 20)},
     {1, 1, 0, 0, 5}},
    {"a lost update the host showed from the old file counts",
     {At(kUpdate, 0, 1), At(kUpdate, 15, 2), At(kShown, 17, 2), At(kReplaced, 10, 1, 20),
      At(kShown, 30, 1)},
     {2, 0, 0, 0, 17}},
    // mdsim takes an update's time before it writes: its columns may still come after the
    // read, and then the copy holds the row as it was.
    {"an update begun before the read and not in the copy is lost",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 8, 2), At(kReplaced, 10, 1, 20)},
     {1, 1, 0, 0, 5}},
    {"an update torn by the read is lost",
     {At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 8, 2), At(kReplaced, 10, 77, 20),
      At(kShown, 30, 77)},
     {1, 1, 0, 0, 5}},
    // mdsim was killed after an update it never reported; the host showed it. What the kill
    // left in the file is held from mdsim's last report on.
    {"a write mdsim was killed in is held",
     {At(kUpdate, 0, 1), At(kShown, 10, 5), At(kHeld, 0, 5), At(kUpdate, 2000, 6),
      At(kShown, 2050, 6)},
     {2, 0, 0, 0, 50}},
    // Reports reach the log in the order they arrive: mdsim's line after the soak's grow.
    {"an update reported after a later event is paired in time order",
     {At(kHeld, 100, 1), At(kUpdate, 90, 2), At(kShown, 95, 2)},
     {1, 0, 0, 0, 5}},
};

TEST(SoakPairingTest, UpdatesArePairedWithThePublicationsThatShowThem) {
    for (const PairingCase& c : kCases) {
        LatencyFigures got = Measure(c.steps, false);
        EXPECT_EQ(got.measured, c.stream.measured) << c.name;
        EXPECT_EQ(got.hidden, c.stream.hidden) << c.name;
        EXPECT_EQ(got.superseded, c.stream.superseded) << c.name;
        EXPECT_EQ(got.missing, c.stream.missing) << c.name;
        EXPECT_DOUBLE_EQ(got.maxMs, c.stream.maxMs) << c.name;
    }
}

// The UDP path carries only the last price: a publication shows every update with it.
TEST(SoakPairingTest, UdpPublicationsArePairedByTheLastPrice) {
    LatencyFigures got =
        Measure({At(kUpdate, 0, 1), At(kShown, 5, 1), At(kUpdate, 10, 2), At(kShown, 40, 2)}, true);
    EXPECT_EQ(got.measured, 2);
    EXPECT_EQ(got.missing, 0);
    EXPECT_DOUBLE_EQ(got.maxMs, 30);
}

TEST(SoakPairingTest, OnlyMdsimUpdateLinesAreLogged) {
    UpdateLog log;
    EXPECT_TRUE(log.AddLine("update 5000000 00700 350.200 1200 420240.000"));
    EXPECT_FALSE(log.AddLine("second 3: 5000 quote updates on 500 securities (last 00700 1.000)"));
    EXPECT_FALSE(log.AddLine("update 5000000 00700 350.200"));
    mdsoak::WriteHistory history = log.History();
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history["00700"].writes.size(), 1u);
    const mdsoak::RowWrite& write = history["00700"].writes[0];
    EXPECT_DOUBLE_EQ(write.ns, 5e6);
    EXPECT_TRUE(write.quote == (Quote{"350.200", "1200", "420240.000"}));
    EXPECT_FALSE(write.held);
}

}  // namespace

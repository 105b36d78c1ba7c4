// mdhost replay and mdhost compare as a user runs them: a recorded day (replay_day: mdsim's
// trading with a limit change, a control change, a rename, a shrink, a rewritten reference
// file and a quota change mixed in) replayed by the build, and by builds that each carry one
// planted fault (tests/faults/faults.cmake); the comparison's HTML report opened in a real
// browser.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_files.h"
#include "tools/common/child_process.h"
#include "tools/common/platform.h"

namespace {

using nlohmann::json;
using toolfiles::Bin;
using toolfiles::ReadFile;
using toolfiles::WriteFile;

// Puts the path of mdhost in front of the arguments, so a caller writes only what a user types
// after the program's name. The exit code comes back in the result and is left to the caller to
// judge: several tests expect 1 or 2. The limit of 300000 ms is five minutes, as one call may
// replay the whole day more than once.
mdtools::ProgramResult Mdhost(const std::vector<std::string>& args, int timeoutMs = 300000) {
    std::vector<std::string> argv = {Bin("mdhost")};
    argv.insert(argv.end(), args.begin(), args.end());
    return mdtools::RunProgram(argv, timeoutMs);
}

// Ends each line with a newline, the last one too, so output can be searched or printed as one
// text. No lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Keeps the order of the lines, so front() is the header of a run and back() its last record.
// Blank lines are skipped; a line that is not JSON makes json::parse throw, which fails the
// calling test instead of dropping the line.
std::vector<json> Lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

// The recorded day, made once for the suite.
class ReplayTest : public ::testing::Test {
  protected:
    // Runs before the first test of the suite. A failed ASSERT leaves this function at once, so
    // without a temporary folder no path is built from an empty s_dir.
    static void SetUpTestSuite() {
        s_dir = mdtools::MakeTempDir();
        ASSERT_FALSE(s_dir.empty());
        s_recording = s_dir + "/day.mdrec";
        // replay_day is given a working folder for the day's files, the recording to write and the
        // mdsim to trade with. Only the recording is used afterwards.
        mdtools::ProgramResult made = mdtools::RunProgram(
            {Bin("replay_day"), s_dir + "/files", s_recording, Bin("mdsim")}, 300000);
        ASSERT_EQ(made.code, 0) << made.err;
        // The replay re-creates the files from the recording alone.
        mdtools::RemoveTree(s_dir + "/files");
    }
    // The tests put their runs, scripts, reports and browser profiles under s_dir, so this one
    // removal clears them all.
    static void TearDownTestSuite() { mdtools::RemoveTree(s_dir); }

    // Replays the day with one plug-in into a file called after `name` and returns its path:
    // "same0" gives same0.jsonl in the suite's folder. A name used twice overwrites the earlier
    // run. The exit code is checked with EXPECT because ASSERT needs a function that returns void.
    static std::string Replay(const std::string& name, const std::string& plugin,
                              const std::vector<std::string>& more = {}) {
        std::string out = s_dir + "/" + name + ".jsonl";
        std::vector<std::string> args = {"replay", s_recording, "--plugin", plugin, "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        mdtools::ProgramResult result = Mdhost(args);
        EXPECT_EQ(result.code, 0) << result.err;
        return out;
    }

    // Static because SetUpTestSuite is static and googletest makes a new fixture object for each
    // test; ordinary members would not carry the recording from one test to the next.
    static std::string s_dir, s_recording;
};
std::string ReplayTest::s_dir, ReplayTest::s_recording;

// First checks that ten replays are equal byte for byte, then reads the first one as JSON. The
// second half is needed because ten equally empty or equally incomplete runs would pass the first.
TEST_F(ReplayTest, TheSameDayGivesTheSameRunTenTimes) {
    // The first run in a folder of the test's choosing, the others in temporary ones.
    std::string folder = s_dir + "/replay-folder";
    // Only this run is told its folder. The folder's name is searched for in the output further
    // down, which shows that the place of the replay does not leak into the run.
    std::string first = Replay("same0", Bin("libmdlink.so"), {"--dir", folder});
    std::string bytes = ReadFile(first);
    // Nine further runs, same1 to same9. The file of same1 is read again by the compare at the end
    // of the test.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(ReadFile(Replay("same" + std::to_string(i), Bin("libmdlink.so"))), bytes)
            << "run " << i << " differs from the first";

    std::vector<json> lines = Lines(bytes);
    // An ASSERT, since front() and back() below need a vector that is not empty.
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.front()["run"], "mdhost replay");
    EXPECT_TRUE(lines.back().value("end", false));
    // Sets, so the comparison below fails both when an expected channel or query is absent and
    // when an unexpected one turns up, however often each occurs.
    std::set<std::string> channels;
    std::set<int> replies;
    long steps = 0;
    bool limitPublished = false;
    for (const json& line : lines) {
        // The record that opens a step is known by its "files" entry. Messages carry a step number
        // as well, so counting "step" would count them too.
        if (line.contains("files")) ++steps;
        // The header, the step records and the end record have no channel; what follows is about
        // messages.
        if (!line.contains("ch")) continue;
        channels.insert(line["ch"].get<std::string>());
        if (line["ch"] == "reply") replies.insert(line["fn"].get<int>());
        // A message written as "again" has no "f", hence the contains() before the fields are
        // read. The flag is assigned and not or-ed: the last message with the limit 999.000
        // decides, and it must come from row 3.
        if (line["ch"] == "stream" && line["fn"] == 112211 && line.contains("f") &&
            line["f"].value("8.up_price", "") == "999.000")
            limitPublished = line["src"] == "SJSHKHQ row 3";
        if (line["ch"] == "log") {
            EXPECT_EQ(line["text"].get<std::string>().find("udp successfully number"),
                      std::string::npos);
        }
    }
    // Eleven recorded steps (the initial files, ten edits) and the closing one (stop and
    // release).
    EXPECT_EQ(steps, 12);
    EXPECT_EQ(channels, (std::set<std::string>{"log", "ref", "reply", "stream", "udp"}));
    EXPECT_EQ(replies, (std::set<int>{389, 392}));
    EXPECT_TRUE(limitPublished) << "the limit of row 3 alone changed, and was published";
    EXPECT_EQ(bytes.find(folder), std::string::npos) << "the replay folder is normalised away";

    // Equal files must also be equal to mdhost compare: exit code 0, and a text naming the same 12
    // steps that were counted above.
    mdtools::ProgramResult same = Mdhost({"compare", first, s_dir + "/same1.jsonl"});
    EXPECT_EQ(same.code, 0) << Joined(same.lines);
    EXPECT_NE(Joined(same.lines).find("identical: 12 steps"), std::string::npos)
        << Joined(same.lines);
}

TEST_F(ReplayTest, EachPlantedFaultIsReportedWithItsFunctionAndField) {
    // One planted fault and the difference that must give it away. The name is the middle part of
    // the library's file name: "remark_mixed_up" stands for faults/libmdlink_remark_mixed_up.so.
    struct Case {
        const char* fault;
        const char* function;
        const char* kind;   // of one difference at least
        const char* field;  // its field ("" for a message only the real build sent)
    };
    // A fault that suppresses a message shows as "only_a" and has no field to name; one that
    // alters a message shows as "changed" with the field concerned.
    const Case cases[] = {
        {"watched_up_limit", "stream 112211", "only_a", ""},
        {"remark_mixed_up", "stream 112202", "changed", "8.remark"},
        {"rename_not_followed", "reply 389", "changed", "reply.last_price"},
        {"quota_from_initial", "reply 392", "changed", "reply.surplus_quota"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string fault = Bin("faults/libmdlink_" + std::string(c.fault) + ".so");
        // The order of the two --plugin options matters: the real build comes first and is side A,
        // the faulty one is side B. Swapped, the message missing from the faulty run would be
        // "only_b".
        mdtools::ProgramResult result = Mdhost(
            {"compare", s_recording, "--plugin", Bin("libmdlink.so"), "--plugin", fault, "--json"});
        ASSERT_EQ(result.code, 1) << result.err << Joined(result.lines);
        // With --json the whole report is a single line, so anything else on standard output fails
        // here before the parse.
        ASSERT_EQ(result.lines.size(), 1u);
        json report = json::parse(result.lines[0]);
        EXPECT_FALSE(report["identical"].get<bool>());
        bool named = false;
        for (const json& d : report["differences"]) {
            // value() with a default is used for the entries a difference may lack. One matching
            // difference is enough, since the same fault may show at several steps or in other
            // messages.
            if (d.value("function", "") != c.function || d["kind"] != c.kind) continue;
            if (std::string(c.field).empty() || d.value("field", "") == c.field) named = true;
        }
        EXPECT_TRUE(named) << "no " << c.kind << " " << c.function << " " << c.field << " in "
                           << report["summary"].dump();
        // The fault changes that and nothing of the reference files.
        // The fault changes that and nothing of the reference files (a replaced quote file
        // not followed takes the last prices of the product messages with it).
        for (const json& s : report["summary"]) {
            // rfind with position 0 is a test for a prefix: "ref 112213" passes, "reply 389" and
            // "stream 112211" do not.
            bool reference = s["function"].get<std::string>().rfind("ref 1122", 0) == 0;
            if (!reference || std::string(c.fault) == "rename_not_followed") continue;
            EXPECT_EQ(s["changed"].get<long>() + s["only_a"].get<long>() + s["only_b"].get<long>(),
                      0)
                << s.dump();
        }
    }
}

TEST_F(ReplayTest, AScriptChoosesTheQueries) {
    // The script switches the replay's own queries off, so the replies in the run are exactly
    // those asked for here and can be counted.
    std::string script = s_dir + "/queries.txt";
    WriteFile(script,
              "auto off            # no queries of their own\n"
              "step 2 query 389 00268\n"
              "every query 392\n"
              "at 00:00 query 389 99999 1\n");
    // In the script a query may end with a version: "query 389 99999 1" is answered under a key
    // ending in v1, while the queries without one end in v33.
    std::string run = Replay("scripted", Bin("libmdlink.so"), {"--script", script});
    std::vector<std::string> replies;
    // Shortens a reply to its step, function and key. Query 392 names no code, so its key begins
    // with a blank and the text has two blanks in a row: "0 392  v33".
    for (const json& line : Lines(ReadFile(run)))
        if (line.value("ch", "") == "reply")
            replies.push_back(std::to_string(line["step"].get<long>()) + " " +
                              std::to_string(line["fn"].get<int>()) + " " +
                              line["key"].get<std::string>());
    // Every one of the eleven steps asks 392; step 0 also the unknown code (its time is past
    // midnight), step 2 the code asked for.
    ASSERT_EQ(replies.size(), 13u);
    // Within a step the replies follow the order of the script's lines. At step 0 the "every" line
    // comes before the "at" line, so 392 is first; at step 2 the "step 2" line comes before
    // "every", so 389 is first. Between them, replies[2] is the 392 of step 1.
    EXPECT_EQ(replies[0], "0 392  v33");
    EXPECT_EQ(replies[1], "0 389 99999 v1");
    EXPECT_EQ(replies[3], "2 389 00268 v33");

    // The word "two" is no step number. The replay must refuse the script with exit code 2 and say
    // which line is at fault.
    std::string bad = s_dir + "/bad.txt";
    WriteFile(bad, "step two query 392\n");
    mdtools::ProgramResult result =
        Mdhost({"replay", s_recording, "--out", s_dir + "/bad.jsonl", "--script", bad});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("line 1"), std::string::npos) << result.err;
}

// Runs a program with TZ set to `tz` (the children take it from this process).
mdtools::ProgramResult RunInZone(const std::string& tz, const std::vector<std::string>& argv) {
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer is only compared with null, to tell a TZ that was not set from one that was set
    // to an empty text.
    const char* before = getenv("TZ");
    std::string saved = before != nullptr ? before : "";
    setenv("TZ", tz.c_str(), 1);
    // The child takes its environment at its start, so it has to run between the change of TZ and
    // its restoration; the tests that follow then see the old zone again.
    mdtools::ProgramResult result = mdtools::RunProgram(argv, 300000);
    if (before != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    return result;
}

TEST(ReplayDateTest, ADayRecordedOnAnotherDateReplaysTheSameOnAnyDay) {
    // A zone twelve hours away from UTC has the other date now: the day is recorded there
    // and replayed there (its own date) and in UTC (the date moved, and back in the run).
    time_t now = time(nullptr);
    // The structure is copied because gmtime returns storage that a later call may overwrite. The
    // hour and the date used below thus come from the same instant.
    struct tm utc = *gmtime(&now);
    // In a POSIX TZ the sign is the reverse of the usual one: XXX-12 is twelve hours ahead of UTC.
    // At 15:00 UTC it is already 03:00 of the next day there; at 09:00 UTC, XXX+12 has 21:00 of
    // the day before. Either way the date differs from the one in UTC.
    std::string there = utc.tm_hour >= 12 ? "XXX-12" : "XXX+12";
    std::string dir = mdtools::MakeTempDir();
    std::string recording = dir + "/day.mdrec";
    mdtools::ProgramResult made =
        RunInZone(there, {Bin("replay_day"), dir + "/files", recording, Bin("mdsim")});
    ASSERT_EQ(made.code, 0) << made.err;
    // The same recording is replayed twice, here in the zone of its own date and then in UTC,
    // where the date is another one.
    mdtools::ProgramResult a =
        RunInZone(there, {Bin("mdhost"), "replay", recording, "--out", dir + "/there.jsonl"});
    mdtools::ProgramResult b =
        RunInZone("UTC0", {Bin("mdhost"), "replay", recording, "--out", dir + "/here.jsonl"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    // The recorded date is read from the header of a run, so the test need not work out the date
    // of the other zone itself.
    std::string recorded = Lines(ReadFile(dir + "/there.jsonl")).front().value("date", "");
    char today[16];
    strftime(today, sizeof(today), "%Y%m%d", &utc);
    // A test begun at 11:59 UTC can make its recording after noon, when the zone XXX+12 has
    // reached UTC's date. Both dates are then equal, and the search for today's date below would
    // find the recorded one.
    if (recorded == today) GTEST_SKIP() << "the date changed in UTC while the test ran";
    // Today's date stands nowhere in the run made today: it became the recorded date.
    std::string here = ReadFile(dir + "/here.jsonl");
    EXPECT_EQ(here.find(today), std::string::npos);
    EXPECT_NE(here.find("," + recorded + ","), std::string::npos) << "the market status's date";
    // Beyond the two searches for dates, the two runs must have no difference at all.
    mdtools::ProgramResult same = Mdhost({"compare", dir + "/there.jsonl", dir + "/here.jsonl"});
    EXPECT_EQ(same.code, 0) << Joined(same.lines);
    mdtools::RemoveTree(dir);
}

// ---- compare on runs written by hand ---------------------------------------------------

const char* const kHeader =
    R"({"run":"mdhost replay","format":1,"recording":"d.mdrec","date":"20260105","plugin":"x","passes":2})";
// The closing record of a run. The case without it must be reported as a difference of the run
// itself, with no function.
const char* const kEnd = R"({"end":true,"steps":1,"events":3})";
// "ms" counts from midnight: 34200000 ms are 9.5 hours, which is the clock 09:30:00.000. The
// records below repeat the step and the time.
const char* const kStep =
    R"({"step":1,"ms":34200000,"clock":"09:30:00.000","files":["SJSHKHQ patched 2 rows"],"rows":2})";
// In a UDP push, field 8 is one text with the code behind its first comma. The two pushes differ
// in key, row and text, so they can be told apart when their order is changed.
const char* const kUdp1 =
    R"({"step":1,"ms":34200000,"ch":"udp","fn":620025,"key":"00700","src":"SJSHKHQ row 2","f":{"8":"0   20S,00700,1.0,","53":11}})";
const char* const kUdp2 =
    R"({"step":1,"ms":34200000,"ch":"udp","fn":620025,"key":"00005","src":"SJSHKHQ row 3","f":{"8":"0   20S,00005,2.0,","53":11}})";
const char* const kQuote1 =
    R"({"step":1,"ms":34200000,"ch":"stream","fn":112202,"key":"00700","src":"SJSHKHQ row 2","f":{"8.stock_code":"00700","8.last_price":"1.0"}})";
// Equal to kQuote1 but for the last price, 1.1 in place of 1.0, so replacing one by the other must
// give exactly one difference.
const char* const kQuote1Changed =
    R"({"step":1,"ms":34200000,"ch":"stream","fn":112202,"key":"00700","src":"SJSHKHQ row 2","f":{"8.stock_code":"00700","8.last_price":"1.1"}})";
const char* const kQuote2 =
    R"({"step":1,"ms":34200000,"ch":"stream","fn":112202,"key":"00005","src":"SJSHKHQ row 3","f":{"8.stock_code":"00005","8.last_price":"2.0"}})";
// The short form of a repeated message: "again" stands in place of the fields, which are those of
// an earlier message with the same function and key.
const char* const kQuote1Again =
    R"({"step":1,"ms":34200000,"ch":"stream","fn":112202,"key":"00700","src":"SJSHKHQ row 2","again":true})";
// Two log records that differ in nothing but their text.
const char* const kLog = R"({"step":1,"ms":34200000,"ch":"log","level":8,"text":"a"})";
const char* const kLogOther = R"({"step":1,"ms":34200000,"ch":"log","level":8,"text":"b"})";

TEST(CompareTest, RunsWrittenByHand) {
    // A changed copy of run A, with the exit code and the one difference expected. Kind, function
    // and field are empty where the runs count as equal.
    struct Case {
        const char* name;
        std::vector<const char*>
            b;  // A is always header, step, udp1, udp2, quote1, quote2, log, end
        int exit;
        const char* kind;
        const char* function;
        const char* field;
    };
    const std::vector<const char*> a = {kHeader, kStep, kUdp1, kUdp2, kQuote1, kQuote2, kLog, kEnd};
    // Order is judged by channel: swapping two UDP pushes of a step is no difference, swapping two
    // stream messages is one. A message left out of B is "only_a", one written twice in B is
    // "only_b".
    const Case cases[] = {
        {"the same", a, 0, "", "", ""},
        {"UDP pushes of a step in another order",
         {kHeader, kStep, kUdp2, kUdp1, kQuote1, kQuote2, kLog, kEnd},
         0,
         "",
         "",
         ""},
        {"stream messages in another order",
         {kHeader, kStep, kUdp1, kUdp2, kQuote2, kQuote1, kLog, kEnd},
         1,
         "order",
         "stream 112202",
         "order"},
        {"a changed field",
         {kHeader, kStep, kUdp1, kUdp2, kQuote1Changed, kQuote2, kLog, kEnd},
         1,
         "changed",
         "stream 112202",
         "8.last_price"},
        {"a push only in A",
         {kHeader, kStep, kUdp1, kQuote1, kQuote2, kLog, kEnd},
         1,
         "only_a",
         "udp 620025",
         ""},
        {"a quote only in B",
         {kHeader, kStep, kUdp1, kUdp2, kQuote1, kQuote2, kQuote2, kLog, kEnd},
         1,
         "only_b",
         "stream 112202",
         ""},
        {"another log text",
         {kHeader, kStep, kUdp1, kUdp2, kQuote1, kQuote2, kLogOther, kEnd},
         1,
         "changed",
         "log 8",
         "text"},
        {"B cut short",
         {kHeader, kStep, kUdp1, kUdp2, kQuote1, kQuote2, kLog},
         1,
         "run",
         "",
         "end"},
    };
    std::string dir = mdtools::MakeTempDir();
    // Writes the lines to a file in the test's folder and returns its path. A name used again
    // replaces the file, as b.jsonl is for each case.
    auto write = [&](const std::string& name, const std::vector<const char*>& lines) {
        std::string text;
        for (const char* line : lines) text += std::string(line) + "\n";
        WriteFile(dir + "/" + name, text);
        return dir + "/" + name;
    };
    std::string runA = write("a.jsonl", a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string runB = write("b.jsonl", c.b);
        mdtools::ProgramResult result = Mdhost({"compare", runA, runB, "--json"});
        ASSERT_EQ(result.code, c.exit) << result.err << Joined(result.lines);
        json report = json::parse(result.lines.at(0));
        // With exit code 0 there is no difference to look at, so the list must be empty and the
        // case ends here.
        if (c.exit == 0) {
            EXPECT_TRUE(report["differences"].empty()) << report.dump();
            continue;
        }
        // Exactly one: a swap must not be reported as a change of two messages, nor a missing push
        // as a shift of those after it.
        ASSERT_EQ(report["differences"].size(), 1u) << report["differences"].dump();
        const json& d = report["differences"][0];
        EXPECT_EQ(d["kind"], c.kind);
        EXPECT_EQ(d.value("function", ""), c.function);
        EXPECT_EQ(d.value("field", ""), c.field);
        // For the changed price the report must also give both values, A's first, and the place:
        // the step, its clock and the row of the source file.
        if (std::string(c.kind) == "changed" && std::string(c.field) == "8.last_price") {
            EXPECT_EQ(d["a"], "1.0");
            EXPECT_EQ(d["b"], "1.1");
            EXPECT_EQ(d["step"], 1);
            EXPECT_EQ(d["clock"], "09:30:00.000");
            EXPECT_EQ(d["source"], "SJSHKHQ row 2");
        }
    }
    // A message repeated with the same fields may be written as "again".
    std::string twice = write("twice.jsonl", {kHeader, kStep, kQuote1, kQuote1, kEnd});
    std::string again = write("again.jsonl", {kHeader, kStep, kQuote1, kQuote1Again, kEnd});
    EXPECT_EQ(Mdhost({"compare", twice, again}).code, 0);
    // Here "again" comes with no earlier message to repeat. Such a file is refused with exit code
    // 2 and its line, the third, which is something else than the 1 for runs that differ.
    std::string orphan = write("orphan.jsonl", {kHeader, kStep, kQuote1Again, kEnd});
    mdtools::ProgramResult refused = Mdhost({"compare", twice, orphan});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("line 3"), std::string::npos) << refused.err;
    mdtools::RemoveTree(dir);
}

// Exit code 1 is kept for runs that differ, so a script can rely on 2 meaning that nothing was
// compared or replayed. Each case lacks an argument, names a file that is missing or unreadable as
// a run, or gives a run where a recording is needed.
TEST(CompareTest, BadUseExitsWithTwo) {
    std::string dir = mdtools::MakeTempDir();
    WriteFile(dir + "/run.jsonl", std::string(kHeader) + "\n" + kEnd + "\n");
    WriteFile(dir + "/other.txt", "no run\n");
    const std::vector<std::vector<std::string>> cases = {
        {"compare"},
        {"compare", dir + "/run.jsonl"},
        {"compare", dir + "/run.jsonl", dir + "/missing.jsonl"},
        {"compare", dir + "/run.jsonl", dir + "/other.txt"},
        {"compare", dir + "/run.jsonl", "--plugin", "a.so", "--plugin", "b.so"},
        {"compare", dir + "/other.txt", "--plugin", "a.so"},
        {"replay", dir + "/other.txt", "--out", dir + "/out.jsonl"},
        {"replay", dir + "/run.jsonl"},
    };
    for (const std::vector<std::string>& args : cases) {
        mdtools::ProgramResult result = Mdhost(args);
        EXPECT_EQ(result.code, 2) << Joined(args) << result.err;
        // The reason has to be on standard error: an exit code alone would not tell the user what
        // to correct.
        EXPECT_FALSE(result.err.empty()) << Joined(args);
    }
    mdtools::RemoveTree(dir);
}

// ---- the HTML report in a browser ------------------------------------------------------

struct Image {
    // Both stay 0 until DecodePng has read the header of the picture.
    int width = 0, height = 0;
    // Row after row from the top, so a decoded picture has width * height * 3 bytes here.
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// PNG writes its numbers with the highest byte first. The cast to uint8_t comes before the
// widening, because char may be signed and a byte of 0xFF would otherwise fill the upper bits. The
// caller must make sure that four bytes are there.
uint32_t BigEndian(const std::string& bytes, size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing, as Chromium writes its screenshots.
bool DecodePng(const std::string& bytes, Image* image) {
    // The smallest start of a PNG is 33 bytes: 8 of signature and 25 of the IHDR chunk (length 4,
    // type 4, data 13, checksum 4). The letters PNG stand behind the first byte of the signature.
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) return false;
    std::string data;
    int channels = 0;
    // Goes from chunk to chunk: length, type, data, checksum, so 12 bytes beside the data. The 13
    // bytes of IHDR take the position from 8 to 33. Checksums are not verified.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length = BigEndian(bytes, at);
        std::string type = bytes.substr(at + 4, 4);
        // A chunk that claims more bytes than the file has ends the decoding, before its data is
        // read.
        if (at + 12 + length > bytes.size()) return false;
        if (type == "IHDR") {
            // Positions count from the start of the chunk, whose data begins at 8: width at 8,
            // height at 12, then depth at 16, colour type at 17 and interlacing at 20.
            image->width = static_cast<int>(BigEndian(bytes, at + 8));
            image->height = static_cast<int>(BigEndian(bytes, at + 12));
            int depth = uint8_t(bytes[at + 16]), colour = uint8_t(bytes[at + 17]);
            if (depth != 8 || uint8_t(bytes[at + 20]) != 0) return false;
            // Colour type 2 is RGB with three bytes a pixel, 6 is RGBA with four. Grey and palette
            // pictures give 0 and are refused.
            channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (channels == 0) return false;
        } else if (type == "IDAT") {
            // An encoder may cut the compressed data into several IDAT chunks at any byte. They
            // form one zlib stream, so they are joined before anything is unpacked.
            data.append(bytes, at + 8, length);
        }
        at += 12 + length;
    }
    // Each row is stored behind one byte that names its filter: 1100 RGBA pixels make a stride of
    // 4400 and a stored row of 4401 bytes.
    size_t stride = static_cast<size_t>(image->width) * channels;
    std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(image->height));
    // Goes in as the room available and comes back as the bytes written. Fewer than expected means
    // a picture cut short, which is refused like a zlib error.
    uLongf size = static_cast<uLongf>(raw.size());
    if (channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uLong>(data.size())) != Z_OK ||
        size != raw.size())
        return false;
    // The row above the first one counts as zeros in PNG, which is how `previous` starts.
    std::vector<uint8_t> previous(stride), row(stride);
    image->rgb.clear();
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* line = raw.data() + static_cast<size_t>(y) * (stride + 1);
        uint8_t filter = line[0];
        for (size_t x = 0; x < stride; ++x) {
            // The neighbours are bytes of the same channel, so "left" is three or four bytes back,
            // and 0 for the first pixel. They are taken from rows already restored, not from the
            // stored differences.
            int left = x >= size_t(channels) ? row[x - channels] : 0;
            int up = previous[x];
            int corner = x >= size_t(channels) ? previous[x - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    predicted = (left + up) / 2;
                    break;
                case 4: {
                    // The Paeth filter takes the neighbour nearest to left + up - corner, with
                    // ties going to left, then up. For left 10, up 20 and corner 12 the estimate
                    // is 18, the distances are 8, 2 and 6, and up is taken.
                    int p = left + up - corner, pa = abs(p - left), pb = abs(p - up),
                        pc = abs(p - corner);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
                    break;
                }
                default:
                    break;
            }
            // The stored byte is a difference modulo 256, so the cast must drop the carry: 250 +
            // 10 is 260 and becomes 4.
            row[x] = static_cast<uint8_t>(line[1 + x] + predicted);
        }
        // Copies three channels of each pixel and leaves out the alpha of an RGBA picture.
        for (int x = 0; x < image->width; ++x)
            for (int c = 0; c < 3; ++c)
                image->rgb.push_back(row[static_cast<size_t>(x) * channels + c]);
        previous = row;
    }
    return true;
}

// Pixels within a small distance of the colour (anti-aliasing changes edges only).
long CountColour(const Image& image, uint32_t colour) {
    // The colour is written 0xRRGGBB: 0xd62728 is red 214, green 39, blue 40. The differences of
    // the three channels are added up, so a pixel off by 4 in each is still counted.
    int r = colour >> 16, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    long n = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        if (abs(image.rgb[i] - r) + abs(image.rgb[i + 1] - g) + abs(image.rgb[i + 2] - b) <= 12)
            ++n;
    return n;
}

// Returns the first of the two paths that may be executed, or an empty string when there is
// neither; the caller decides whether that skips the test or fails it.
std::string FindChromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0) return path;
    return std::string();
}

TEST_F(ReplayTest, TheHtmlReportIsDrawnInABrowser) {
    std::string chromium = FindChromium();
    if (chromium.empty()) {
        // Without a browser the test is skipped on a developer's machine but fails where CI is
        // "true", so that the check cannot drop out of CI unnoticed.
        const char* ci = getenv("CI");
        ASSERT_FALSE(ci != nullptr && std::string(ci) == "true")
            << "CI installs chromium (scripts/deps.sh)";
        GTEST_SKIP() << "no chromium here (scripts/deps.sh installs it)";
    }
    std::string report = s_dir + "/report.html";
    mdtools::ProgramResult compared =
        Mdhost({"compare", s_recording, "--plugin", Bin("libmdlink.so"), "--plugin",
                Bin("faults/libmdlink_remark_mixed_up.so"), "--html", report});
    // Exit code 1 is the expected one here: the faulty build differs, and the report needs
    // differences to show.
    ASSERT_EQ(compared.code, 1) << compared.err;
    std::string html = ReadFile(report);
    // Self-contained: nothing fetched, no script.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // The first plain web address in the report must be the SVG namespace, which is a name and not
    // something a browser fetches.
    EXPECT_EQ(html.find("http://www.w3.org/2000/svg\""), html.find("http://"));
    EXPECT_EQ(html.find("https://"), std::string::npos);

    // Opens the report in a headless browser and returns what it prints. Each call has a profile
    // folder of its own under the suite's folder, so the second start does not meet the state of
    // the first and the user's own profile is left alone.
    auto browse = [&](const std::string& profile, const std::vector<std::string>& what) {
        std::vector<std::string> argv = {chromium,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + s_dir + "/" + profile,
                                         "--window-size=1100,1300"};
        // Chromium does not start as root with its sandbox on, and containers often run tests as
        // root.
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        argv.insert(argv.end(), what.begin(), what.end());
        argv.push_back("file://" + report);
        return mdtools::RunProgram(argv, 180000);
    };
    // The elements are looked for in the page as the browser has parsed it, not in the file that
    // mdhost wrote.
    mdtools::ProgramResult dom = browse("profile-dom", {"--dump-dom"});
    ASSERT_EQ(dom.code, 0) << dom.err;
    std::string text = Joined(dom.lines);
    EXPECT_NE(text.find("<svg id=\"chart\""), std::string::npos);
    // Counts the places where a text occurs by searching on from one character behind the last
    // find.
    auto count = [&](const std::string& what) {
        long n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(count("<polyline class=\"series run-a\""), 5);
    EXPECT_GE(count("<polyline class=\"series run-b\""), 5);
    EXPECT_GE(count("class=\"diff-mark\""), 1);
    EXPECT_GE(count("<tr class=\"difference\""), 1);
    EXPECT_NE(text.find("8.remark"), std::string::npos);
    EXPECT_NE(text.find("<td>stream 112202</td>"), std::string::npos);

    // The second start draws the page. The first showed that the elements exist; the pixels show
    // that they are visible.
    std::string shot = s_dir + "/report.png";
    mdtools::ProgramResult screenshot = browse("profile-shot", {"--screenshot=" + shot});
    ASSERT_EQ(screenshot.code, 0) << screenshot.err;
    Image image;
    ASSERT_TRUE(DecodePng(ReadFile(shot), &image)) << "the screenshot is no PNG of 8-bit colour";
    // The width is the one asked for with --window-size.
    EXPECT_EQ(image.width, 1100);
    EXPECT_GT(CountColour(image, 0xFFFFFF), 0);
    EXPECT_GT(CountColour(image, 0xd62728), 50) << "the verdict and the differing minutes' marks";
    // Counts how many of five line colours cover more than 20 pixels. Four are enough, so one line
    // may lie hidden under the others.
    int palette = 0;
    for (uint32_t colour : {0x1f77b4u, 0xff7f0eu, 0x2ca02cu, 0x9467bdu, 0x8c564bu})
        if (CountColour(image, colour) > 20) ++palette;
    EXPECT_GE(palette, 4) << "the chart's lines are drawn";
}

}  // namespace

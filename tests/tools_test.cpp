// The tools as a user runs them: mdsim writes and rewrites a trading day, mdhost loads the
// built plug-in and reports every call, callback and reply as JSON lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/msgbus/msgdecode.h"
#include "tests/gbk_texts.h"
#include "tests/support/test_host.h"
#include "tests/tool_files.h"
#include "tools/common/child_process.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/platform.h"

namespace {

using nlohmann::json;
using toolfiles::Bin;
using toolfiles::LocalDate;
using toolfiles::ReadFile;
using toolfiles::WriteFile;

// Each line of mdhost's JSON output is one event, and the order is kept. A line that is not JSON
// throws, which fails the test.
std::vector<json> Parse(const std::vector<std::string>& lines) {
    std::vector<json> events;
    for (const std::string& line : lines) events.push_back(json::parse(line));
    return events;
}

// The rows of item 8 of the data events of a kind and function.
std::vector<json> Rows(const std::vector<json>& events, int kind, int function) {
    // Goes through the matching messages in the order they came and collects their rows, so
    // rows[i] can be compared with the i-th code. Kind 0 is the stream path, 1 the reference files
    // and 2 the UDP pushes.
    std::vector<json> rows;
    // The events are copied on purpose. On a json that is not const, operator[] yields null for a
    // key that is absent, while on a const one that is undefined; log and call events do not have
    // all the keys asked for here.
    for (json e : events) {
        if (e["event"] != "data" || e["kind"] != kind || e["function"] != function) continue;
        json item = e["items"]["8"];
        // Item 8 is an object with rows in packed messages but a plain text in UDP pushes, which
        // give no rows here.
        if (item.is_object())
            for (json row : item["rows"]) rows.push_back(row);
    }
    return rows;
}

// Counts messages, not rows. It serves for UDP pushes and for messages whose rows do not matter to
// a test.
int CountData(const std::vector<json>& events, int kind, int function) {
    int n = 0;
    for (json e : events)
        if (e["event"] == "data" && e["kind"] == kind && e["function"] == function) ++n;
    return n;
}

// The names in the order of the pack, so a test that compares the list checks the order of the
// columns as well.
std::vector<std::string> FieldNames(json pack) {
    std::vector<std::string> names;
    for (json field : pack["fields"]) names.push_back(field["name"]);
    return names;
}

// mdhost --json --script - on a trading day written by mdsim: commands go in one by one,
// events come back as they happen.
class ToolsTest : public ::testing::Test {
  protected:
    // Prepares a small trading day and reads its tables, but starts no host; tests that need one
    // call StartHost or Boot. A skip or a failed ASSERT in SetUp keeps the test's body from
    // running.
    void SetUp() override {
        // A build without the tools (MDLINK_TOOLS=OFF) has nothing to run here.
        if (!std::filesystem::exists(Bin("mdhost")) || !std::filesystem::exists(Bin("mdsim")))
            GTEST_SKIP() << "mdhost and mdsim are not built beside " << mdtools::ExecutableDir();
        // Taken once, so the date in the file names and the one the test expects are the same
        // text.
        today = LocalDate();
        // Six securities and a fixed seed: tests rely on six codes, on tables of seven rows and on
        // this seed when they write the same day a second time.
        mdtools::ProgramResult init =
            mdtools::RunProgram({Bin("mdsim"), "init", dir.Path(), "--securities", "6", "--seed",
                                 "7", "--date", today});
        ASSERT_EQ(init.code, 0) << init.err;
        // The tables are a copy of the files as first written. They are not read again, so a test
        // that lets mdsim trade compares the new file with them.
        ASSERT_TRUE(mdtools::ReadDbfTable(dir.File("SJSHKHQ.DBF"), &hkhq));
        ASSERT_TRUE(mdtools::ReadDbfTable(dir.File("SJSSCXX.DBF"), &scxx));
        // Rows count from 1 and the first one describes the file, so the securities begin at row
        // 2: codes[i] belongs to row i + 2.
        for (int row = 2; row <= static_cast<int>(hkhq.rows.size()); ++row)
            codes.push_back(hkhq.Value(row, "HQZQDM"));
    }

    // "--script -" makes mdhost read its commands from standard input, which lets a test act
    // between them, for instance rewrite a file after the first pass.
    void StartHost(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {Bin("mdhost"),        "--json",   "--config",
                                         dir.File("host.ini"), "--script", "-"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(host.Start(argv));
    }
    // The newline is what completes a command line. Several commands in one text are separated by
    // semicolons.
    void Send(const std::string& commands) { ASSERT_TRUE(host.Write(commands + "\n")); }
    // Parses all output since the start each time. Lines are only added, so a position noted
    // earlier still marks the same event later.
    std::vector<json> Events() const { return Parse(host.Lines()); }
    // Waits until the events so far satisfy `done`.
    bool WaitEvents(const std::function<bool(const std::vector<json>&)>& done,
                    int timeoutMs = 20000) {
        // The condition is given everything printed so far, not just what is new. A condition
        // about something that happens repeatedly therefore has to count or to start from a noted
        // position.
        return host.WaitForLines(
            [&](const std::vector<std::string>& lines) { return done(Parse(lines)); }, timeoutMs);
    }
    // Waits for the n-th call event of `fn` (counting from 1) with `result`.
    bool WaitCall(const std::string& fn, int count = 1) {
        // Counts the calls of the function whatever they returned, and is content with more than
        // asked for.
        return WaitEvents([&](const std::vector<json>& events) {
            int n = 0;
            for (json e : events)
                if (e["event"] == "call" && e["fn"] == fn) ++n;
            return n >= count;
        });
    }
    // Commands that end with a call of `fn`; waits for it.
    void Run(const std::string& commands, const std::string& fn) {
        // Earlier calls of the function are counted before the commands go out; without that, a
        // second "query" would be satisfied by the event of the first. The wait ends with one new
        // call, so the commands should hold one call of this function, at their end.
        int before = 0;
        for (json e : Events())
            if (e["event"] == "call" && e["fn"] == fn) ++before;
        Send(commands);
        ASSERT_TRUE(WaitCall(fn, before + 1)) << commands << "\n" << host.Stderr();
    }
    // Drains the ticks until RealCall (or TimeCall) returns 1.
    void Drain(const std::string& which) {
        // "real" stands for RealCall; any other text is taken as the time tick.
        const std::string fn = which == "real" ? "RealCall" : "TimeCall";
        // Counts the ticks that returned 1, the result that ends a cycle. A drain repeats the call
        // until it sees one.
        auto ones = [&]() {
            int n = 0;
            for (json e : Events())
                if (e["event"] == "call" && e["fn"] == fn && e["result"] == 1) ++n;
            return n;
        };
        // Counted before the command is sent, so a drain done earlier in the test is not mistaken
        // for this one.
        int before = ones();
        Send("drain " + which);
        ASSERT_TRUE(WaitEvents([&](const std::vector<json>&) { return ones() > before; }))
            << host.Stderr();
    }
    // The usual start. Both callbacks are registered before init, because what the plug-in reports
    // while no callback is registered is dropped. After it the scan is running, and UDP pushes can
    // arrive at any moment between the events a test waits for.
    void Boot() {
        StartHost();
        Run("register 1; register 2; init; start", "StartScan");
    }
    // The table holds names in GBK while mdhost prints UTF-8, so names are converted before they
    // are compared.
    std::string Name(int row) const { return mdtools::GbkToUtf8(hkhq.Value(row, "HQZQJC")); }

    // Members are destroyed in reverse order: declared first, the folder outlives the child
    // process that works on its files.
    mdtest::TempDir dir;
    std::string today;
    mdtools::DbfTable hkhq, scxx;
    std::vector<std::string> codes;
    mdtools::ChildProcess host;
};

// ---- mdsim -----------------------------------------------------------------------------

TEST_F(ToolsTest, InitWritesACompleteTradingDay) {
    // Row 1 of each DBF file carries the date and keeps the upstream-UDP switches off.
    EXPECT_EQ(hkhq.Value(1, "HQJYLB"), today);
    EXPECT_EQ(hkhq.Value(1, "HQZJCJ"), "0");
    ASSERT_EQ(codes.size(), 6u);
    // Equal codes would collapse in the set and make it smaller than the list.
    std::set<std::string> unique(codes.begin(), codes.end());
    EXPECT_EQ(unique.size(), codes.size());
    for (int row = 2; row <= 7; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(hkhq.Value(row, "HQZQDM").size(), 5u);
        EXPECT_EQ(hkhq.Value(row, "HQZQDM").find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(hkhq.Value(row, "HQJYLB"), "S");
        // The last price has to lie within two pairs of bounds: between the columns HQZDCJ and
        // HQZGCJ, and between HQDTJG and HQZTJG. The second pair does not move when mdsim trades.
        double last = atof(hkhq.Value(row, "HQAPCJ").c_str());
        EXPECT_GT(last, 0.0);
        EXPECT_GE(atof(hkhq.Value(row, "HQZGCJ").c_str()), last);
        EXPECT_LE(last, atof(hkhq.Value(row, "HQZTJG").c_str()));
        EXPECT_GE(last, atof(hkhq.Value(row, "HQDTJG").c_str()));
        EXPECT_LE(atof(hkhq.Value(row, "HQZDCJ").c_str()), last);
        EXPECT_GT(atoll(hkhq.Value(row, "HQCJSL").c_str()), 0);
        EXPECT_FALSE(Name(row).empty());
    }
    // The second security's name has a GBK character whose trail byte is "|".
    EXPECT_NE(hkhq.Value(3, "HQZQJC").find('|'), std::string::npos);

    // The second table is built the same way: row 1 has the date, row 2 the market.
    EXPECT_EQ(scxx.Value(1, "SCJYLB"), today);
    EXPECT_EQ(scxx.Value(1, "SCSCDM"), "0");
    EXPECT_EQ(scxx.Value(2, "SCJYLB"), "S");
    EXPECT_EQ(scxx.Value(2, "SCSCDM"), "XHKG");
    EXPECT_EQ(scxx.Value(2, "SCJYHH"), "1");
    EXPECT_EQ(scxx.Value(2, "SCCSED"), "42000000000.00");

    mdtools::DbfTable zqxx;
    ASSERT_TRUE(mdtools::ReadDbfTable(dir.File("SJSZQXX.DBF"), &zqxx));
    EXPECT_EQ(zqxx.Value(1, "ZQJYLB"), today);
    ASSERT_EQ(zqxx.rows.size(), 7u);
    for (int row = 2; row <= 7; ++row) {
        // The third table lists the securities in the same order as the quotes, so row 2 has
        // codes[0] and row 7 has codes[5].
        EXPECT_EQ(zqxx.Value(row, "ZQZQDM"), codes[static_cast<size_t>(row) - 2]);
        EXPECT_EQ(zqxx.Value(row, "ZQYWKZ").size(), 4u);
    }

    // The product file: one R0401 record per security, its short name in GBK.
    std::string reff = ReadFile(dir.File("hkexreff04_" + today + ".txt"));
    std::istringstream lines(reff);
    std::string line;
    int products = 0;
    while (std::getline(lines, line)) {
        // Records of other types are passed over. The counter is both the number of products seen
        // and the index of the code expected next.
        if (line.compare(0, 6, "R0401|") != 0) continue;
        std::string expected = "R0401|" + codes[static_cast<size_t>(products)] + "|";
        EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << line;
        // Compares the GBK bytes as they stand in the two files; converting them could hide a
        // difference.
        EXPECT_NE(line.find(hkhq.Value(products + 2, "HQZQJC")), std::string::npos);
        ++products;
    }
    EXPECT_EQ(products, 6);
    for (const char* name :
         {"hkexzxjc_", "imcexchangerate_", "imcparams_", "imcsecurityparams_", "securityswitch_"}) {
        // The names that begin with "imc" and the switch file end in .xml, the remaining one in
        // .txt.
        bool xml =
            std::string(name).compare(0, 3, "imc") == 0 || std::string(name) == "securityswitch_";
        EXPECT_TRUE(std::filesystem::exists(dir.File(name + today + (xml ? ".xml" : ".txt"))))
            << name;
    }

    // host.ini points at the files; the reference ones by their date pattern.
    mdtools::IniConfig ini;
    // Read with the same INI class that the tools use. The reference files keep the placeholder
    // YYYYMMDD there, while the tables are named by their full path.
    ASSERT_TRUE(ini.LoadFile(dir.File("host.ini")));
    EXPECT_EQ(std::string(ini.GetString("LNKMD", "SJSHKHQ", "")), dir.File("SJSHKHQ.DBF"));
    EXPECT_EQ(std::string(ini.GetString("LNKMD", "reff04", "")),
              dir.File("hkexreff04_YYYYMMDD.txt"));
    EXPECT_EQ(std::string(ini.GetString("LNKMD", "securityswitch", "")),
              dir.File("securityswitch_YYYYMMDD.xml"));
    EXPECT_EQ(ini.GetInt("exchange_enable", "mdlink.dll_S_enable", 0), 1);
}

TEST_F(ToolsTest, SimulatorIsDeterministicForASeed) {
    // One day is made with the fixture's seed 7 and has to be equal, the other with seed 8 and has
    // to differ. Without the second, a simulator that ignores its seed would pass.
    mdtest::TempDir same, other;
    ASSERT_EQ(mdtools::RunProgram({Bin("mdsim"), "init", same.Path(), "--securities", "6", "--seed",
                                   "7", "--date", today})
                  .code,
              0);
    ASSERT_EQ(mdtools::RunProgram({Bin("mdsim"), "init", other.Path(), "--securities", "6",
                                   "--seed", "8", "--date", today})
                  .code,
              0);
    EXPECT_EQ(ReadFile(dir.File("SJSHKHQ.DBF")), ReadFile(same.File("SJSHKHQ.DBF")));
    EXPECT_EQ(ReadFile(dir.File("hkexreff04_" + today + ".txt")),
              ReadFile(same.File("hkexreff04_" + today + ".txt")));
    EXPECT_NE(ReadFile(dir.File("SJSHKHQ.DBF")), ReadFile(other.File("SJSHKHQ.DBF")));

    // The same run on the same day gives the same files, edited in place.
    size_t size = ReadFile(dir.File("SJSHKHQ.DBF")).size();
    // The same run is done in both folders, so that they can be compared with each other
    // afterwards. With --fast the three seconds need not be waited for, yet each still gives its
    // report line.
    for (const mdtest::TempDir* d : {&dir, &same}) {
        mdtools::ProgramResult run =
            mdtools::RunProgram({Bin("mdsim"), "run", d->Path(), "--seconds", "3", "--rate", "10",
                                 "--seed", "5", "--fast"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.lines.size(), 3u);  // one report a second
    }
    for (const char* file : {"SJSHKHQ.DBF", "SJSSCXX.DBF", "SJSZQXX.DBF"})
        EXPECT_EQ(ReadFile(dir.File(file)), ReadFile(same.File(file))) << file;
    // Rows are overwritten where they stand: had they been appended, the file would have grown.
    EXPECT_EQ(ReadFile(dir.File("SJSHKHQ.DBF")).size(), size);

    // Only the moving columns moved.
    mdtools::DbfTable after;
    ASSERT_TRUE(mdtools::ReadDbfTable(dir.File("SJSHKHQ.DBF"), &after));
    int moved = 0;
    // Codes, names, the previous close, the row's marks and the upper limit must be the same as
    // before the run, in the first row too.
    for (int row = 1; row <= 7; ++row) {
        for (const char* column : {"HQZQDM", "HQZQJC", "HQZRSP", "HQJYLB", "HQJYKZ", "HQZTJG"})
            EXPECT_EQ(after.Value(row, column), hkhq.Value(row, column)) << row << column;
        // The traded volume is the sign that a row was written. At three seconds of ten updates
        // some row must have moved, but which one is left to the seed.
        if (after.Value(row, "HQCJSL") != hkhq.Value(row, "HQCJSL")) ++moved;
        if (row == 1) continue;
        double last = atof(after.Value(row, "HQAPCJ").c_str());
        EXPECT_LE(last, atof(after.Value(row, "HQZTJG").c_str()));
        EXPECT_GE(last, atof(after.Value(row, "HQDTJG").c_str()));
        // The first buy price has to stay strictly below the first sell price.
        EXPECT_LT(atof(after.Value(row, "HQBJW1").c_str()),
                  atof(after.Value(row, "HQSJW1").c_str()));
    }
    EXPECT_GT(moved, 0);
}

// A run started while rows were cut off the quote file writes them again once they are back,
// as it writes every other row of the day.
TEST_F(ToolsTest, SimulatorWritesRowsPutBackIntoTheFile) {
    mdtools::DbfFile file(dir.File("SJSHKHQ.DBF"));
    // The count includes the first row, so it is 7. Cutting two leaves 5 rows, and the codes to
    // wait for are those of rows 6 and 7.
    int count = static_cast<int>(hkhq.rows.size());
    ASSERT_TRUE(file.ok());
    // The rows are kept in memory before the file is cut, so that the same rows can be put back
    // later.
    std::vector<mdtools::DbfRow> cut(hkhq.rows.end() - 2, hkhq.rows.end());
    ASSERT_TRUE(file.Shrink(count - 2));
    const std::string lastTwo[] = {hkhq.Value(count - 1, "HQZQDM"), hkhq.Value(count, "HQZQDM")};
    // True when some line reads "update", a number and then this code. A line with fewer than
    // three words does not match, which leaves other reports of mdsim out.
    auto writes = [&](const std::vector<std::string>& lines, const std::string& code) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            std::istringstream words(line);
            std::string update, ns, written;
            return words >> update >> ns >> written && update == "update" && written == code;
        });
    };
    mdtools::ChildProcess sim;
    // Started without --seconds, so it goes on until it is interrupted below. At 200 updates a
    // second each of the few rows comes up quickly.
    ASSERT_TRUE(sim.Start(
        {Bin("mdsim"), "run", dir.Path(), "--rate", "200", "--seed", "3", "--report-updates"}));
    // Waiting for a first update matters: it shows that mdsim opened the file while it was short.
    // Rows put back sooner might be there from its start, and the test would prove nothing.
    ASSERT_TRUE(sim.WaitForLines([&](const std::vector<std::string>& lines) {
        return writes(lines, codes.front());
    })) << sim.Stderr();
    ASSERT_TRUE(file.AppendRows(cut));
    // Both codes have to be seen, in either order. They were not in the file when the run began,
    // so any update of them comes after the rows were put back.
    EXPECT_TRUE(sim.WaitForLines([&](const std::vector<std::string>& lines) {
        return writes(lines, lastTwo[0]) && writes(lines, lastTwo[1]);
    })) << "the rows put back were not written";
    // An interrupt is the regular way to end such a run, hence exit code 0.
    sim.Interrupt();
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
}

// ---- mdhost's configuration file ----------------------------------------------------------

// `path` made `length` characters long with leading slashes, then `tail` appended.
std::string PaddedPath(const std::string& path, size_t length, const std::string& tail) {
    // Slashes in front do not change which file an absolute path names. The length must not be
    // below that of the path, since the subtraction is unsigned: a path of 40 characters made 1023
    // long gets 983 slashes.
    return std::string(length - path.size(), '/') + path + tail;
}

// host.ini with every value of section LNKMD made `length` characters long: leading slashes,
// the path, then `tail`; SJSZQXX.DBF's path is `zqxx` when given. Also a long comment line
// and a long inline comment.
std::string LongLinedIni(const std::string& good, size_t length, const std::string& tail,
                         const std::string& zqxx = "") {
    // A comment longer than the values, so reading must cope with long lines that mean nothing as
    // well.
    std::string ini = "; " + std::string(3000, '-') + "\n";
    std::istringstream original(good);
    std::string line, section;
    while (std::getline(original, line)) {
        size_t equals = line.find('=');
        // Keeps the header of the section the loop is in; lines of other sections keep their
        // values.
        if (line.compare(0, 1, "[") == 0) section = line;
        if (section == "[LNKMD]" && equals != std::string::npos) {
            std::string key = line.substr(0, equals);
            std::string path = key == "SJSZQXX" && !zqxx.empty() ? zqxx : line.substr(equals + 1);
            // The tail is part of the wanted length: for 1100 with a tail of 77 the path itself is
            // padded to 1023.
            line = key + "=" + PaddedPath(path, length - tail.size(), tail);
        }
        if (line.compare(0, 13, "enable_quick=") == 0) line += " ; " + std::string(500, 'c');
        ini += line + "\n";
    }
    return ini;
}

TEST_F(ToolsTest, LongConfigurationLinesReachThePluginCutAt1023) {
    // The plug-in keeps 1023 characters of a path. Every path is 1100 long and names the
    // real file in its first 1023 only: one character more or less names no file, and a
    // source the plug-in cannot find stops every stream.
    const std::string tail(77, 'x');
    // The good file is the starting point, so the long one has all its sections and keys and
    // differs only in the length of its lines.
    const std::string good = ReadFile(dir.File("host.ini"));
    const std::string text = LongLinedIni(good, 1100, tail);
    // Makes sure that the file really has the line the test is about, with the cut exactly between
    // path and tail; otherwise the results below would say nothing about the limit.
    ASSERT_NE(text.find("SJSHKHQ=" + PaddedPath(dir.File("SJSHKHQ.DBF"), 1023, tail) + "\n"),
              std::string::npos);
    const std::string ini = dir.Write("long.ini", text);
    // With -e the commands are given at once and the program ends after them, so the whole output
    // can be judged at the end.
    mdtools::ProgramResult r =
        mdtools::RunProgram({Bin("mdhost"), "--json", "--config", ini, "-e",
                             "register 1; register 2; init; drain real; drain time; release"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<json> events = Parse(r.lines);
    EXPECT_EQ(Rows(events, 0, 112202).size(), codes.size());
    // A security's status is a message of its own, so messages are counted here and not rows.
    EXPECT_EQ(CountData(events, 0, 112230), static_cast<int>(codes.size()));
    EXPECT_EQ(Rows(events, 1, 112211).size(), codes.size());  // the products, by their pattern
    EXPECT_EQ(Rows(events, 1, 112213).size(), 1u);            // the rate, by its pattern

    // A path whose first 1023 characters name a missing file is reported by those.
    const std::string kept = PaddedPath(dir.File("nowhere/SJSZQXX.DBF"), 1023, "");
    // All sources are padded as before; just SJSZQXX.DBF points into a folder that does not exist.
    const std::string missing =
        dir.Write("missing.ini", LongLinedIni(good, 1100, tail, dir.File("nowhere/SJSZQXX.DBF")));
    // Only callback 2, the one for messages, is registered: the log is all that matters here.
    r = mdtools::RunProgram(
        {Bin("mdhost"), "--json", "--config", missing, "-e", "register 2; init; release"});
    ASSERT_EQ(r.code, 0) << r.err;
    int reported = 0;
    for (json e : Parse(r.lines)) {
        if (e["event"] != "log") continue;
        std::string text = e["text"];
        if (text.find("SJSZQXX.DBF") == std::string::npos) continue;
        // The words on both sides of the path pin its length: a character more or less than 1023
        // would stand between them.
        EXPECT_NE(text.find("文件：" + kept + "不存在"), std::string::npos) << text;
        ++reported;
    }
    // The missing file is reported once, not once for each check.
    EXPECT_EQ(reported, 1);
}

TEST_F(ToolsTest, ABadConfigurationIsRefusedByItsLine) {
    const std::string good = ReadFile(dir.File("host.ini"));
    const std::string longComment = "; " + std::string(2000, '-') + "\n";
    // The line is the one mdhost has to name, counted from 1.
    const struct {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"a line without separator", "[LNKMD]\nSJSHKHQ\n", 2},
        {"an unclosed section", "[miscconfig\nenable_quick=0\n", 1},
        {"after a long comment", longComment + longComment + "[s]\nbroken\n", 4},
        {"after the whole good file", good + "broken\n",
         static_cast<int>(std::count(good.begin(), good.end(), '\n')) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file name for each case, so the path in the expected message stays the same
        // too.
        const std::string path = dir.Write("bad.ini", c.text);
        mdtools::ProgramResult r =
            mdtools::RunProgram({Bin("mdhost"), "--json", "--config", path, "-e", "property"});
        // The command "property" would work without any configuration. That nothing is printed
        // shows that the file is checked before the first command runs.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.lines.empty());
        EXPECT_NE(r.err.find("the configuration " + path + " is no valid INI file: line " +
                             std::to_string(c.line) + ": "),
                  std::string::npos)
            << r.err;
    }
}

// ---- what a newcomer sees first ----------------------------------------------------------

TEST_F(ToolsTest, ReadableDrainIsOneLineJsonEveryCall) {
    // The same script both ways: as JSON every call, readably one line a drain that counts
    // them.
    const std::string script = "register 1; register 2; init; drain real; drain time 2; release";
    // This local variable hides the type alias of the same name, so the type is written as
    // nlohmann::json in the loop below.
    mdtools::ProgramResult json = mdtools::RunProgram(
        {Bin("mdhost"), "--json", "--config", dir.File("host.ini"), "-e", script});
    ASSERT_EQ(json.code, 0) << json.err;
    // For each function the number of calls by result, and beside it the number of all its calls.
    std::map<std::string, std::map<int, int>> results;
    std::map<std::string, int> calls;
    for (const nlohmann::json& e : Parse(json.lines)) {
        if (e["event"] != "call" || (e["fn"] != "RealCall" && e["fn"] != "TimeCall")) continue;
        ++results[e["fn"]][e["result"].get<int>()];
        ++calls[e["fn"]];
    }
    ASSERT_EQ(results["RealCall"][1], 1);  // the drain ended at the first 1
    EXPECT_EQ(calls["TimeCall"], 2);       // at most MAX calls
    // Builds the line a drain should print from the counts of the JSON run. Six calls with 0 and
    // one with 1 give "RealCall x7: 0 x6, 1 x1"; the map sorts the results in rising order.
    auto line = [&](const std::string& fn) {
        std::string text = fn + " x" + std::to_string(calls[fn]) + ":";
        const char* separator = " ";
        for (const auto& r : results[fn]) {
            text += separator + std::to_string(r.first) + " x" + std::to_string(r.second);
            separator = ", ";
        }
        return text;
    };

    // The first case takes its expected lines from the JSON run, which works because the day's
    // files have not changed since. The second is stopped by its limit of one call before a 1 was
    // returned.
    const struct {
        std::string script;
        std::vector<std::string> drains;
    } cases[] = {
        {script, {line("RealCall"), line("TimeCall")}},
        {"register 1; register 2; init; drain real 1; release", {"RealCall x1: 0 x1"}},
        {"register 2; drain real", {"RealCall x1: 1 x1"}},  // not initialised: nothing to do
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        mdtools::ProgramResult human =
            mdtools::RunProgram({Bin("mdhost"), "--config", dir.File("host.ini"), "-e", c.script});
        ASSERT_EQ(human.code, 0) << human.err;
        std::vector<std::string> drains;
        for (const std::string& text : human.lines) {
            // Neither tick may appear as a line of its own, which would flood the readable output;
            // the summed lines begin with the name and " x".
            EXPECT_NE(text.compare(0, 10, "RealCall()"), 0) << text;
            EXPECT_NE(text.compare(0, 10, "TimeCall(0"), 0) << text;
            if (text.compare(0, 8, "RealCall") == 0 || text.compare(0, 8, "TimeCall") == 0)
                drains.push_back(text);
        }
        EXPECT_EQ(drains, c.drains);
    }
}

TEST_F(ToolsTest, SimulatorSaysWhenItsDayIsNotToday) {
    mdtest::TempDir other;
    // An old day is allowed, so the exit code is 0, but mdsim warns on standard error that such
    // files are not published.
    mdtools::ProgramResult past =
        mdtools::RunProgram({Bin("mdsim"), "init", other.Path(), "--date", "20240105"});
    EXPECT_EQ(past.code, 0) << past.err;
    EXPECT_NE(past.err.find("the plug-in publishes only files of the local date (today " + today +
                            "); it reports these of 20240105"),
              std::string::npos)
        << past.err;
    // With today's date there is nothing to warn of, whether the date is given or left to the
    // default.
    mdtools::ProgramResult now =
        mdtools::RunProgram({Bin("mdsim"), "init", other.Path(), "--date", today});
    EXPECT_EQ(now.code, 0) << now.err;
    EXPECT_EQ(now.err, "");
    now = mdtools::RunProgram({Bin("mdsim"), "init", other.Path()});
    EXPECT_EQ(now.code, 0) << now.err;
    EXPECT_EQ(now.err, "");
}

// ---- mdhost without the plug-in's data paths ---------------------------------------------

TEST_F(ToolsTest, PropertyRecordIsComplete) {
    // Runs without a configuration: the record describes the plug-in and needs no files.
    mdtools::ProgramResult r = mdtools::RunProgram({Bin("mdhost"), "--json", "-e", "property"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<json> events = Parse(r.lines);
    ASSERT_EQ(events.size(), 2u);
    // Comparing parsed values ignores the order of the keys, so the raw text is compared as well
    // at the end of the test.
    EXPECT_EQ(events[0], json::parse(R"({"event":"call","fn":"GetNewProperty","result":0})"));
    json expected = json::parse(R"({"event":"property","result":0,"name":"深港通",
        "file":"mdlink.dll","version":"8.0.8.34","exchange":"S","functions":",389,392,",
        "section":"LNKMD","table":[
        {"key":"reff04","description":"港股产品","pattern":"hkexreff04_YYYYMMDD.txt"},
        {"key":"zxjc","description":"最小价差","pattern":"hkexzxjc_YYYYMMDD.txt"},
        {"key":"rate","description":"市场汇率","pattern":"imcexchangerate_YYYYMMDD.xml"},
        {"key":"imcparams","description":"市场状态","pattern":"imcparams_YYYYMMDD.xml"},
        {"key":"imcsecurityparams","description":"互联标的",
         "pattern":"imcsecurityparams_YYYYMMDD.xml"},
        {"key":"securityswitch","description":"业务开关","pattern":"securityswitch_YYYYMMDD.xml"},
        {"key":"SJSHKHQ","description":"港股实时行情","pattern":"SJSHKHQ.DBF"},
        {"key":"SJSSCXX","description":"市场实时状态","pattern":"SJSSCXX.DBF"},
        {"key":"SJSZQXX","description":"证券实时状态","pattern":"SJSZQXX.DBF"}]})");
    EXPECT_EQ(events[1], expected);
    // The keys come in the documented order.
    EXPECT_EQ(r.lines[0], R"({"event":"call","fn":"GetNewProperty","result":0})");
    // 38 is the length of the text compared, which reaches up to the colon behind "name".
    EXPECT_EQ(r.lines[1].compare(0, 38, R"({"event":"property","result":0,"name":)"), 0);
}

TEST_F(ToolsTest, ScriptCallsNothingUnasked) {
    // No registration before init: the plug-in's messages are dropped, and mdhost adds no
    // call of its own.
    mdtools::ProgramResult r =
        mdtools::RunProgram({Bin("mdhost"), "--json", "--config", dir.File("host.ini"), "-e",
                             "init null; init; release"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<json> events = Parse(r.lines);
    ASSERT_EQ(events.size(), 3u) << r.lines.size();
    // Results that are numbers and the result of a function that returns nothing are told apart:
    // init without a configuration gives -1, release gives null.
    EXPECT_EQ(events[0], json::parse(R"({"event":"call","fn":"InitHQScan","result":-1})"));
    EXPECT_EQ(events[1]["fn"], "InitHQScan");
    EXPECT_EQ(events[2], json::parse(R"({"event":"call","fn":"ReleaseHQScan","result":null})"));

    // Registered first, the same null init reports its message.
    r = mdtools::RunProgram({Bin("mdhost"), "--json", "-e", "register 2; init null; register 3"});
    ASSERT_EQ(r.code, 0) << r.err;
    events = Parse(r.lines);
    // Four events: the registration, the message, the failed init and the refused registration.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(
        events[1],
        json::parse(R"({"event":"log","level":16,"text":"mdlink.dll...参数为空!","third":3})"));
    // Number 3 is no callback, so the plug-in answers -1. The program still ends with 0: a result
    // of the plug-in is something to report, not a failure of mdhost.
    EXPECT_EQ(events[3], json::parse(R"({"event":"call","fn":"CallbackRegister","result":-1})"));
}

TEST_F(ToolsTest, BadInputGivesAMessageAndAFailingExitCode) {
    const std::string ini = dir.File("host.ini");
    // Unknown commands, arguments that are no numbers or out of range, files and plug-ins that
    // cannot be opened, and options that are missing. Each has to end with a message instead of a
    // default silently taken.
    const std::vector<std::vector<std::string>> cases = {
        {Bin("mdhost"), "--json", "-e", "bogus"},
        {Bin("mdhost"), "--json", "-e", "real many"},
        {Bin("mdhost"), "--json", "-e", "drain sideways"},
        {Bin("mdhost"), "--json", "-e", "query"},
        {Bin("mdhost"), "--json", "-e", "init"},  // init without --config
        {Bin("mdhost"), "--json", "--config", ini, "-e", "loop -1"},
        {Bin("mdhost"), "--json", "--config", dir.File("missing.ini")},
        {Bin("mdhost"), "--json", "--config", ini, "--udp", "nowhere"},
        {Bin("mdhost"), "--json", "--config", ini, "--plugin", dir.File("none.so"), "-e", "init"},
        {Bin("mdhost"), "--json", "--no-such-option"},
        {Bin("mdhost"), "--json"},  // the host loop needs a configuration
        {Bin("mdsim")},
        {Bin("mdsim"), "init"},
        {Bin("mdsim"), "init", dir.File("x"), "--date", "2024-01-05"},
        {Bin("mdsim"), "init", dir.File("x"), "--securities", "0"},
        {Bin("mdsim"), "run", dir.File("empty")},
    };
    for (const std::vector<std::string>& argv : cases) {
        std::string shown;
        // The program's own path is left out, as it is long and the same in most cases.
        for (size_t i = 1; i < argv.size(); ++i) shown += argv[i] + " ";
        SCOPED_TRACE(shown);
        mdtools::ProgramResult r = mdtools::RunProgram(argv);
        EXPECT_NE(r.code, 0);
        // Shells report death by a signal as 128 plus its number, so a code below that is one the
        // program chose itself.
        EXPECT_LT(r.code, 128) << "no crash";
        EXPECT_FALSE(r.err.empty());
        if (argv[0] == Bin("mdhost")) {
            // Messages belong on standard error; a reader of the JSON lines must not find other
            // text between them.
            EXPECT_TRUE(r.lines.empty()) << "nothing but events";
        }
    }
    // A bad line in a script read from standard input ends the run with an error.
    StartHost();
    // A good command goes first. Its two events, the call and the property record, have to be in
    // the output although the run then ends with an error.
    Send("property");
    Send("frobnicate 3");
    // The input is still open at this point, so the program ends by itself because of the bad line
    // and not because there is nothing more to read.
    EXPECT_EQ(host.Wait(), 2);
    EXPECT_NE(host.Stderr().find("frobnicate"), std::string::npos);
    EXPECT_EQ(Events().size(), 2u);
}

TEST(ToolsHelp, BothProgramsExplainThemselves) {
    // These tests do not use the fixture, which would write a trading day first, so they look for
    // the programs themselves.
    if (!std::filesystem::exists(Bin("mdhost")) || !std::filesystem::exists(Bin("mdsim")))
        GTEST_SKIP() << "mdhost and mdsim are not built beside " << mdtools::ExecutableDir();
    mdtools::ProgramResult host = mdtools::RunProgram({Bin("mdhost"), "--help"});
    EXPECT_EQ(host.code, 0);
    std::string text;
    for (const std::string& line : host.lines) text += line + "\n";
    // Searches for the words a user needs, not for whole sentences, so the wording of the help can
    // change without breaking the test.
    for (const char* word : {"--config", "--plugin", "--json", "--udp", "--seconds", "--interval",
                             "--max-calls", "--script", "--watch", "drain real|time", "query"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    mdtools::ProgramResult sim = mdtools::RunProgram({Bin("mdsim"), "--help"});
    EXPECT_EQ(sim.code, 0);
    text.clear();
    for (const std::string& line : sim.lines) text += line + "\n";
    for (const char* word : {"init", "run"}) EXPECT_NE(text.find(word), std::string::npos);
    // The options of "run" are explained by the help of that command.
    sim = mdtools::RunProgram({Bin("mdsim"), "run", "--help"});
    text.clear();
    for (const std::string& line : sim.lines) text += line + "\n";
    for (const char* word : {"--rate", "--seconds", "--seed"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

// Every program names the one version: the one the plug-in reports through GetNewProperty.
TEST(ToolsHelp, EveryProgramPrintsTheVersionThePluginReports) {
    // Only mdhost is required here, as it gives the version to compare with; the loop skips a
    // program that was not built.
    if (!std::filesystem::exists(Bin("mdhost")))
        GTEST_SKIP() << "mdhost is not built beside " << mdtools::ExecutableDir();
    mdtools::ProgramResult property =
        mdtools::RunProgram({Bin("mdhost"), "--json", "-e", "property"});
    ASSERT_EQ(property.code, 0) << property.err;
    std::string version;
    // The version comes with the property event, which follows the event of the call, so the lines
    // are searched and not taken by position.
    for (const std::string& line : property.lines) {
        json event = json::parse(line);
        if (event.value("event", "") == "property") version = event.value("version", "");
    }
    ASSERT_FALSE(version.empty()) << "no property event";
    for (const char* program : {"mdhost", "mdsim", "mdsoak"}) {
        if (!std::filesystem::exists(Bin(program))) continue;  // mdsoak: POSIX only
        mdtools::ProgramResult r = mdtools::RunProgram({Bin(program), "--version"});
        EXPECT_EQ(r.code, 0) << program;
        ASSERT_EQ(r.lines.size(), 1u) << program;
        // The whole line is compared: the name, a blank and the version, with nothing else
        // printed.
        EXPECT_EQ(r.lines[0], std::string(program) + " " + version);
    }
}

TEST_F(ToolsTest, ReadableOutputAndLiveTable) {
    mdtools::ProgramResult r =
        mdtools::RunProgram({Bin("mdhost"), "-e", "register 2; init null; special 7"});
    ASSERT_EQ(r.code, 0) << r.err;
    // An ASSERT, since the lines are read by their index next.
    ASSERT_EQ(r.lines.size(), 5u);
    EXPECT_EQ(r.lines[1], "CallbackRegister(2, message callback) = 0");
    // The message comes before the call that caused it: it is reported from within InitHQScan, and
    // the line of the call needs its result.
    EXPECT_EQ(r.lines[2], "log 16  mdlink.dll...参数为空!");
    EXPECT_EQ(r.lines[3], "InitHQScan(\"\", 0, 0, NULL) = -1");
    EXPECT_EQ(r.lines[4], "SpecialDeal(7) = 0");

    // The live table is redrawn in place and the host loop still stops cleanly.
    r = mdtools::RunProgram(
        {Bin("mdhost"), "--watch", "--config", dir.File("host.ini"), "--seconds", "0.3"});
    // The loop ends after 0.3 seconds by itself, with the table having been drawn in the meantime.
    ASSERT_EQ(r.code, 0) << r.err;
    std::string screen;
    for (const std::string& line : r.lines) screen += line + "\n";
    // The escape codes for moving to the top left corner and for clearing the screen: this is what
    // makes the table stay in place.
    EXPECT_NE(screen.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_NE(screen.find("quota:"), std::string::npos);
    EXPECT_NE(screen.find("summary after"), std::string::npos);
}

TEST_F(ToolsTest, ExplainEndsALogLineWithTheGuidesMeaning) {
    // The meanings as docs/messages.md gives them; a text with values matches its pieces.
    mdtools::ProgramResult r = mdtools::RunProgram(
        {Bin("mdhost"), "--explain", "-e", "register 2; init null; release; special 1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The odd lines checked here are those of the messages; with --explain a message stays on one
    // line, followed by its meaning and, after the arrow, what to do.
    ASSERT_EQ(r.lines.size(), 7u);
    EXPECT_EQ(r.lines[2],
              "log 16  mdlink.dll...参数为空!  = The host passed no configuration; nothing was "
              "prepared. → Fix the host: it must hand InitHQScan its configuration object.");
    EXPECT_EQ(r.lines[4],
              "log  2  mdlink.dll...释放资源退出完闭!  = Everything the plug-in held is released. "
              "→ Nothing.");
    EXPECT_EQ(r.lines[6], "SpecialDeal(1) = 0");

    // JSON output is read by programs and has its fixed fields, so the combination is refused with
    // exit code 2 instead of ignoring one option.
    r = mdtools::RunProgram({Bin("mdhost"), "--explain", "--json", "-e", "property"});
    EXPECT_EQ(r.code, 2) << "--explain is for the readable output only";
}

TEST_F(ToolsTest, ExplainLooksUpLinesCopiedFromAHostLog) {
    // A GBK line with a time stamp and a level, a UTF-8 line without the prefix: each gets
    // its row of the guide, without a plug-in (none is named, none is loaded).
    const std::string gbk = mdtools::Utf8ToGbk(
        "2026-12-25 09:15:02 [8] mdlink.dll...[CDealSgt::GetLastPriceFromHKhq] "
        "SJSHKHQ.dbf初始化失败，请检查!");
    // Both lines are given as arguments in one call, one in GBK and one in UTF-8, so the encoding
    // has to be found for each by itself.
    mdtools::ProgramResult r =
        mdtools::RunProgram({Bin("mdhost"), "explain", gbk,
                             "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件RootElement为空!"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    for (const std::string& line : r.lines) out += line + "\n";
    EXPECT_NE(out.find("2026-12-25 09:15:02 [8] mdlink.dll...[CDealSgt::GetLastPriceFromHKhq] "
                       "SJSHKHQ.dbf初始化失败，请检查!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  level     8 (an error: a step failed or was refused)\n"),
              std::string::npos)
        << out;
    // For a known message the answer names the key of the configuration to look at.
    EXPECT_NE(out.find("  to do     Check the \"SJSHKHQ\" key in section LNKMD"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  meaning   The security-switch file has no root element: it holds the XML "
                       "declaration and nothing else"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("plug-in "), std::string::npos) << "no plug-in is loaded";

    // A line that is not the plug-in's: said so, exit code 1; standard input, line by line.
    r = mdtools::RunProgram(
        {"/bin/sh", "-c",
         "printf 'x\\nmdlink.dll...释放资源退出完闭!\\n' | " + Bin("mdhost") + " explain"});
    // One unknown line is enough for exit code 1, though the second line is known and explained.
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.lines.size(), 4u);
    // The line itself is repeated before its explanation, so answers can be matched to lines when
    // many are piped in.
    EXPECT_EQ(r.lines[0], "x");
    EXPECT_EQ(r.lines[1], "  not a message of the plug-in (docs/messages.md lists them all)");
    EXPECT_EQ(r.lines[3], "mdlink.dll...释放资源退出完闭!");
}

TEST_F(ToolsTest, AChinesePathReadsAsWrittenInTheLogUnderAUtf8Locale) {
    // mdhost takes the locale from the environment, as a host does; the plug-in logs the
    // path (UTF-8 under this locale) in GBK, and mdhost shows the GBK text as UTF-8 again.
    mdtest::TempDir top;
    // The folder does not exist yet; mdsim init creates it under the temporary one.
    const std::string day = top.Path() + "/深港通行情";
    ASSERT_EQ(0, mdtools::RunProgram({Bin("mdsim"), "init", day}).code);
    // The table is removed so that the plug-in has to report its path: the message about a missing
    // file is how the path gets into the log.
    std::filesystem::remove(day + "/SJSSCXX.DBF");
    mdtools::ProgramResult r =
        mdtools::RunProgram({"/bin/sh", "-c",
                             "LC_ALL=C.UTF-8 " + Bin("mdhost") + " --json --config '" + day +
                                 "/host.ini' -e 'register 2; init; release'"});
    ASSERT_EQ(r.code, 0) << r.err;
    bool shown = false;
    for (const std::string& line : r.lines)
        shown = shown || line.find("市场实时状态(sjsscxx.dbf)文件：" + day +
                                   "/SJSSCXX.DBF不存在,请检查!") != std::string::npos;
    EXPECT_TRUE(shown) << "the path is not shown as written";
}

TEST_F(ToolsTest, CleanStopAfterAScript) {
    Boot();
    // Ends with the release, whose event is waited for, so all calls are in the output before the
    // input is closed.
    Run("stop; release", "ReleaseHQScan");
    // Closing the input is the end of the script; without it mdhost would go on waiting for
    // commands and Wait would not return.
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0) << host.Stderr();
    std::vector<json> events = Events();
    std::vector<std::string> calls;
    for (json e : events)
        if (e["event"] == "call") calls.push_back(e["fn"]);
    // The full list, so a call added by mdhost on its own would fail the test as well as one left
    // out.
    EXPECT_EQ(calls, (std::vector<std::string>{"CallbackRegister", "CallbackRegister", "InitHQScan",
                                               "StartScan", "StopScan", "ReleaseHQScan"}));
    EXPECT_EQ(events.back(), json::parse(R"({"event":"call","fn":"ReleaseHQScan","result":null})"));
    bool released = false;
    // The message of level 2 shows that the plug-in really went through its release.
    for (json e : events)
        if (e["event"] == "log" && e["level"] == 2 && e["text"] == "mdlink.dll...释放资源退出完闭!")
            released = true;
    EXPECT_TRUE(released);
}

TEST_F(ToolsTest, CtrlCStopsTheHostLoopCleanly) {
    // No --script this time: given just a configuration, mdhost runs its own loop, making the
    // calls itself.
    ASSERT_TRUE(host.Start({Bin("mdhost"), "--json", "--config", dir.File("host.ini")}));
    // A first time tick shows that the loop is running. An interrupt sent earlier might meet the
    // program before it had anything to stop.
    ASSERT_TRUE(WaitCall("TimeCall")) << host.Stderr();
    host.Interrupt();
    EXPECT_EQ(host.Wait(), 0) << host.Stderr();
    std::vector<json> events = Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back()["event"], "summary");
    std::vector<json> calls;
    for (json e : events)
        if (e["event"] == "call") calls.push_back(e);
    // The last two calls are read by position, so there must be at least two.
    ASSERT_GE(calls.size(), 2u);
    // The order matters: the scan is stopped first and the plug-in released after it.
    EXPECT_EQ(calls[calls.size() - 2],
              json::parse(R"({"event":"call","fn":"StopScan","result":null})"));
    EXPECT_EQ(calls.back(), json::parse(R"({"event":"call","fn":"ReleaseHQScan","result":null})"));
    // The summary counts what was reported.
    json summary = events.back();
    // Counts the same things in the events, to hold the summary against what was actually printed.
    int real = 0, logs8 = 0;
    for (json e : events) {
        if (e["event"] == "call" && e["fn"] == "RealCall") ++real;
        if (e["event"] == "log" && e["level"] == 8) ++logs8;
    }
    EXPECT_EQ(summary["calls"]["RealCall"], real);
    EXPECT_EQ(summary["calls"]["StartScan"], 1);
    // A level without messages may be absent from the summary; the pointer form of value() then
    // gives 0, which is what the count is in that case.
    EXPECT_EQ(summary.value("/logs/8"_json_pointer, 0), logs8);
    // The loop was interrupted after a tick had been seen, so at least one has to be counted.
    EXPECT_GE(summary["ticks"].get<int>(), 1);
}

// ---- mdhost on the plug-in's streams, reference files and queries ------------------------

TEST_F(ToolsTest, FirstPassOfEveryStreamAndReferenceMessage) {
    // The scan thread starts working on the UDP path with this, in parallel to the drains below.
    Boot();
    Drain("real");
    Drain("time");
    const int n = static_cast<int>(codes.size());
    // The UDP path's first pass: one push per quote row and one for the quota row.
    ASSERT_TRUE(WaitEvents([&](const std::vector<json>& e) {
        // Pushes come from the scan thread and are not bound to the drains, so they are waited
        // for: six rows and the quota make seven. More is accepted, as the wait looks at all
        // output.
        return CountData(e, 2, 620025) >= n + 1;
    })) << host.Stderr();
    std::vector<json> events = Events();

    // Stream path: quotes and price limits of every row, every security status, the quota.
    std::vector<json> quotes = Rows(events, 0, 112202);
    // The size is checked with ASSERT before rows are read by index.
    ASSERT_EQ(quotes.size(), codes.size());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // Quote i comes from row i + 2 of the table, as the first row describes the file. Prices
        // are compared as text: they must be passed on as written, with all their digits.
        json q = quotes[static_cast<size_t>(i)];
        EXPECT_EQ(q["exchange_type"], "S");
        EXPECT_EQ(q["stock_code"], codes[static_cast<size_t>(i)]);
        EXPECT_EQ(q["last_price"], hkhq.Value(i + 2, "HQAPCJ"));
        EXPECT_EQ(q["close_price"], hkhq.Value(i + 2, "HQZRSP"));
        EXPECT_EQ(q["business_amount"], hkhq.Value(i + 2, "HQCJSL"));
        // The stream quote carries the field but leaves it empty.
        EXPECT_EQ(q["open_price"], "");
    }
    std::vector<json> limits = Rows(events, 0, 112211);
    ASSERT_EQ(limits.size(), codes.size());
    // The same function number serves two messages: the limits on the stream path here, and the
    // products on the reference path further down. The kind tells them apart.
    EXPECT_EQ(limits[0]["action_in"], 1);
    EXPECT_EQ(limits[0]["up_price"], hkhq.Value(2, "HQZTJG"));
    EXPECT_EQ(CountData(events, 0, 112230), n);
    std::vector<json> quota = Rows(events, 0, 112214);
    ASSERT_EQ(quota.size(), 1u);
    EXPECT_EQ(quota[0]["action_in"], 4);
    // The remaining quota is compared with the file and not with a fixed text, as it depends on
    // the simulated day.
    EXPECT_EQ(quota[0]["surplus_quota"], scxx.Value(2, "SCSYED"));
    EXPECT_EQ(quota[0]["hkquota_status"], "1");

    // Reference path: the HKD to CNY rate (the second element), the products with their
    // short names, the three spread tables, every switch of source 103, the market status.
    std::vector<json> rate = Rows(events, 1, 112213);
    // A single row, although the file has more than one rate: just the one wanted is published.
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(rate[0]["init_date"], today);
    EXPECT_EQ(rate[0]["buy_exchange_rate"], "0.91230");
    EXPECT_EQ(rate[0]["sell_exchange_rate"], "0.93070");
    EXPECT_EQ(rate[0]["middle_exchange_rate"], "0.92150");
    std::vector<json> products = Rows(events, 1, 112211);
    ASSERT_EQ(products.size(), codes.size());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(products[static_cast<size_t>(i)]["stock_code"], codes[static_cast<size_t>(i)]);
        // The names went from GBK to UTF-8 on both sides; row 3 is the one with the awkward trail
        // byte.
        EXPECT_EQ(products[static_cast<size_t>(i)]["stock_name"], Name(i + 2));
        // The last price from the quote file; the previous close (AmountTimes 0) as "%f".
        EXPECT_EQ(products[static_cast<size_t>(i)]["last_price"], hkhq.Value(i + 2, "HQAPCJ"));
        // The table has three decimals and "%f" prints six, so the published text is the table's
        // with three zeros added: 12.340 becomes 12.340000.
        EXPECT_EQ(products[static_cast<size_t>(i)]["close_price"],
                  hkhq.Value(i + 2, "HQZRSP") + "000");
    }
    std::vector<json> spreads = Rows(events, 1, 112212);
    ASSERT_EQ(spreads.size(), 3u);
    EXPECT_EQ(spreads[0]["spread_type"], "1");
    EXPECT_EQ(spreads[1]["spread_type"], "2");
    // A spread table is a pack inside a field of the message, and mdhost decodes it too. It has
    // one row for each price range; the first ends at 0.25 with a step of 0.001.
    ASSERT_TRUE(spreads[0]["busi_data"].is_object());
    ASSERT_EQ(spreads[0]["busi_data"]["rows"].size(), 11u);
    EXPECT_EQ(spreads[0]["busi_data"]["rows"][0],
              json::parse(R"({"end_price":"0.25","step_price":"0.001"})"));
    // Here the function number means the switches from the reference file, one message for each
    // security.
    EXPECT_EQ(CountData(events, 1, 112230), n);
    std::vector<json> market = Rows(events, 1, 112214);
    ASSERT_EQ(market.size(), 1u);
    EXPECT_EQ(market[0]["secumarket_ctrlstr"], "1");
    // The whole quota appears without its decimals: the table has 42000000000.00.
    EXPECT_EQ(market[0]["total_quota"], "42000000000");

    // UDP path: the text records of the quotes and the quota row.
    std::set<std::string> pushed;
    // Collects the codes that were pushed. The set takes repeated pushes of a row as one.
    for (json e : events) {
        if (e["event"] != "data" || e["kind"] != 2) continue;
        EXPECT_EQ(e["items"]["53"], 11);
        std::string text = e["items"]["8"];
        size_t comma = text.find(',');
        ASSERT_NE(comma, std::string::npos) << text;
        // The code is the text between the first and the second comma: "0   20S,00700,1.0," gives
        // 00700.
        pushed.insert(text.substr(comma + 1, text.find(',', comma + 1) - comma - 1));
    }
    // Asks for the codes only, as the quota row pushed a record of its own into the set.
    for (const std::string& code : codes) EXPECT_EQ(pushed.count(code), 1u) << code;
}

// A product line whose type field reads "R0401 " is a record of another type: mdhost sees
// the other products and no product without a code.
TEST_F(ToolsTest, ProductLineOfAPaddedTypeIsNotPublished) {
    // The file is GBK: its bytes are changed, one blank after the second product's type.
    std::string path = dir.File("hkexreff04_" + today + ".txt");
    std::string reff = ReadFile(path);
    // The newline in the search makes sure that the type stands at the start of a line. The inner
    // search finds the first product, and the outer one goes on from the next character to the
    // second.
    size_t second = reff.find("\nR0401|", reff.find("\nR0401|") + 1);
    ASSERT_NE(second, std::string::npos);
    // The newline and "R0401" are six characters, so the blank lands just before the separator.
    reff.insert(second + 6, " ");
    {
        // Written in binary mode, since the bytes of the GBK text must stay as they are; the inner
        // block closes the file before the host reads it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << reff;
    }
    // Confirms that the line changed is the one of codes[1], the code taken out of the expected
    // list below.
    ASSERT_NE(ReadFile(path).find("\nR0401 |" + codes[1] + "|"), std::string::npos);

    // The file has to be changed before this: the reference files are loaded by init.
    Boot();
    Drain("time");
    std::vector<json> events = Events();
    std::vector<std::string> published;
    for (json row : Rows(events, 1, 112211)) published.push_back(row["stock_code"]);
    // All codes but the second, in their order: the products after the odd line must not be lost
    // with it.
    std::vector<std::string> expected = codes;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(published, expected);
    // Nor is a last price looked up for a product without a code.
    for (json e : events) {
        if (e["event"] == "log") {
            // Level 8 is an error. Looking up an empty code would be reported at that level.
            EXPECT_NE(e["level"], 8) << e.dump();
        }
    }
}

TEST_F(ToolsTest, RewriteByTheSimulatorReachesBothPaths) {
    Boot();
    Drain("real");
    // First lets the pass over all rows finish, on both paths, so that later messages can only
    // come from the rewrite.
    const int n = static_cast<int>(codes.size());
    ASSERT_TRUE(
        WaitEvents([&](const std::vector<json>& e) { return CountData(e, 2, 620025) >= n + 1; }));
    // The position from which events count as new.
    size_t before = Events().size();

    // Run to its end before the table is read again, so the values compared are the final ones and
    // none is caught in the middle of a write.
    mdtools::ProgramResult run =
        mdtools::RunProgram({Bin("mdsim"), "run", dir.Path(), "--seconds", "1", "--rate", "4",
                             "--seed", "11", "--fast"});
    ASSERT_EQ(run.code, 0) << run.err;
    mdtools::DbfTable after;
    ASSERT_TRUE(mdtools::ReadDbfTable(dir.File("SJSHKHQ.DBF"), &after));
    std::map<std::string, std::string> changed;  // code -> new last price
    // A row counts as changed when its volume moved. Which rows these are follows from the seed
    // and is not written into the test.
    for (int row = 2; row <= n + 1; ++row)
        if (after.Value(row, "HQCJSL") != hkhq.Value(row, "HQCJSL"))
            changed[after.Value(row, "HQZQDM")] = after.Value(row, "HQAPCJ");
    ASSERT_FALSE(changed.empty());

    // The UDP path notices on its own within a few passes of the scan thread.
    auto udpSeen = [&](const std::vector<json>& events) {
        // Collected in a set because a row can be pushed more than once; only a push with both the
        // code and the final price counts.
        std::set<std::string> seen;
        for (size_t i = before; i < events.size(); ++i) {
            json e = events[i];
            if (e["event"] != "data" || e["kind"] != 2) continue;
            std::string text = e["items"]["8"];
            // The market's letter, the code and the price stand next to each other in the record,
            // so one text finds all three: for code 00700 and price 1.0 that is "S,00700,1.0,".
            for (const auto& c : changed)
                if (text.find("S," + c.first + "," + c.second + ",") != std::string::npos)
                    seen.insert(c.first);
        }
        return seen.size() == changed.size();
    };
    EXPECT_TRUE(WaitEvents(udpSeen)) << host.Stderr();

    // The stream path on the next cycle: exactly the changed rows, with their new prices.
    Drain("real");
    std::vector<json> events = Events();
    // Filled in order, so a code published twice would leave its last price.
    std::map<std::string, std::string> published;
    for (size_t i = before; i < events.size(); ++i) {
        json e = events[i];
        if (e["event"] != "data" || e["kind"] != 0 || e["function"] != 112202) continue;
        json row = e["items"]["8"]["rows"][0];
        published[row["stock_code"]] = row["last_price"];
    }
    // Equal maps mean that no changed row is missing and that no unchanged row was published
    // again.
    EXPECT_EQ(published, changed);
}

TEST_F(ToolsTest, ChangesOnlyShowsARepeatedMessageOnce) {
    // Every tick publishes the exchange rate again; readable output of changes shows it once
    // while the summary counts every one.
    mdtools::ProgramResult r = mdtools::RunProgram(
        {Bin("mdhost"), "--changes", "--config", dir.File("host.ini"), "--seconds", "1"});
    // The loop ran for one second and so made several time ticks, which is needed for a
    // repetition.
    ASSERT_EQ(r.code, 0) << r.err;
    int rates = 0;
    std::string counted;
    for (const std::string& line : r.lines) {
        if (line.compare(0, 10, "ref 112213") == 0) ++rates;
        // Remembers the line of the summary with the counts of the reference messages.
        if (line.find("ref messages:") != std::string::npos) counted = line;
    }
    EXPECT_EQ(rates, 1);
    ASSERT_NE(counted.find("112213 x"), std::string::npos) << counted;
    // "112213 x" has eight characters, so the number begins right behind them. It must be above 1:
    // otherwise the single line seen would prove nothing about repeated messages being left out.
    EXPECT_GT(atoi(counted.c_str() + counted.find("112213 x") + 8), 1) << counted;
}

TEST_F(ToolsTest, UdpPushArrivesAsADatagram) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so tests running side by side do not collide;
    // getsockname tells which it was.
    address.sin_port = 0;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // The socket is bound before the host starts, so the first push already has a receiver.
    StartHost({"--udp", target});
    Run("register 1; register 2; init; start", "StartScan");
    pollfd ready = {fd, POLLIN, 0};
    // Waits up to 20 seconds for a datagram; recv without it would block for good if none came.
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << "no datagram on " << target << "\n" << host.Stderr();
    // Larger than any UDP payload, so the message cannot be cut short by the buffer.
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    close(fd);
    ASSERT_GT(n, 0);
    msgbus::Message message;
    std::string error;
    // Decoded by the same code that the host side uses: the datagram is a complete message and not
    // just the text of the push.
    ASSERT_TRUE(msgbus::DecodeMessage(buffer, static_cast<size_t>(n), &message, &error)) << error;
    EXPECT_EQ(message.functionNo, 620025);
    ASSERT_NE(message.Find(53), nullptr);
    // Items 53 and 8 are the same two that mdhost shows in its JSON event for a push.
    EXPECT_EQ(message.Find(53)->integer, 11);
    ASSERT_NE(message.Find(8), nullptr);
    // The datagram is the push the host was handed, byte for byte (reported just after it
    // was sent).
    const std::string text = message.Find(8)->bytes;
    EXPECT_TRUE(WaitEvents([&](const std::vector<json>& events) {
        for (json e : events)
            if (e["event"] == "data" && e["kind"] == 2 && e["items"]["8"] == text) return true;
        return false;
    })) << text;
}

TEST_F(ToolsTest, Queries389And392AreAnswered) {
    Boot();
    // The code of row 3, whose name holds the "|" byte, so the reply also shows that this name
    // comes through whole.
    const std::string code = codes[1];
    Run("query 389 " + code, "DemandStock");
    Run("query 389 99999", "DemandStock");
    Run("query 392", "DemandStock");
    // Each reply event follows its call event.
    std::vector<json> replies;
    // The list is built anew at each look, because the condition runs over all output again;
    // without the clear() replies would be counted several times.
    EXPECT_TRUE(WaitEvents([&](const std::vector<json>& events) {
        replies.clear();
        for (json e : events)
            if (e["event"] == "reply") replies.push_back(e);
        return replies.size() >= 3;
    }));
    ASSERT_EQ(replies.size(), 3u);

    json quote = replies[0];
    EXPECT_EQ(quote["function"], 389);
    EXPECT_EQ(quote["version"], 33);
    EXPECT_GT(quote["length"].get<int>(), 0);
    // An object means that mdhost could decode the reply; null stands for none.
    ASSERT_TRUE(quote["reply"].is_object());
    EXPECT_EQ(FieldNames(quote["reply"]),
              (std::vector<std::string>{
                  "exchange_index", "last_price", "open_price", "close_price", "high_price",
                  "low_price", "business_balance", "business_amount", "buy_price1", "sale_price1",
                  "buy_amount1", "sale_amount1", "stock_name", "nominal_price"}));
    json row = quote["reply"]["rows"][0];
    EXPECT_EQ(row["exchange_index"], "0");
    EXPECT_EQ(row["last_price"], hkhq.Value(3, "HQAPCJ"));
    EXPECT_EQ(row["nominal_price"], hkhq.Value(3, "HQAPCJ"));
    EXPECT_EQ(row["close_price"], hkhq.Value(3, "HQZRSP"));
    EXPECT_EQ(row["buy_price1"], hkhq.Value(3, "HQBJW1"));
    // Amounts are numbers in this reply while prices are texts, so the table's text is converted
    // before the comparison.
    EXPECT_EQ(row["buy_amount1"], atoi(hkhq.Value(3, "HQBSL1").c_str()));
    EXPECT_EQ(row["sale_amount1"], atoi(hkhq.Value(3, "HQSSL1").c_str()));
    EXPECT_EQ(row["stock_name"], Name(3));  // the name with the "|" trail byte

    // An unknown code is still answered, by a pack with an error number and a text in place of the
    // quote.
    json unknown = replies[1]["reply"];
    ASSERT_TRUE(unknown.is_object());
    EXPECT_EQ(unknown["rows"][0],
              json::parse(R"({"error_no":"620900","error_info":"找不到对应的证券代码"})"));

    json quota = replies[2];
    EXPECT_EQ(quota["function"], 392);
    ASSERT_TRUE(quota["reply"].is_object());
    // The expected row is put together from fixed values and the remaining quota of the table, so
    // it does not depend on the simulated figure.
    EXPECT_EQ(quota["reply"]["rows"][0],
              json::parse(R"({"total_quota":"42000000000","secumarket_ctrlstr":"1",
                              "surplus_quota":")" +
                          scxx.Value(2, "SCSYED") + R"(","hkquota_status":"1"})"));

    // After StopScan there is no reply.
    Run("stop; query 392", "DemandStock");
    // The three replies from before are in the output still, so the fourth is the one waited for.
    std::vector<json> events;
    EXPECT_TRUE(WaitEvents([&](const std::vector<json>& all) {
        events.clear();
        for (json e : all)
            if (e["event"] == "reply") events.push_back(e);
        return events.size() >= 4;
    }));
    ASSERT_EQ(events.size(), 4u);
    // The query is made and reported, but there is nothing in it: both the length and the reply
    // are null.
    EXPECT_EQ(
        events.back(),
        json::parse(R"({"event":"reply","function":392,"version":33,"length":null,"reply":null})"));
}

// A host that releases and initialises again without stopping the scan: queries are
// answered and the UDP path pushes again, as before the release.
TEST_F(ToolsTest, ReleaseAndInitAgainKeepScanning) {
    Boot();
    // There is no stop before the release and no start after the second init; the scan is expected
    // to go on by itself.
    Run("release; init; query 392", "DemandStock");
    std::vector<json> replies;
    ASSERT_TRUE(WaitEvents([&](const std::vector<json>& events) {
        replies.clear();
        for (json e : events)
            if (e["event"] == "reply") replies.push_back(e);
        return !replies.empty();
    }));
    // The new init has loaded the market's data again, as the total quota shows.
    ASSERT_TRUE(replies[0]["reply"].is_object()) << replies[0].dump();
    EXPECT_EQ(replies[0]["reply"]["rows"][0]["total_quota"], "42000000000");

    // The release freed the UDP records: the resumed scan pushes every row again.
    const size_t n = codes.size();
    // Counts the pushes that follow the second InitHQScan in the output. Those of the first pass
    // come before it and do not count.
    EXPECT_TRUE(WaitEvents([&](const std::vector<json>& events) {
        size_t afterInit = 0;
        bool reinitialised = false;
        int inits = 0;
        for (json e : events) {
            // The counter is increased only for InitHQScan, since && stops at the first condition
            // that fails. The first init came from Boot, so the second is the one after the
            // release.
            if (e["event"] == "call" && e["fn"] == "InitHQScan" && ++inits == 2)
                reinitialised = true;
            if (reinitialised && e["event"] == "data" && e["kind"] == 2) ++afterInit;
        }
        return afterInit >= n;
    })) << host.Stderr();
}

// The market-status file of the day, rewritten with markup around its data (values holding
// '>' and quotes of the other kind, comments holding tags, a processing instruction): the
// plug-in prepares everything, publishes the market status and answers 392 from it.
TEST_F(ToolsTest, MarketStatusWithMarkupAroundItsDataIsLoadedAndQueried) {
    const std::string path = dir.File("imcparams_" + today + ".xml");
    std::string text = ReadFile(path);
    // Replaces the first occurrence of a text. The ASSERT inside a lambda leaves just the lambda,
    // but it marks the test as failed when the file does not have the text expected.
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in\n" << text;
        text.replace(at, from.size(), to);
    };
    // Puts a comment with the root's tag in front of the root, and attributes whose values hold
    // '>', quotes and a tag. A search for the tag's text would take the wrong place for the root
    // or end it too early.
    replace("<markets>",
            "<!-- <markets> before the root -->\n<?pi note?>\n"
            "<markets note=\"a>b\" owner='say \"x\"' rule=\"it's <ok>\">");
    // The commented market ID stands before the real one, so the first one found in the plain text
    // is not the one that counts.
    replace("<market>", "<market id='1>0'><!-- <MarketID>XHKG</MarketID> -->");
    // The closing tag in the comment must not end the list either.
    replace("</markets>", "<!-- </markets> --></markets>");
    // The stream is a temporary and is closed at the end of this statement, so the whole file is
    // on disk before the host loads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    Boot();
    Drain("time");
    Run("query 392", "DemandStock");
    std::vector<json> events;
    ASSERT_TRUE(WaitEvents([&](const std::vector<json>& all) {
        // Copies the events out of the wait, so the checks below look at the output up to the
        // reply.
        events = all;
        for (json e : all)
            if (e["event"] == "reply") return true;
        return false;
    }));
    int inits = 0;
    for (json e : events) {
        if (e["event"] == "call" && e["fn"] == "InitHQScan") {
            ++inits;
            EXPECT_EQ(e["result"], 0);
        }
        if (e["event"] == "log") {
            // No message may mention the file, and none may say that not everything was loaded:
            // the file must not only be usable but be taken without complaint.
            EXPECT_EQ(e["text"].get<std::string>().find("imcparams"), std::string::npos) << e;
            EXPECT_EQ(e["text"].get<std::string>().find("没有全部加载成功"), std::string::npos)
                << e;
        }
    }
    // Makes sure the result 0 above was really checked, once.
    EXPECT_EQ(inits, 1);
    std::vector<json> status = Rows(events, 1, 112214);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["total_quota"], "42000000000");
    EXPECT_EQ(status[0]["secumarket_ctrlstr"], "1");
    json quota;
    // Keeps the last reply seen, the one to the single query of this test.
    for (json e : events)
        if (e["event"] == "reply") quota = e;
    EXPECT_EQ(quota["function"], 392);
    ASSERT_TRUE(quota["reply"].is_object()) << quota;
    EXPECT_EQ(quota["reply"]["rows"][0],
              json::parse(R"({"total_quota":"42000000000","secumarket_ctrlstr":"1",
                              "surplus_quota":")" +
                          scxx.Value(2, "SCSYED") + R"(","hkquota_status":"1"})"));
}

// The day's four XML files rewritten as GBK documents (declared "GBK", "GB2312" and "gbk")
// with Chinese names, notes and comments in GBK around every entry's fields, as Windows tools
// write them: the plug-in prepares every source, both ticks publish before they end a cycle,
// the reference messages carry the files' values and query 392 answers from them.
TEST_F(ToolsTest, GbkReferenceFilesLeaveTheDayWorking) {
    // The first part of the file's name, the encoding to declare and the tag that opens an entry.
    // The case of the tag counts: "<security>" and "<Security>" belong to different files.
    const struct {
        const char* stem;
        const char* label;
        const char* entry;
    } files[] = {
        {"imcexchangerate", "GBK", "<exchangerate>"},
        {"imcparams", "GB2312", "<market>"},
        {"imcsecurityparams", "gbk", "<security>"},
        {"securityswitch", "GBK", "<Security>"},
    };
    std::set<std::string> connected;  // read from the file as written
    for (const auto& file : files) {
        const std::string path = dir.File(std::string(file.stem) + "_" + today + ".xml");
        std::string text = ReadFile(path);
        if (std::string(file.stem) == "imcsecurityparams") {
            const std::string market = "<MarketID>XHKG</MarketID>", id = "<SecurityID>";
            // For each entry of this market takes the security ID that follows: the search for the
            // tag begins at the market, and the value runs from the end of the tag to the next
            // '<'.
            for (size_t at = text.find(market); at != std::string::npos;
                 at = text.find(market, at + 1)) {
                size_t begin = text.find(id, at) + id.size();
                connected.insert(text.substr(begin, text.find('<', begin) - begin));
            }
        }
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        ASSERT_EQ(text.compare(0, declaration.size(), declaration), 0) << text;
        // The declaration is replaced before the decoration goes in; it names the encoding of the
        // texts that are added, and the rest of the file passes unchanged.
        text.replace(0, declaration.size(), gbktext::Declaration(file.label));
        const std::string entry = file.entry;
        // Takes the '>' off the tag, adds an attribute with a Chinese name, closes the tag again
        // and puts the decoration before the entry's first field: "<market>" becomes "<market
        // name=...>" and more.
        const std::string decorated = entry.substr(0, entry.size() - 1) + " name=\"" +
                                      gbktext::kHongKongMarket + "\">" + gbktext::EntryDecoration();
        int entries = 0;
        for (size_t at = text.find(entry); at != std::string::npos;
             at = text.find(entry, at + decorated.size()), ++entries)
            text.replace(at, entry.size(), decorated);
        ASSERT_GT(entries, 0) << file.stem;
        WriteFile(path, text);
    }
    // At least one security must be marked for the market, or the check of the products at the end
    // would expect "0" throughout.
    ASSERT_FALSE(connected.empty());
    // mdhost check reads the files as the plug-in does.
    mdtools::ProgramResult check =
        mdtools::RunProgram({Bin("mdhost"), "check", "--config", dir.File("host.ini")});
    // Done before the host starts, so a file that cannot be read is told apart from a fault of the
    // streams.
    EXPECT_EQ(check.code, 0) << testing::PrintToString(check.lines) << check.err;

    Boot();
    // Both drains run to the end of a cycle, so each kind of message has been published once when
    // the query is made.
    Drain("real");
    Drain("time");
    Run("query 392", "DemandStock");
    std::vector<json> events;
    ASSERT_TRUE(WaitEvents([&](const std::vector<json>& all) {
        events = all;
        for (json e : all)
            if (e["event"] == "reply") return true;
        return false;
    }));
    std::map<std::string, std::map<int, int>> results;  // fn -> result -> calls
    for (json e : events) {
        // StartScan returns nothing and has null as its result, so only whole numbers are counted.
        if (e["event"] == "call" && e["result"].is_number_integer())
            ++results[e["fn"].get<std::string>()][e["result"].get<int>()];
        if (e["event"] == "log") {
            const std::string text = e["text"];
            // Neither a failure of a single file nor the message that not everything was loaded
            // may be in the log.
            EXPECT_EQ(text.find("文件失败"), std::string::npos) << e;
            EXPECT_EQ(text.find("没有全部加载成功"), std::string::npos) << e;
        }
    }
    // One call with result 0 and no other: the first init accepted every source.
    EXPECT_EQ(results["InitHQScan"], (std::map<int, int>{{0, 1}}));
    // A result of 0 means that a tick had work and the cycle went on. With nothing loaded, the
    // first tick would return 1 and the drain would still succeed.
    EXPECT_GT(results["RealCall"][0], 0);
    EXPECT_GT(results["TimeCall"][0], 0);

    const size_t n = codes.size();
    EXPECT_EQ(Rows(events, 0, 112202).size(), n);
    std::vector<json> rate = Rows(events, 1, 112213);
    ASSERT_EQ(rate.size(), 1u);
    // The same values as with the files in UTF-8: the Chinese texts around the fields do not shift
    // what is read.
    EXPECT_EQ(rate[0]["buy_exchange_rate"], "0.91230");
    EXPECT_EQ(rate[0]["sell_exchange_rate"], "0.93070");
    EXPECT_EQ(rate[0]["middle_exchange_rate"], "0.92150");
    std::vector<json> market = Rows(events, 1, 112214);
    ASSERT_EQ(market.size(), 1u);
    EXPECT_EQ(market[0]["secumarket_ctrlstr"], "1");
    EXPECT_EQ(market[0]["total_quota"], "42000000000");
    EXPECT_EQ(CountData(events, 1, 112230), static_cast<int>(n));
    std::vector<json> products = Rows(events, 1, 112211);
    ASSERT_EQ(products.size(), n);
    for (const json& product : products) {
        const std::string code = product["stock_code"];
        // The product's mark is "1" exactly for the securities found in the file before it was
        // rewritten, which ties the published list to the content of the GBK file.
        EXPECT_EQ(product["stkcode_ctrlstr"], connected.count(code) ? "1" : "0") << code;
    }
    json quota;
    for (json e : events)
        if (e["event"] == "reply") quota = e;
    EXPECT_EQ(quota["function"], 392);
    ASSERT_TRUE(quota["reply"].is_object()) << quota;
    // The answer is the same as from the untouched files, with the remaining quota again taken
    // from the table.
    EXPECT_EQ(quota["reply"]["rows"][0],
              json::parse(R"({"total_quota":"42000000000","secumarket_ctrlstr":"1",
                              "surplus_quota":")" +
                          scxx.Value(2, "SCSYED") + R"(","hkquota_status":"1"})"));
}

}  // namespace

// mdhost check as an operator runs it the evening before or the morning of a trading day: on
// mdsim's day, on days damaged one way each, for a staged next day, and with bad use. On
// every damaged day the check's exit code is compared with what the plug-in itself does with
// the same files when mdhost loads it and calls InitHQScan.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_host.h"
#include "tests/tool_files.h"
#include "tools/common/child_process.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/platform.h"

namespace {

using nlohmann::json;
using toolfiles::Bin;
using toolfiles::LocalDate;
using toolfiles::ReadFile;
using toolfiles::WriteFile;

// InitReportsFailure compares this with the whole text of a log event, not with a part of it. If
// the plug-in's wording changes by one character, failed inits are no longer recognised and the
// fail cases below break, while the tests that expect no failure go on passing.
const char kInitFailed[] = "mdlink.dll...[CDealSgt::Init]配置的文件没有全部加载成功，请核实！";

// One run of the check, its rows by key and its summary.
struct CheckRun {
    int code = -1;
    std::string err;
    // The map sorts by key and keeps the last row of a repeated key, so it cannot show the
    // sequence of the output. That is why Check also appends each key to `order`, where a repeated
    // key would show up twice.
    std::map<std::string, json> rows;
    std::vector<std::string> order;
    json summary;

    // Every text and explanation of a row, for a search.
    std::string Reasons(const std::string& key) const {
        // Each reason becomes one line, "text | explanation", so one substring search covers both
        // parts. The key must be present: `at` throws std::out_of_range for a row the check did
        // not print.
        std::string all;
        for (const json& reason : rows.at(key)["reasons"]) {
            // A reason need not carry a plug-in text. Where text_utf8 is not a string the line
            // starts with " | " and holds the explanation alone.
            if (reason["text_utf8"].is_string()) all += reason["text_utf8"].get<std::string>();
            all += " | " + reason["explanation"].get<std::string>() + "\n";
        }
        return all;
    }
};

// Fixture that starts each test with a whole simulated day in its own folder. Check runs the
// checker over it and InitReportsFailure runs the plug-in over the same files, so a test can
// damage the day in between and compare the two answers.
class CheckTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without the
    // two programs reports these tests as skipped instead of failed.
    void SetUp() override {
        if (!std::filesystem::exists(Bin("mdhost")) || !std::filesystem::exists(Bin("mdsim")))
            GTEST_SKIP() << "mdhost and mdsim are not built beside " << mdtools::ExecutableDir();
        // This has to come before WriteDay and any call of Dated, as both the simulator's date and
        // the dated file names are taken from it.
        today = LocalDate();
        WriteDay(*dir, today);
    }

    // The fixed seed and the four securities are what the expected counts below rest on, for
    // example 5 records in SJSHKHQ.DBF: the dated row 1 and four securities. A failed ASSERT
    // leaves only this function, so the caller still runs on.
    static void WriteDay(const mdtest::TempDir& folder, const std::string& date) {
        mdtools::ProgramResult init =
            mdtools::RunProgram({Bin("mdsim"), "init", folder.Path(), "--securities", "4", "--seed",
                                 "3", "--date", date});
        ASSERT_EQ(init.code, 0) << init.err;
    }

    std::string Ini() const { return dir->File("host.ini"); }
    // With today at 20240105, Dated("imcparams", ".xml") gives imcparams_20240105.xml in the day's
    // folder. It knows only `today`; files staged for another date need their names built by hand.
    std::string Dated(const std::string& stem, const char* extension) const {
        return dir->File(stem + "_" + today + extension);
    }

    // Runs the check with JSON output and sorts its lines into rows and summary. Extra arguments
    // go after --config. A line that is not JSON makes json::parse throw, which fails the test.
    CheckRun Check(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv = {Bin("mdhost"), "check", "--json", "--config", Ini()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mdtools::ProgramResult r = mdtools::RunProgram(argv);
        CheckRun run;
        run.code = r.code;
        run.err = r.err;
        for (const std::string& line : r.lines) {
            json object = json::parse(line);
            // The summary is told from a row by its "summary" member alone, wherever it stands in
            // the output. Any other object is taken as a row and must have a "key".
            if (object.contains("summary")) {
                run.summary = object;
            } else {
                run.order.push_back(object["key"]);
                run.rows[object["key"]] = object;
            }
        }
        return run;
    }

    // True when the plug-in, loaded by mdhost and given the same configuration, reports
    // that InitHQScan did not prepare every source.
    bool InitReportsFailure() const {
        // The run is expected to exit with 0 even on a day that init cannot prepare, so the exit
        // code says nothing about the outcome. Only the log event with the plug-in's text does.
        mdtools::ProgramResult r = mdtools::RunProgram(
            {Bin("mdhost"), "--json", "--config", Ini(), "-e", "register 2; init; release"});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& line : r.lines) {
            json event = json::parse(line);
            if (event["event"] == "log" && event["text"] == kInitFailed) return true;
        }
        return false;
    }

    // Rewrites a DBF file of the day with the same fields and rows, damaged.
    void Damage(const std::string& name, mdtools::DbfDamage damage) const {
        // The table is read in full before the same path is written over, so the file must still
        // be readable here. After most header damages a second call on the same file could fail
        // its first ASSERT.
        mdtools::DbfTable table;
        ASSERT_TRUE(mdtools::ReadDbfTable(dir->File(name), &table));
        ASSERT_TRUE(mdtools::WriteDamagedDbf(dir->File(name), table.fields, table.rows, damage));
    }

    std::string today;
    // Held by pointer so that a test can swap in a fresh folder midway. Ini and Dated ask `dir` on
    // each call and follow the swap, but the new folder is empty until WriteDay is called for it.
    std::unique_ptr<mdtest::TempDir> dir = std::make_unique<mdtest::TempDir>();
};

// The sequence matters as well as the names: the first test compares it with the order of the
// printed rows. The size is used too, as a run must give one row for each key and one for the
// configuration.
const std::vector<std::string> kKeys = {
    "reff04",         "imcsecurityparams", "zxjc",    "rate",    "imcparams",
    "securityswitch", "SJSHKHQ",           "SJSSCXX", "SJSZQXX",
};

TEST_F(CheckTest, SimulatorsDayIsPreparedWithEveryRowOk) {
    CheckRun run = Check();
    EXPECT_EQ(run.code, 0) << run.err;
    // The configuration's row is no source and so is not in kKeys; it is put in front here.
    std::vector<std::string> order = {"configuration"};
    order.insert(order.end(), kKeys.begin(), kKeys.end());
    EXPECT_EQ(run.order, order) << "the configuration's row, then one row a source, in the "
                                   "order the plug-in prepares them";
    for (const auto& row : run.rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(row.second["verdict"], "ok") << run.Reasons(row.first);
        EXPECT_TRUE(row.second["reasons"].empty());
        EXPECT_TRUE(row.second["prepared"].get<bool>());
    }
    EXPECT_EQ(run.rows["SJSHKHQ"]["path"], dir->File("SJSHKHQ.DBF"));
    EXPECT_EQ(run.rows["rate"]["path"], Dated("imcexchangerate", ".xml"));
    // What mdsim wrote: four securities, row 1 dated, one entry of another market or source
    // in each XML list, three spread tables, the HKD to CNY rate.
    const json& hkhq = run.rows["SJSHKHQ"]["details"];
    EXPECT_EQ(hkhq["record_count"], 5);
    EXPECT_EQ(hkhq["rows_read"], 5);
    EXPECT_EQ(hkhq["deleted_rows"], 0);
    EXPECT_EQ(hkhq["row_one_date"], today);
    EXPECT_EQ(hkhq["version"], 3);
    // Three rows: the dated row 1 and two market rows, of which the plug-in expects Hong Kong in
    // row 2. The case that swaps rows 2 and 3 further down depends on this layout.
    EXPECT_EQ(run.rows["SJSSCXX"]["details"]["record_count"], 3);
    EXPECT_EQ(run.rows["reff04"]["details"]["products"], 4);
    EXPECT_EQ(run.rows["zxjc"]["details"]["spreads"], 3);
    EXPECT_EQ(run.rows["zxjc"]["details"]["bands"], 23);
    EXPECT_EQ(run.rows["imcsecurityparams"]["details"]["skipped"]["another market"], 1);
    EXPECT_EQ(run.rows["securityswitch"]["details"]["kept"], 4);
    EXPECT_EQ(run.rows["securityswitch"]["details"]["skipped"]["another source"], 1);
    EXPECT_EQ(run.rows["rate"]["details"]["kept"]["mid"], "0.92150");
    EXPECT_EQ(run.rows["imcparams"]["details"]["kept"]["open_flag"], "Y");
    EXPECT_EQ(run.summary["date"], today);
    EXPECT_EQ(run.rows["configuration"]["details"]["sources_configured"], 9);
    EXPECT_TRUE(run.rows["configuration"]["details"]["enabled"].get<bool>());
    EXPECT_EQ(run.summary["sources"], 9);
    // Ten ok rows for nine sources, because the configuration's row is counted in the verdicts but
    // not in "sources".
    EXPECT_EQ(run.summary["ok"], 10);
    EXPECT_EQ(run.summary["exit"], 0);
    EXPECT_TRUE(run.summary["prepared"].get<bool>());
    EXPECT_FALSE(InitReportsFailure());
}

// What mdhost, loading the plug-in as a host does, gets from a day: every event of an init,
// a drain of both ticks, queries 389 (for `code`) and 392 while the scan runs (UDP off).
struct HostDay {
    // Kept in the order mdhost printed them. The methods below search this list afresh on each
    // call, so they can be asked in any order.
    std::vector<json> events;

    // Flattens the messages of one kind and function into a single list of rows, taken from item
    // "8". Message boundaries are lost: two messages of two rows each come back as four rows.
    std::vector<json> Rows(int kind, int function) const {
        std::vector<json> rows;
        for (const json& e : events) {
            // The event name is tested first because the other members are looked up on a const
            // object, where nlohmann's operator[] must not be given a missing key. The short
            // circuit keeps "kind" and "function" from being read on log and reply events.
            if (e["event"] != "data" || e["kind"] != kind || e["function"] != function) continue;
            if (e["items"]["8"].is_object())
                for (const json& row : e["items"]["8"]["rows"]) rows.push_back(row);
        }
        return rows;
    }
    // Counts messages, whatever their function and however many rows they hold, where Rows counts
    // rows. Zero therefore means that nothing at all of this kind went out.
    int Published(int kind) const {
        int n = 0;
        for (const json& e : events)
            if (e["event"] == "data" && e["kind"] == kind) ++n;
        return n;
    }
    // The first row of a query's reply; null when there is none.
    json Reply(int function) const {
        // Only the first matching reply is looked at, and its "rows" must hold at least one entry.
        // A query refused with an error number still gives a row here, which is how the cases tell
        // "answered with an error" from "no reply".
        for (const json& e : events)
            if (e["event"] == "reply" && e["function"] == function && e["reply"].is_object())
                return e["reply"]["rows"][0];
        return json();
    }
    // Matches a part of the text, unlike InitReportsFailure, so callers may leave out whatever
    // stands before or after the piece they look for.
    bool Logged(const std::string& piece) const {
        for (const json& e : events)
            if (e["event"] == "log" &&
                e["text"].get<std::string>().find(piece) != std::string::npos)
                return true;
        return false;
    }
    // The product message (reference, 112211) of a code.
    json Product(const std::string& code) const {
        for (const json& row : Rows(1, 112211))
            if (row["stock_code"] == code) return row;
        return json();
    }
};

// The using-declarations make these protected members public. The table's lambdas reach them
// through a DamagedDayTest reference from inside the class TEST_F derives, and C++ does not allow
// protected access through a reference to the base type.
class DamagedDayTest : public CheckTest {
  public:
    using CheckTest::Damage;
    using CheckTest::Dated;
    using CheckTest::dir;
    using CheckTest::Ini;

    // The order of the script matters: callbacks are registered before init so that its events are
    // seen, and both queries come before stop so that they are answered while the scan runs.
    // `code` goes into the script as it is, as the argument of query 389.
    HostDay Host(const std::string& code) const {
        mdtools::ProgramResult r =
            mdtools::RunProgram({Bin("mdhost"), "--json", "--config", Ini(), "-e",
                                 "register 1; register 2; init; start 0; drain real; drain time; "
                                 "query 389 " +
                                     code + "; query 392; stop; release"});
        EXPECT_EQ(r.code, 0) << r.err;
        HostDay day;
        for (const std::string& line : r.lines) day.events.push_back(json::parse(line));
        return day;
    }

    // Rewrites a DBF file of the day after `change` edited its fields and rows.
    void Rewrite(const std::string& name,
                 const std::function<void(mdtools::DbfTable&)>& change) const {
        // `change` may edit the field descriptions as well as the rows, and WriteDbf then writes a
        // new file from both. This suits data that is wrong inside a well-formed file; Damage is
        // for broken headers.
        mdtools::DbfTable table;
        ASSERT_TRUE(mdtools::ReadDbfTable(dir->File(name), &table));
        change(table);
        ASSERT_TRUE(mdtools::WriteDbf(dir->File(name), table.fields, table.rows));
    }

    // Edits a line of the products file (0: its header line).
    void EditProductLine(int line, const std::function<void(std::string&)>& change) const {
        // getline takes off only the "\n", so a "\r" before it is still at the end of the text
        // `change` sees and is written back. A line number past the end edits nothing and raises
        // no failure here.
        std::string path = Dated("hkexreff04", ".txt");
        std::string text = ReadFile(path), edited;
        std::istringstream in(text);
        std::string each;
        for (int n = 0; std::getline(in, each); ++n) {
            if (n == line) change(each);
            edited += each + "\n";
        }
        WriteFile(path, edited);
    }

    // Replaces the first occurrence only. The ASSERT matters because an edit that found nothing
    // would leave the day whole, and the case would then fail far from its cause. Putting "; "
    // before a key at the start of its line turns that line into a comment.
    void SetIni(const std::string& from, const std::string& to) const {
        std::string ini = ReadFile(Ini());
        size_t at = ini.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ini.replace(at, from.size(), to);
        WriteFile(Ini(), ini);
    }

    std::string code;  // the code of SJSHKHQ.DBF's row 2
    // Taken once before the cases and kept while `dir` is replaced, so each loss can be compared
    // with the same undamaged values.
    HostDay whole;     // what mdhost gets from the undamaged day
};

// Where each field of a product line starts and ends, split as the template parser splits
// (the byte after a GBK lead byte belongs to its character).
std::vector<std::pair<size_t, size_t>> GbkFields(const std::string& line) {
    // Each pair is a start and a length, not a start and an end: "a|bc" gives {0, 1} and {2, 2}.
    // An empty line gives one empty field, {0, 0}.
    std::vector<std::pair<size_t, size_t>> fields;
    size_t start = 0;
    // The loop also runs once with i equal to the size, which closes the last field, as no "|"
    // follows it. On that pass `c` is 0 and can match neither a lead byte nor the delimiter.
    for (size_t i = 0; i <= line.size();) {
        unsigned char c = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
        // A lead byte counts only if another byte follows it, so the step of 2 lands on the line's
        // end at most and the closing pass still happens.
        if (i + 1 < line.size() && c >= 0x81 && c <= 0xFE) {
            unsigned char next = static_cast<unsigned char>(line[i + 1]);
            // The range of second bytes includes 0x7C, which is "|". A delimiter straight after a
            // lead byte is thus skipped as half of a character, and the two fields around it
            // become one. The case of the name cut after its lead byte builds on this.
            if (next >= 0x40 && next <= 0xFE && next != 0x7F) {
                i += 2;
                continue;
            }
        }
        if (i == line.size() || c == '|') {
            fields.push_back({start, i - start});
            start = i + 1;
        }
        ++i;
    }
    return fields;
}

// A day damaged one way, the row it shows on, what the row must say and, for a warning, the
// loss it names as mdhost sees it on the same files.
struct DamagedDay {
    const char* what;
    std::function<void(DamagedDayTest&)> damage;
    const char* key;
    // Also sets the exit code the loop expects: "fail" means 1 and "warn" means 3.
    const char* verdict;  // of that row; every other row stays `others`
    const char* finding;  // in the row's texts or explanations
    // Must be set for a warning and is nullptr for a failure. The loop asserts this before the
    // call, since calling an empty std::function throws.
    std::function<void(const DamagedDayTest&, const HostDay&)> loss;
    // Stays "ok" unless the damage reaches every source at once. Renaming the [LNKMD] section
    // does: no source is configured any more, so each of their rows warns.
    const char* others = "ok";
};

TEST_F(DamagedDayTest, CheckFailsExactlyWhenThePluginDoesNotPrepareAndWarnsOfEveryLoss) {
    using D = DamagedDayTest;
    using H = HostDay;
    using mdtools::DbfDamage;
    using mdtools::DbfTable;
    {
        // Value counts rows from 1, and row 1 carries the date, so row 2 is the first security.
        // `table.rows` in the cases below counts from 0, which makes rows[1] the same row 2.
        DbfTable hkhq;
        ASSERT_TRUE(mdtools::ReadDbfTable(dir->File("SJSHKHQ.DBF"), &hkhq));
        code = hkhq.Value(2, "HQZQDM");
    }
    whole = Host(code);
    // These guard the comparisons below. Were the whole day already without the product, the reply
    // or the three spread tables, a "loss" on a damaged day would prove nothing.
    ASSERT_FALSE(whole.Product(code).is_null());
    ASSERT_FALSE(whole.Reply(389).is_null());
    ASSERT_EQ(whole.Rows(1, 112212).size(), 3u);
    // Nothing of the day is published.
    const auto nothing = [](const D&, const H& host) {
        EXPECT_EQ(host.Published(0), 0);
        EXPECT_EQ(host.Published(1), 0);
    };
    // The query is still answered, but with error 620900. A reply that never came would be null
    // and is checked separately, in the case without a quote file.
    const auto noCode = [](const D& t, const H& host) {
        EXPECT_EQ(host.Reply(389)["error_no"], "620900") << host.Reply(389);
        (void)t;
    };
    const std::vector<DamagedDay> cases = {
        {"header cut short", [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kShortHeader); },
         "SJSHKHQ", "fail", "fewer than the 32 of a dBASE header", nullptr},
        {"no field descriptors", [](D& t) { t.Damage("SJSSCXX.DBF", DbfDamage::kNoDescriptors); },
         "SJSSCXX", "fail", "field descriptors, not 1 to 254", nullptr},
        {"255 field descriptors",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kTooManyDescriptors); }, "SJSZQXX", "fail",
         "the header length gives no field descriptor, or more than 254", nullptr},
        {"record length too short",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kRecordLengthTooShort); }, "SJSZQXX", "fail",
         "does not hold the fields", nullptr},
        {"record length zero", [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kRecordLengthZero); },
         "SJSHKHQ", "fail", "smaller than its fields need", nullptr},
        {"descriptors cut", [](D& t) { t.Damage("SJSSCXX.DBF", DbfDamage::kDescriptorsCut); },
         "SJSSCXX", "fail", "ends inside its field descriptors", nullptr},
        {"record count beyond the file",
         [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kCountBeyondFile); }, "SJSHKHQ", "warn",
         "rows beyond are read as the end of the file",
         [](const D&, const H& host) { EXPECT_EQ(host.Rows(0, 112202).size(), 4u); }},
        {"a column name without its NUL",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kNameWithoutNul); }, "SJSZQXX", "warn",
         "column ZQZQDM (the security code) is missing: the plug-in reads it as empty: security "
         "statuses go out without a code",
         [](const D&, const H& host) {
             // The column is looked up by name, so a damaged name loses the column but not the
             // rows: all four securities are still published, each with an empty code.
             std::vector<json> rows = host.Rows(0, 112230);
             ASSERT_EQ(rows.size(), 4u);
             for (const json& row : rows) EXPECT_EQ(row["stock_code"], "");
         }},
        {"row 1 of another day",
         [](D& t) {
             // In row 1 of this file the ZQJYLB column holds the day's date, not a value of a
             // security, so an old date there makes the whole file one of another day.
             mdtools::DbfFile file(t.dir->File("SJSZQXX.DBF"));
             ASSERT_TRUE(file.SetValue(1, "ZQJYLB", "20000103"));
         },
         "SJSZQXX", "fail", "不是当天日期", nullptr},
        {"rows flagged deleted",
         [](D& t) {
             mdtools::DbfFile file(t.dir->File("SJSHKHQ.DBF"));
             ASSERT_TRUE(file.SetDeleted(2, true));
         },
         "SJSHKHQ", "warn", "1 rows are flagged deleted",
         [](const D& t, const H& host) {
             // Each comparison adds 0 or 1. The expected 1 shows that the plug-in does not skip
             // the flagged row, which is why the check warns of it.
             int published = 0;
             for (const json& row : host.Rows(0, 112202)) published += row["stock_code"] == t.code;
             EXPECT_EQ(published, 1) << "the deleted row is published";
         }},
        {"a directory in place of the file",
         [](D& t) {
             // The file has to go first, as a directory cannot be created under a name a file
             // still holds.
             std::filesystem::remove(t.dir->File("SJSSCXX.DBF"));
             std::filesystem::create_directory(t.dir->File("SJSSCXX.DBF"));
         },
         "SJSSCXX", "fail", "the path names no regular file", nullptr},
        {"missing dated file", [](D& t) { std::filesystem::remove(t.Dated("imcparams", ".xml")); },
         "imcparams", "fail", "no file at the dated path", nullptr},
        {"a folder name the date patterns change, and a pattern written wrong",
         [](D& t) {
             // The folder is really created, so the failure comes from how the path is rewritten
             // and not from a folder that is missing. Only the folder's part of the message is
             // looked for.
             std::filesystem::create_directory(t.dir->File("feed.Main"));
             t.SetIni(t.dir->File("imcexchangerate_YYYYMMDD.xml"),
                      t.dir->File("feed.Main/imcexchangerate_yyyymmdd.xml"));
         },
         "rate", "fail", "feed.Main becomes", nullptr},
        {"XML nested beyond the loader's bound",
         [](D& t) {
             // A thousand open elements are well beyond the bound of 256. None is ever closed, but
             // the depth is exceeded long before the end of the text could be reported as not well
             // formed.
             std::string deep = "<?xml version=\"1.0\"?>\n";
             for (int i = 0; i < 1000; ++i) deep += "<security>";
             WriteFile(t.Dated("imcsecurityparams", ".xml"), deep);
         },
         "imcsecurityparams", "fail", "elements nest deeper than the loader's bound of 256",
         nullptr},
        {"XML cut short",
         [](D& t) {
             std::string text = ReadFile(t.Dated("imcexchangerate", ".xml"));
             WriteFile(t.Dated("imcexchangerate", ".xml"), text.substr(0, text.size() / 2));
         },
         "rate", "fail", "not well-formed XML", nullptr},
        {"XML without the walked element",
         [](D& t) {
             WriteFile(t.Dated("securityswitch", ".xml"),
                       "<?xml version=\"1.0\"?>\n<securityswitch><Other/></securityswitch>\n");
         },
         "securityswitch", "fail", "has no <Security> element", nullptr},
        {"text file with a line beyond the parser's bound",
         [](D& t) {
             // Appended after the good records, with a known record type, so that only the length
             // is wrong: 6 + 70000 characters before the line end. One such line makes the whole
             // source fail, though the products before it are intact.
             std::ofstream(t.Dated("hkexreff04", ".txt"), std::ios::app)
                 << "R0401|" << std::string(70000, 'x') << "\r\n";
         },
         "reff04", "fail", "the template parser", nullptr},
        {"text file with records of an undeclared type",
         [](D& t) {
             // The two records have different numbers of fields but the same type, and are
             // reported together as 2. The three spread tables before them are still published,
             // hence a warning and not a failure.
             std::ofstream(t.Dated("hkexzxjc", ".txt"), std::ios::app)
                 << "R0499|1|x\r\nR0499|2\r\n";
         },
         "zxjc", "warn", "2 records of type \"R0499\", which the template does not declare",
         [](const D&, const H& host) { EXPECT_EQ(host.Rows(1, 112212).size(), 3u); }},
        {"a source not configured", [](D& t) { t.SetIni("rate=", "; rate="); }, "rate", "warn",
         "not configured in section LNKMD, so the plug-in does not follow this source: no "
         "exchange rate message (112213)",
         [](const D&, const H& host) { EXPECT_TRUE(host.Rows(1, 112213).empty()); }},

        // The plug-in switched off, or given none of its sources.
        {"the switch missing", [](D& t) { t.SetIni("mdlink.dll_S_enable=1", "; switched off"); },
         "configuration", "warn",
         "\"mdlink.dll_S_enable\" of [exchange_enable] is missing, so the plug-in is "
         "switched off: RealCall and TimeCall publish nothing",
         nothing},
        {"the switch not a number", [](D& t) { t.SetIni("_S_enable=1", "_S_enable=on"); },
         "configuration", "warn", "is \"on\", no number, read as 0, so the plug-in is switched off",
         nothing},
        {"the switch's key in another case",
         [](D& t) { t.SetIni("mdlink.dll_S_enable", "mdlink.dll_s_enable"); }, "configuration",
         "warn",
         "key \"mdlink.dll_s_enable\" of [exchange_enable] differs from \"mdlink.dll_S_enable\" "
         "only in case: names are case-sensitive",
         nothing},
        {"the sources' section in another case", [](D& t) { t.SetIni("[LNKMD]", "[lnkmd]"); },
         "configuration", "warn",
         "section [lnkmd] differs from [LNKMD] only in case: names are case-sensitive",
         [](const D&, const H& host) {
             // With the section unseen, neither kind of message goes out. The two queries then
             // differ: 389 gets no reply, while 392 is answered with error 620908.
             EXPECT_EQ(host.Published(0) + host.Published(1), 0);
             EXPECT_TRUE(host.Reply(389).is_null());
             EXPECT_EQ(host.Reply(392)["error_no"], "620908");
         },
         "warn"},

        // Data published wrong.
        {"a product record with a field missing",
         [](D& t) {
             t.EditProductLine(1, [](std::string& line) {
                 auto fields = GbkFields(line);
                 // The length plus 1 takes the delimiter too, so the field disappears instead of
                 // becoming empty. In "R|1|X|N" field 2 is {4, 1}; erasing 2 bytes at 4 leaves
                 // "R|1|N", and every later field moves one place to the left.
                 line.erase(fields[2].first, fields[2].second + 1);  // the ISIN
             });
         },
         "reff04", "warn",
         "1 product records have fewer fields than the 17 the template declares (line 2: 16)",
         [](const D& t, const H& host) {
             // Product 1 is row 2's security: its short name is its English name now.
             json product = host.Product(t.code);
             EXPECT_EQ(product["stock_name"], t.whole.Product(t.code)["english_name"]);
         }},
        {"a GBK name cut after its lead byte",
         [](D& t) {
             t.EditProductLine(1, [](std::string& line) {
                 auto fields = GbkFields(line);
                 // Start plus length minus 1 is the name's last byte, the second half of its last
                 // character. The lead byte left behind pairs with the "|" after it, so the short
                 // name swallows the English one and both differ from the whole day.
                 line.erase(fields[3].first + fields[3].second - 1, 1);  // the name's last byte
             });
         },
         "reff04", "warn", "takes the \"|\" after it as its second byte",
         [](const D& t, const H& host) {
             json product = host.Product(t.code), whole = t.whole.Product(t.code);
             EXPECT_NE(product["stock_name"], whole["stock_name"]);
             EXPECT_NE(product["english_name"], whole["english_name"]);
         }},
        {"names in UTF-8",
         [](D& t) {
             std::string path = t.Dated("hkexreff04", ".txt");
             WriteFile(path, mdtools::GbkToUtf8(ReadFile(path)));
         },
         "reff04", "warn", "the names are UTF-8, not GBK",
         [](const D& t, const H& host) {
             EXPECT_NE(host.Product(t.code)["stock_name"], t.whole.Product(t.code)["stock_name"]);
         }},
        {"zxjc6 larger than the bands present",
         [](D& t) {
             std::string path = t.Dated("hkexzxjc", ".txt"), text = ReadFile(path);
             // The ASSERT makes sure the expected table was found. The 8 bytes replaced are
             // "|0.01|1|", so only the count goes from 1 to 2, while the single band after it
             // stays as it was.
             size_t at = text.find("|0.01|1|9995.00|0.001");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 8, "|0.01|2|");
             WriteFile(path, text);
         },
         "zxjc", "warn",
         "(record 4: 2 counted, 1 there): the bands beyond are published with "
         "empty end_price",
         [](const D&, const H& host) {
             // Index 2 is the third spread table, which is record 4 of the file because the header
             // is record 1. The count decides how many bands go out, so a second one appears with
             // empty prices.
             json bands = host.Rows(1, 112212).at(2)["busi_data"]["rows"];
             ASSERT_EQ(bands.size(), 2u) << bands;
             EXPECT_EQ(bands[1]["end_price"], "");
             EXPECT_EQ(bands[1]["step_price"], "");
         }},
        {"the Hong Kong market without OpenFlag",
         [](D& t) {
             std::string path = t.Dated("imcparams", ".xml"), text = ReadFile(path);
             // The search for OpenFlag starts at "XHKG", so the flag of a market listed earlier is
             // not the one removed. The erase stops before the newline and leaves an empty line.
             size_t at = text.find("<OpenFlag>", text.find("XHKG"));
             text.erase(at, text.find('\n', at) - at);
             WriteFile(path, text);
         },
         "imcparams", "warn",
         "the XHKG market has no OpenFlag: the plug-in publishes the market "
         "as closed",
         [](const D& t, const H& host) {
             EXPECT_EQ(t.whole.Rows(1, 112214).at(0)["secumarket_ctrlstr"], "1");
             EXPECT_EQ(host.Rows(1, 112214).at(0)["secumarket_ctrlstr"], "0");
             EXPECT_EQ(host.Reply(392)["secumarket_ctrlstr"], "0");
         }},
        {"a quota column too narrow for the quota",
         [](D& t) {
             t.Rewrite("SJSSCXX.DBF", [](DbfTable& table) {
                 // The value has 14 characters and the column 10, so "40103633118.00" is stored as
                 // "4010363311". That still reads as a proper number but is about a tenth of the
                 // quota; a full column without a decimal point is the only sign.
                 int column = table.FieldIndex("SCSYED");
                 table.fields[column].length = 10;
                 table.rows[1][column] = "40103633118.00";
             });
         },
         "SJSSCXX", "warn", "row 2 holds \"4010363311\": all of its width, no decimal point",
         [](const D&, const H& host) {
             EXPECT_EQ(host.Rows(0, 112214).at(0)["surplus_quota"], "4010363311");
         }},
        {"a code column too narrow for the codes",
         [](D& t) {
             t.Rewrite("SJSHKHQ.DBF", [](DbfTable& table) {
                 // Field 0 is HQZQDM. Cut to 4 characters, "00011" and "00012" both become "0001",
                 // so two securities go out under one code, which is the 2 counted below.
                 table.fields[0].length = 4;
                 table.rows[1][0] = "00011";
                 table.rows[2][0] = "00012";
             });
         },
         "SJSHKHQ", "warn",
         "rows 2 and 3 hold the same code \"0001\" in HQZQDM (4 wide): the column is too narrow",
         [](const D&, const H& host) {
             int cut = 0;
             for (const json& row : host.Rows(0, 112202)) cut += row["stock_code"] == "0001";
             EXPECT_EQ(cut, 2);
         }},
        {"the market status rows in another order",
         [](D& t) {
             t.Rewrite("SJSSCXX.DBF",
                       [](DbfTable& table) { std::swap(table.rows[1], table.rows[2]); });
         },
         "SJSSCXX", "warn", "the Hong Kong row is row 3, not row 2",
         [](const D&, const H& host) {
             // The Hong Kong row is taken by its place and not searched for, so after the swap no
             // market status goes out at all. The log line shows that the row was filtered, not
             // that the file was unread.
             EXPECT_TRUE(host.Rows(0, 112214).empty());
             EXPECT_TRUE(host.Logged("该条行情记录不符合要求，将被过滤"));
         }},

        // A whole function dead.
        {"an empty product file", [](D& t) { WriteFile(t.Dated("hkexreff04", ".txt"), ""); },
         "reff04", "warn", "no product (R0401 record): no product message (112211)", noCode},
        {"a product file of its header only",
         [](D& t) {
             // The + 1 keeps the newline, so the header stays a complete line. Unlike the empty
             // file above, this one still has its first record and lacks only the products.
             std::string path = t.Dated("hkexreff04", ".txt"), text = ReadFile(path);
             WriteFile(path, text.substr(0, text.find('\n') + 1));
         },
         "reff04", "warn", "query 389 answers 620900 for every code", noCode},
        {"a tab-delimited product file",
         [](D& t) {
             std::string path = t.Dated("hkexreff04", ".txt"), text = ReadFile(path);
             for (char& c : text)
                 if (c == '|') c = '\t';
             WriteFile(path, text);
         },
         "reff04", "warn", "query 389 answers 620900 for every code",
         [](const D&, const H& host) {
             EXPECT_TRUE(host.Rows(1, 112211).empty());
             EXPECT_EQ(host.Reply(389)["error_no"], "620900");
         }},
        {"the code column missing",
         [](D& t) {
             // The codes themselves stay in the file; only the name they are looked up by is gone.
             t.Rewrite("SJSHKHQ.DBF", [](DbfTable& table) { table.fields[0].name = "HQZQDX"; });
         },
         "SJSHKHQ", "warn",
         "column HQZQDM (the security code) is missing: the plug-in reads it as empty: quotes go "
         "out without a code, and query 389 answers 620900 for every code",
         noCode},
        {"the quote file not configured", [](D& t) { t.SetIni("SJSHKHQ=", "; SJSHKHQ="); },
         "SJSHKHQ", "warn", "query 389 gets no reply at all",
         [](const D& t, const H& host) {
             // Without the file, query 389 gets no reply at all, unlike the error 620900 of the
             // cases above. The loss also reaches the reference data: products are still
             // published, but with a last price of "0".
             EXPECT_TRUE(host.Rows(0, 112202).empty());
             EXPECT_TRUE(host.Reply(389).is_null());
             EXPECT_EQ(host.Product(t.code)["last_price"], "0");
             EXPECT_TRUE(host.Logged("[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败"));
         }},
    };
    for (const DamagedDay& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps damages from adding up. `code` and `whole` come from
        // the first folder, so this counts on WriteDay producing the same day again from its fixed
        // seed.
        dir = std::make_unique<mdtest::TempDir>();
        WriteDay(*dir, today);
        c.damage(*this);

        CheckRun run = Check();
        const std::string verdict = c.verdict;
        const int exitCode = verdict == "fail" ? 1 : verdict == "warn" ? 3 : 0;
        EXPECT_EQ(run.code, exitCode) << run.err;
        // Asserted before the lookups below, because operator[] on the map would quietly add an
        // empty row for a key the check did not print.
        ASSERT_EQ(run.rows.size(), kKeys.size() + 1);
        for (const auto& row : run.rows) {
            if (row.first == c.key) continue;
            EXPECT_EQ(row.second["verdict"], c.others)
                << row.first << ": " << run.Reasons(row.first);
        }
        const json& row = run.rows[c.key];
        EXPECT_EQ(row["verdict"], c.verdict);
        // A warning leaves the source prepared; only a failure does not. This is the line between
        // exit codes 3 and 1.
        EXPECT_EQ(row["prepared"].get<bool>(), exitCode != 1);
        EXPECT_NE(run.Reasons(c.key).find(c.finding), std::string::npos) << run.Reasons(c.key);
        if (exitCode == 1) {
            // A failure shows the plug-in's own text, explained.
            bool pluginText = false;
            for (const json& reason : row["reasons"])
                if (reason["text_utf8"].is_string() && !reason["explanation"].empty())
                    pluginText = true;
            EXPECT_TRUE(pluginText) << run.Reasons(c.key);
        }
        EXPECT_EQ(run.summary["exit"], run.code);
        EXPECT_EQ(run.summary["fail"], exitCode == 1 ? 1 : 0);
        // The plug-in itself, loaded by mdhost on the same day, agrees.
        EXPECT_EQ(InitReportsFailure(), exitCode == 1);
        // And a warning names a loss the host has.
        if (exitCode == 3) {
            // Host is started only for warnings, since a failed day is already confirmed by
            // InitReportsFailure. The ASSERT stops a warning case that was added without its loss.
            ASSERT_TRUE(c.loss) << "a warning names its loss";
            c.loss(*this, Host(code));
        }
    }
}

TEST_F(DamagedDayTest, StrictTurnsAWarningIntoFailure) {
    SetIni("rate=", "; rate=");
    EXPECT_EQ(Check().code, 3);
    CheckRun strict = Check({"--strict"});
    // Only the exit code moves, from 3 to 1. "prepared" stays true, so a reader of the summary can
    // still tell a strict failure from a day the plug-in would refuse.
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.summary["exit"], 1);
    EXPECT_TRUE(strict.summary["prepared"].get<bool>());
    EXPECT_TRUE(strict.summary["strict"].get<bool>());
    // A day with nothing to warn of passes --strict.
    dir = std::make_unique<mdtest::TempDir>();
    WriteDay(*dir, today);
    EXPECT_EQ(Check({"--strict"}).code, 0);
}

TEST_F(CheckTest, AFileThatMayNotBeReadIsNamedSo) {
    // Root, and Windows' read-only attribute, read every file: nothing to see there.
    const std::string probe = dir->Write("probe", "x");
    // Whether permissions bind this user is found by trying, not by asking who the user is: the
    // probe loses its permissions and is then opened. If that works, the test could show nothing
    // and is skipped.
    std::filesystem::permissions(probe, std::filesystem::perms::none);
    if (FILE* readable = fopen(probe.c_str(), "rb")) {
        fclose(readable);
        GTEST_SKIP() << "this user reads a file without read permission";
    }
    // One source of each format: DBF, XML and delimited text. Each has to give the same reason
    // when it cannot be opened.
    for (const std::string& file :
         {dir->File("SJSHKHQ.DBF"), Dated("imcparams", ".xml"), Dated("hkexzxjc", ".txt")})
        std::filesystem::permissions(file, std::filesystem::perms::none);
    CheckRun run = Check();
    EXPECT_EQ(run.code, 1);
    for (const char* key : {"SJSHKHQ", "imcparams", "zxjc"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(run.rows[key]["verdict"], "fail");
        // The expected text is built with strerror, so it follows the wording of the C library in
        // use instead of one fixed spelling.
        EXPECT_NE(run.Reasons(key).find("the file cannot be opened for reading: " +
                                        std::string(strerror(EACCES))),
                  std::string::npos)
            << run.Reasons(key);
    }
}

TEST_F(CheckTest, ReadableRowsNameThePluginsTextAndItsMeaning) {
    std::filesystem::remove(Dated("imcparams", ".xml"));
    mdtools::ProgramResult r = mdtools::RunProgram({Bin("mdhost"), "check", "--config", Ini()});
    EXPECT_EQ(r.code, 1);
    std::string text;
    for (const std::string& line : r.lines) text += line + "\n";
    EXPECT_EQ(r.lines.front(), "mdhost check: date " + today + ", configuration " + Ini());
    // The blanks are part of what is tested: the key fills 19 columns and the verdict 6.
    // "imcparams" is followed by 10 blanks and "SJSHKHQ" further down by 12, so that the paths
    // line up.
    EXPECT_NE(text.find("  imcparams          fail  " + Dated("imcparams", ".xml")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("plug-in (level 4): 市场状态信息(imcparams.xml)文件：" +
                        Dated("imcparams", ".xml") + "不存在,请检查!"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("no file at the dated path"), std::string::npos);
    EXPECT_NE(text.find("  SJSHKHQ            ok    " + dir->File("SJSHKHQ.DBF")),
              std::string::npos);
    // Ten rows in all: the configuration's and nine sources, of which the one whose file was
    // removed fails.
    EXPECT_EQ(r.lines.back(),
              "9 ok, 0 warn, 1 fail: the plug-in would not prepare every configured source (exit "
              "1)");
}

TEST_F(CheckTest, TomorrowsStagedFilesAreCheckedWithDate) {
    const std::string tomorrow = LocalDate(1);
    // SetUp has already written today's day into the old folder. Staging into a new one makes sure
    // that no file dated today is there to be found by the second run.
    dir = std::make_unique<mdtest::TempDir>();
    WriteDay(*dir, tomorrow);

    CheckRun staged = Check({"--date", tomorrow});
    EXPECT_EQ(staged.code, 0) << staged.err;
    EXPECT_EQ(staged.summary["date"], tomorrow);
    EXPECT_EQ(staged.summary["ok"], 10);
    EXPECT_EQ(staged.rows["zxjc"]["path"], dir->File("hkexzxjc_" + tomorrow + ".txt"));
    EXPECT_EQ(staged.rows["SJSSCXX"]["details"]["row_one_date"], tomorrow);

    // Today the same files are not the day's: the dated names are missing and row 1 carries
    // tomorrow's date, as the plug-in started today finds too.
    CheckRun now = Check();
    EXPECT_EQ(now.code, 1);
    EXPECT_EQ(now.summary["date"], today);
    // All nine sources fail, for two reasons: six are looked up by a dated name that is not there,
    // and the three DBF files exist but carry tomorrow's date in row 1. The configuration's row is
    // not among them.
    EXPECT_EQ(now.summary["fail"], 9);
    EXPECT_NE(now.Reasons("rate").find("no file at the dated path"), std::string::npos);
    EXPECT_NE(now.Reasons("SJSHKHQ").find("行情日期:" + tomorrow + "不是当天日期:" + today),
              std::string::npos)
        << now.Reasons("SJSHKHQ");
    EXPECT_TRUE(InitReportsFailure());
}

TEST_F(CheckTest, BadUseExitsTwoWithAMessage) {
    const std::string ini = Ini();
    // The first line lacks its closing bracket and the second has no "=", so the file exists and
    // can be read but cannot be parsed.
    const std::string notIni = dir->Write("broken.ini", "[LNKMD\nSJSHKHQ\n");
    struct BadUse {
        std::vector<std::string> args;
        const char* message;
    };
    // The dates fail in different ways: separators, 29 February in a year that is no leap year,
    // month 13, seven digits, and no value at all. A directory given as the configuration gets the
    // same message as a missing file.
    const std::vector<BadUse> cases = {
        {{}, "--config FILE is required"},
        {{"--config", dir->File("missing.ini")}, "does not exist"},
        {{"--config", dir->Path()}, "does not exist"},
        {{"--config", notIni}, "is no valid INI file"},
        {{"--config", ini, "--date", "2024-01-05"}, "--date wants YYYYMMDD"},
        {{"--config", ini, "--date", "20230229"}, "--date wants YYYYMMDD"},
        {{"--config", ini, "--date", "20241301"}, "--date wants YYYYMMDD"},
        {{"--config", ini, "--date", "2024010"}, "--date wants YYYYMMDD"},
        {{"--config", ini, "--date"}, "--date"},
        {{"--config", ini, "--frobnicate"}, "--frobnicate"},
    };
    for (const BadUse& c : cases) {
        std::vector<std::string> argv = {Bin("mdhost"), "check"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        mdtools::ProgramResult r = mdtools::RunProgram(argv);
        EXPECT_EQ(r.code, 2);
        // The message is expected on the error output while the normal output stays empty, so a
        // program reading the rows never meets anything else there.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.lines.empty()) << "no rows for bad use";
    }
    // A leap day is a real day.
    EXPECT_NE(
        mdtools::RunProgram({Bin("mdhost"), "check", "--config", ini, "--date", "20240229"}).code,
        2);
}

// A plain TEST without the fixture: the help needs mdhost alone, so no day is written and a
// missing mdsim does not skip it.
TEST(ToolsCheckHelp, CheckExplainsItsOptionsAndExitCodes) {
    if (!std::filesystem::exists(Bin("mdhost")))
        GTEST_SKIP() << "mdhost is not built beside " << mdtools::ExecutableDir();
    mdtools::ProgramResult r = mdtools::RunProgram({Bin("mdhost"), "check", "--help"});
    EXPECT_EQ(r.code, 0);
    std::string text;
    for (const std::string& line : r.lines) text += line + "\n";
    // Pieces are looked for instead of the whole text, so the help can be laid out anew as long as
    // every option, verdict and exit code is still explained.
    for (const char* word : {"--config", "--date", "--json", "--strict", "ok, warn, fail",
                             "Exit codes: 0", "1 it would", "2 bad use", "3 it would prepare"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    r = mdtools::RunProgram({Bin("mdhost"), "--help"});
    text.clear();
    for (const std::string& line : r.lines) text += line + "\n";
    EXPECT_NE(text.find("check"), std::string::npos) << "the host's help names the subcommand";
}

}  // namespace

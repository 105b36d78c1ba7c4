// mdhost check as an operator runs it the evening before or the morning of a trading day: on
// mdsim's day, on days damaged one way each, for a staged next day, and with bad use. On
// every damaged day the check's exit code is compared with what the plug-in itself does with
// the same files when mdhost loads it and calls InitHQScan.
#include <gtest/gtest.h>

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

const char kInitFailed[] = "mdlink.dll...[CDealSgt::Init]配置的文件没有全部加载成功，请核实！";

// One run of the check, its rows by key and its summary.
struct CheckRun {
    int code = -1;
    std::string err;
    std::map<std::string, json> rows;
    std::vector<std::string> order;
    json summary;

    // Every text and explanation of a row, for a search.
    std::string Reasons(const std::string& key) const {
        std::string all;
        for (const json& reason : rows.at(key)["reasons"]) {
            if (reason["text_utf8"].is_string()) all += reason["text_utf8"].get<std::string>();
            all += " | " + reason["explanation"].get<std::string>() + "\n";
        }
        return all;
    }
};

class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(Bin("mdhost")) || !std::filesystem::exists(Bin("mdsim")))
            GTEST_SKIP() << "mdhost and mdsim are not built beside " << mdtools::ExecutableDir();
        today = LocalDate();
        WriteDay(*dir, today);
    }

    static void WriteDay(const mdtest::TempDir& folder, const std::string& date) {
        mdtools::ProgramResult init =
            mdtools::RunProgram({Bin("mdsim"), "init", folder.Path(), "--securities", "4", "--seed",
                                 "3", "--date", date});
        ASSERT_EQ(init.code, 0) << init.err;
    }

    std::string Ini() const { return dir->File("host.ini"); }
    std::string Dated(const std::string& stem, const char* extension) const {
        return dir->File(stem + "_" + today + extension);
    }

    CheckRun Check(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv = {Bin("mdhost"), "check", "--json", "--config", Ini()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mdtools::ProgramResult r = mdtools::RunProgram(argv);
        CheckRun run;
        run.code = r.code;
        run.err = r.err;
        for (const std::string& line : r.lines) {
            json object = json::parse(line);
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
        mdtools::DbfTable table;
        ASSERT_TRUE(mdtools::ReadDbfTable(dir->File(name), &table));
        ASSERT_TRUE(mdtools::WriteDamagedDbf(dir->File(name), table.fields, table.rows, damage));
    }

    std::string today;
    std::unique_ptr<mdtest::TempDir> dir = std::make_unique<mdtest::TempDir>();
};

const std::vector<std::string> kKeys = {
    "reff04",         "imcsecurityparams", "zxjc",    "rate",    "imcparams",
    "securityswitch", "SJSHKHQ",           "SJSSCXX", "SJSZQXX",
};

TEST_F(CheckTest, SimulatorsDayIsPreparedWithEveryRowOk) {
    CheckRun run = Check();
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.order, kKeys) << "one row a source, in the order the plug-in prepares them";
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
    EXPECT_EQ(run.summary["ok"], 9);
    EXPECT_EQ(run.summary["exit"], 0);
    EXPECT_TRUE(run.summary["prepared"].get<bool>());
    EXPECT_FALSE(InitReportsFailure());
}

class DamagedDayTest : public CheckTest {
  public:
    using CheckTest::Damage;
    using CheckTest::Dated;
    using CheckTest::dir;
};

// A day damaged one way, the row it shows on and what the row must say.
struct DamagedDay {
    const char* what;
    std::function<void(DamagedDayTest&)> damage;
    const char* key;
    const char* verdict;  // of that row; every other row stays ok
    const char* finding;  // in the row's texts or explanations
};

TEST_F(DamagedDayTest, CheckFailsExactlyWhenThePluginDoesNotPrepareEverySource) {
    using D = DamagedDayTest;
    using mdtools::DbfDamage;
    const std::vector<DamagedDay> cases = {
        {"header cut short", [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kShortHeader); },
         "SJSHKHQ", "fail", "fewer than the 32 of a dBASE header"},
        {"no field descriptors", [](D& t) { t.Damage("SJSSCXX.DBF", DbfDamage::kNoDescriptors); },
         "SJSSCXX", "fail", "field descriptors, not 1 to 254"},
        {"255 field descriptors",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kTooManyDescriptors); }, "SJSZQXX", "fail",
         "the header length gives no field descriptor, or more than 254"},
        {"record length too short",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kRecordLengthTooShort); }, "SJSZQXX", "fail",
         "does not hold the fields"},
        {"record length zero", [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kRecordLengthZero); },
         "SJSHKHQ", "fail", "smaller than its fields need"},
        {"descriptors cut", [](D& t) { t.Damage("SJSSCXX.DBF", DbfDamage::kDescriptorsCut); },
         "SJSSCXX", "fail", "ends inside its field descriptors"},
        {"record count beyond the file",
         [](D& t) { t.Damage("SJSHKHQ.DBF", DbfDamage::kCountBeyondFile); }, "SJSHKHQ", "warn",
         "rows beyond are read as the end of the file"},
        {"a column name without its NUL",
         [](D& t) { t.Damage("SJSZQXX.DBF", DbfDamage::kNameWithoutNul); }, "SJSZQXX", "warn",
         "column ZQZQDM (the security code) is missing"},
        {"row 1 of another day",
         [](D& t) {
             mdtools::DbfFile file(t.dir->File("SJSZQXX.DBF"));
             ASSERT_TRUE(file.SetValue(1, "ZQJYLB", "20000103"));
         },
         "SJSZQXX", "fail", "不是当天日期"},
        {"rows flagged deleted",
         [](D& t) {
             mdtools::DbfFile file(t.dir->File("SJSHKHQ.DBF"));
             ASSERT_TRUE(file.SetDeleted(3, true));
         },
         "SJSHKHQ", "warn", "1 rows are flagged deleted"},
        {"a directory in place of the file",
         [](D& t) {
             std::filesystem::remove(t.dir->File("SJSSCXX.DBF"));
             std::filesystem::create_directory(t.dir->File("SJSSCXX.DBF"));
         },
         "SJSSCXX", "fail", "the path names no regular file"},
        {"missing dated file", [](D& t) { std::filesystem::remove(t.Dated("imcparams", ".xml")); },
         "imcparams", "fail", "no file at the dated path"},
        {"XML nested beyond the loader's bound",
         [](D& t) {
             std::string deep = "<?xml version=\"1.0\"?>\n";
             for (int i = 0; i < 1000; ++i) deep += "<security>";
             WriteFile(t.Dated("imcsecurityparams", ".xml"), deep);
         },
         "imcsecurityparams", "fail", "elements nest deeper than the loader's bound of 256"},
        {"XML cut short",
         [](D& t) {
             std::string text = ReadFile(t.Dated("imcexchangerate", ".xml"));
             WriteFile(t.Dated("imcexchangerate", ".xml"), text.substr(0, text.size() / 2));
         },
         "rate", "fail", "not well-formed XML"},
        {"XML without the walked element",
         [](D& t) {
             WriteFile(t.Dated("securityswitch", ".xml"),
                       "<?xml version=\"1.0\"?>\n<securityswitch><Other/></securityswitch>\n");
         },
         "securityswitch", "fail", "has no <Security> element"},
        {"text file with a line beyond the parser's bound",
         [](D& t) {
             std::ofstream(t.Dated("hkexreff04", ".txt"), std::ios::app)
                 << "R0401|" << std::string(70000, 'x') << "\r\n";
         },
         "reff04", "fail", "the template parser"},
        {"text file with records of an undeclared type",
         [](D& t) {
             std::ofstream(t.Dated("hkexzxjc", ".txt"), std::ios::app)
                 << "R0499|1|x\r\nR0499|2\r\n";
         },
         "zxjc", "warn", "2 records of type \"R0499\", which the template does not declare"},
        {"a source not configured",
         [](D& t) {
             std::string ini = ReadFile(t.dir->File("host.ini"));
             size_t at = ini.find("rate=");
             ini.erase(at, ini.find('\n', at) + 1 - at);
             WriteFile(t.dir->File("host.ini"), ini);
         },
         "rate", "warn", "not configured"},
    };
    for (const DamagedDay& c : cases) {
        SCOPED_TRACE(c.what);
        dir = std::make_unique<mdtest::TempDir>();
        WriteDay(*dir, today);
        c.damage(*this);

        CheckRun run = Check();
        bool fails = std::string(c.verdict) == "fail";
        EXPECT_EQ(run.code, fails ? 1 : 0) << run.err;
        ASSERT_EQ(run.rows.size(), kKeys.size());
        for (const auto& row : run.rows) {
            if (row.first == c.key) continue;
            EXPECT_EQ(row.second["verdict"], "ok") << row.first << ": " << run.Reasons(row.first);
        }
        const json& row = run.rows[c.key];
        EXPECT_EQ(row["verdict"], c.verdict);
        EXPECT_EQ(row["prepared"].get<bool>(), !fails);
        EXPECT_NE(run.Reasons(c.key).find(c.finding), std::string::npos) << run.Reasons(c.key);
        if (fails) {
            // A failure shows the plug-in's own text, explained.
            bool pluginText = false;
            for (const json& reason : row["reasons"])
                if (reason["text_utf8"].is_string() && !reason["explanation"].empty())
                    pluginText = true;
            EXPECT_TRUE(pluginText) << run.Reasons(c.key);
        }
        EXPECT_EQ(run.summary["exit"], run.code);
        EXPECT_EQ(run.summary["fail"], fails ? 1 : 0);
        // The plug-in itself, loaded by mdhost on the same day, agrees.
        EXPECT_EQ(InitReportsFailure(), run.code == 1);
    }
}

TEST_F(CheckTest, ReadableRowsNameThePluginsTextAndItsMeaning) {
    std::filesystem::remove(Dated("imcparams", ".xml"));
    mdtools::ProgramResult r = mdtools::RunProgram({Bin("mdhost"), "check", "--config", Ini()});
    EXPECT_EQ(r.code, 1);
    std::string text;
    for (const std::string& line : r.lines) text += line + "\n";
    EXPECT_EQ(r.lines.front(), "mdhost check: date " + today + ", configuration " + Ini());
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
    EXPECT_EQ(r.lines.back(),
              "8 ok, 0 warn, 1 fail: the plug-in would not prepare every configured source (exit "
              "1)");
}

TEST_F(CheckTest, TomorrowsStagedFilesAreCheckedWithDate) {
    const std::string tomorrow = LocalDate(1);
    dir = std::make_unique<mdtest::TempDir>();
    WriteDay(*dir, tomorrow);

    CheckRun staged = Check({"--date", tomorrow});
    EXPECT_EQ(staged.code, 0) << staged.err;
    EXPECT_EQ(staged.summary["date"], tomorrow);
    EXPECT_EQ(staged.summary["ok"], 9);
    EXPECT_EQ(staged.rows["zxjc"]["path"], dir->File("hkexzxjc_" + tomorrow + ".txt"));
    EXPECT_EQ(staged.rows["SJSSCXX"]["details"]["row_one_date"], tomorrow);

    // Today the same files are not the day's: the dated names are missing and row 1 carries
    // tomorrow's date, as the plug-in started today finds too.
    CheckRun now = Check();
    EXPECT_EQ(now.code, 1);
    EXPECT_EQ(now.summary["date"], today);
    EXPECT_EQ(now.summary["fail"], 9);
    EXPECT_NE(now.Reasons("rate").find("no file at the dated path"), std::string::npos);
    EXPECT_NE(now.Reasons("SJSHKHQ").find("行情日期:" + tomorrow + "不是当天日期:" + today),
              std::string::npos)
        << now.Reasons("SJSHKHQ");
    EXPECT_TRUE(InitReportsFailure());
}

TEST_F(CheckTest, BadUseExitsTwoWithAMessage) {
    const std::string ini = Ini();
    const std::string notIni = dir->Write("broken.ini", "[LNKMD\nSJSHKHQ\n");
    struct BadUse {
        std::vector<std::string> args;
        const char* message;
    };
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
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.lines.empty()) << "no rows for bad use";
    }
    // A leap day is a real day.
    EXPECT_NE(
        mdtools::RunProgram({Bin("mdhost"), "check", "--config", ini, "--date", "20240229"}).code,
        2);
}

TEST(ToolsCheckHelp, CheckExplainsItsOptionsAndExitCodes) {
    if (!std::filesystem::exists(Bin("mdhost")))
        GTEST_SKIP() << "mdhost is not built beside " << mdtools::ExecutableDir();
    mdtools::ProgramResult r = mdtools::RunProgram({Bin("mdhost"), "check", "--help"});
    EXPECT_EQ(r.code, 0);
    std::string text;
    for (const std::string& line : r.lines) text += line + "\n";
    for (const char* word : {"--config", "--date", "--json", "ok, warn, fail", "Exit codes: 0",
                             "1 it would not", "2 bad use"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    r = mdtools::RunProgram({Bin("mdhost"), "--help"});
    text.clear();
    for (const std::string& line : r.lines) text += line + "\n";
    EXPECT_NE(text.find("check"), std::string::npos) << "the host's help names the subcommand";
}

}  // namespace

// The set-ups of the three real-time streams and their source checks: which files pass,
// what is reported once and what on every try, and what a failed set-up leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/msgbus/msgbus.h"
#include "src/frame/deal_sgt.h"
#include "src/os/os.h"
#include "tests/streams_fixture.h"
#include "tests/support/test_os.h"

namespace {

using StreamSetupTest = StreamsTest;

// Logged when the preparation fails within Init, which still returns 0. A failure on a later tick
// is logged with the text below, so the two can be counted apart.
const char kInitFailed[] = "[CDealSgt::Init]配置的文件没有全部加载成功，请核实！";
const char kRollFailed[] = "[CDealSgt::CheckIsDiffDate]配置的文件没有全部加载成功，请核实！";

// What differs between the three files.
struct FileCase {
    const char* name;
    const char* key;
    const char* emptyText;
    // The prefixes end where the path or the date found in the file begins; the tests append that
    // part and the rest of the sentence.
    const char* missingPrefix;
    const char* openPrefix;
    const char* wrongDatePrefix;
    // The file's source check (a function, since a pointer to a room's member called on
    // the plug-in object trips the sanitizer's type check across the virtual base).
    bool (*check)(CDealSgt&);
    int functionNo;  // its first stream message
};

// The tests loop over this table, so a new entry also needs its own branch in WriteFile, which
// treats any key it does not know as SJSZQXX.
const FileCase kFiles[] = {
    {"SJSHKHQ.DBF", "SJSHKHQ", "[CDealSgt::CheckHKHQDbf] 港股实时行情(sjshkhq.dbf)路径小于0!",
     "港股实时行情(sjshkhq.dbf)文件：", "[CDealSgt::CheckHKHQDbf] 打开 SJSHKHQ.DBF文件",
     "港股实时行情(sjshkhq.dbf)行情日期:", [](CDealSgt& s) { return s.CheckHKHQDbf(); }, 112202},
    {"SJSSCXX.DBF", "SJSSCXX", "[CDealSgt::CheckHKHQDbf] 市场实时状态(sjsscxx.dbf)路径小于0!",
     "市场实时状态(sjsscxx.dbf)文件：", "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件",
     "市场实时状态(sjsscxx.dbf)行情日期:", [](CDealSgt& s) { return s.CheckSCXXDbf(); }, 112214},
    {"SJSZQXX.DBF", "SJSZQXX", "[CDealSgt::CheckHKHQDbf] 证券实时状态(sjszqxx.dbf)路径小于0!",
     "证券实时状态(sjszqxx.dbf)文件：", "[CDealSgt::CheckZQXXDbf] 打开 SJSZQXX.DBF文件",
     "证券实时状态(sjszqxx.dbf)行情日期:", [](CDealSgt& s) { return s.CheckZQXXDbf(); }, 112230},
};

class CheckFixture : public StreamsTest {
  protected:
    // Writes the file of `c` with one data row, dated `date`.
    std::string WriteFile(const FileCase& c, const std::string& date = "") {
        std::string key = c.key;
        if (key == "SJSHKHQ") return WriteHk({HkRow()}, date);
        if (key == "SJSSCXX") return WriteScxx({ScxxRow()}, date);
        return WriteZqxx({ZqxxRow()}, date);
    }
};

using SourceChecks = CheckFixture;

TEST_F(SourceChecks, AnEmptyPathFailsAtOnce) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        // The check is called directly, without Init and with no file configured, so its own
        // message is the only one in the log.
        EXPECT_FALSE(c.check(DealSgt()));
        std::vector<mdtest::LogEvent> logs = rec.Logs();
        ASSERT_EQ(1u, logs.size());
        // The whole text is compared here, including the plug-in's name in front, which the texts
        // passed to CountLogs leave out.
        EXPECT_EQ(std::string("mdlink.dll...") + c.emptyText, logs[0].text);
        EXPECT_EQ(8, logs[0].level);
    }
}

TEST_F(SourceChecks, AMissingFileIsReportedOncePerDay) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        std::string path = dir.File(std::string("missing_") + c.name);
        // Clearing removes the keys left by the previous case, so that only this file is
        // configured. The enabling switch goes with them and has to be set again.
        config.Clear();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        config.Set("LNKMD", c.key, path);
        // The call counters keep running across cases, so the test compares differences and not
        // absolute numbers.
        int packersBefore = MsgbusPackerCalls();
        int messagesBefore = MsgbusEsbCalls();
        EXPECT_EQ(0, Init());  // InitHQScan itself succeeds; the preparation is retried
        EXPECT_EQ(1, rec.CountLogs(kInitFailed, 8));
        // Nothing but the two reply packers was made.
        EXPECT_EQ(packersBefore + 2, MsgbusPackerCalls());
        EXPECT_EQ(messagesBefore, MsgbusEsbCalls());
        EXPECT_EQ(1, RealCall());
        EXPECT_EQ(1, RealCall());
        // Init and both ticks try the file, yet the missing path is reported once.
        EXPECT_EQ(1, rec.CountLogs(std::string(c.missingPrefix) + path + "不存在,请检查!", 4));
        EXPECT_EQ(1, rec.CountLogs(kRollFailed, 8));
    }
}

TEST_F(SourceChecks, AFileThatAppearsLaterIsPreparedByTheNextTick) {
    std::string path = dir.File("SJSZQXX.DBF");
    config.Set("LNKMD", "SJSZQXX", path);
    // The file does not exist yet: Init leaves the stream unprepared, and the tick after it
    // returns 1 without publishing.
    EXPECT_EQ(0, Init());
    EXPECT_EQ(1, RealCall());
    WriteZqxx({ZqxxRow()});
    // One tick does both the preparation and the first publication, so no further call is needed
    // once the file is there.
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112230).size());
    EXPECT_EQ(1, rec.CountLogs("配置的文件全部加载成功，开始转行情文件!", 31));
}

TEST_F(SourceChecks, AWrongDateIsReportedOncePerDay) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        config.Clear();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        // One day behind the test's local date of 20240105, which the message quotes next to the
        // file's own date.
        WriteFile(c, "20240104");
        EXPECT_EQ(0, Init());
        EXPECT_EQ(1, RealCall());
        EXPECT_EQ(1, RealCall());
        EXPECT_EQ(1,
                  rec.CountLogs(
                      std::string(c.wrongDatePrefix) + "20240104不是当天日期:20240105,请检查!", 8));
        EXPECT_EQ(0u, rec.DataCount());
    }
}

TEST_F(SourceChecks, AFileThatCannotBeOpenedIsReportedOnEveryTry) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        config.Clear();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        // The file is written before the faults are set, and they are lifted again before the next
        // case, so they cover only the plug-in's own tries.
        std::string path = WriteFile(c);
        mdtest::OsFaults faults;
        faults.openFailNth = 1;
        faults.always = true;
        mdtest::SetOsFaults(faults);
        EXPECT_EQ(0, Init());
        EXPECT_EQ(1, RealCall());
        EXPECT_EQ(1, RealCall());
        mdtest::SetOsFaults(mdtest::OsFaults());
        // Three reports for three tries: one from Init and one from each tick. Unlike a missing
        // file or a wrong date, this failure is not held back after the first report.
        EXPECT_EQ(3, rec.CountLogs(std::string(c.openPrefix) + path + "失败！", 8));
        EXPECT_EQ(0u, rec.DataCount());
    }
}

TEST_F(SourceChecks, ADateWithBlanksAroundItPasses) {
    std::vector<mdtools::DbfField> fields = mdtools::ZqxxFields();
    // Widened to hold the date with its blanks: 1 before it, 8 digits and 3 after it make 12.
    fields[1].length = 12;  // ZQJYLB
    std::string path = dir.File("SJSZQXX.DBF");
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, {{"", " " + Today() + "   "}, ZqxxRow().Values()}));
    config.Set("LNKMD", "SJSZQXX", path);
    EXPECT_EQ(0, Init());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112230).size());
}

TEST_F(SourceChecks, ADateFollowedByMoreTextFails) {
    std::vector<mdtools::DbfField> fields = mdtools::ZqxxFields();
    fields[1].length = 12;
    std::string path = dir.File("SJSZQXX.DBF");
    // Nine characters, of which the first eight are today's date. The check compares the whole
    // value, so the X makes it fail, and the message shows the value with it.
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, {{"", Today() + "X"}, ZqxxRow().Values()}));
    config.Set("LNKMD", "SJSZQXX", path);
    EXPECT_EQ(0, Init());
    EXPECT_EQ(
        1, rec.CountLogs("证券实时状态(sjszqxx.dbf)行情日期:20240105X不是当天日期:20240105,请检查!",
                         8));
}

TEST_F(SourceChecks, APassedCheckMakesEveryReaderOpenTheFileThatIsThereNow) {
    WriteHk({HkRow()});
    ASSERT_EQ(0, Init());
    // Both paths read the old file first. A reader that kept it open would go on finding 00700
    // after the replacement.
    Drain();
    ScanHk();
    rec.Clear();
    // The exchange replaces the file (a new file renamed over the old one) for the next day.
    SetDate(2024, 1, 6);
    HkRow next;
    next.code = "00005";
    WriteHk({next}, "20240106");
    EXPECT_EQ((std::vector<int>{0, 1}), Drain());
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ("00005", quotes[0].pack.Text(0, "stock_code"));
    // The UDP path is checked separately from the stream: it too has to find the new file's row.
    EXPECT_EQ(0, ScanHk());
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(1u, udp.size());
    EXPECT_EQ("00005", UdpPack(udp[0]).Text(0, "stock_code"));
    EXPECT_EQ(0, rec.CountLogs("不是当天日期"));
}

TEST_F(StreamSetupTest, AnUnconfiguredStreamStaysIdleAndCountsAsPrepared) {
    WriteHk({HkRow()});
    // Only the quote file has a key. The two streams without one do not count as failures, so the
    // message about files not loaded must not appear.
    EXPECT_EQ(0, Init());
    EXPECT_EQ(0, rec.CountLogs(kInitFailed));
    // The two reply packers and the quote stream's three packers and three messages.
    EXPECT_EQ(5, MsgbusLivePackers());
    EXPECT_EQ(3, MsgbusLiveMessages());
    EXPECT_EQ((std::vector<int>{0, 1}), Drain());
    // One quote row gives two stream messages in a single call: the quote itself and its upper and
    // lower price limits.
    EXPECT_EQ(2u, rec.Data(0, -1).size());
    ReleaseHQScan();
    // The release frees the reply packers as well as those of the stream, so the count falls from
    // five to zero.
    EXPECT_EQ(0, MsgbusLivePackers());
    EXPECT_EQ(0, MsgbusLiveMessages());
}

TEST_F(StreamSetupTest, AStreamWhoseKeyWasRemovedIsIdleAfterTheNextDayRoll) {
    WriteHk({HkRow()});
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, ScanHk());
    config.Erase("LNKMD", "SJSHKHQ");
    // The key is gone, and the new date makes the next pass roll the day and look at the
    // configuration again.
    SetDate(2024, 1, 6);
    rec.Clear();
    EXPECT_EQ(0, ScanHk());
    // An idle stream has nothing to do, so the tick reports the end of the cycle at once, and no
    // log line complains about the empty key.
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0, rec.CountLogs("配置为空"));
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(StreamSetupTest, APathWithADatePatternIsResolved) {
    WriteZqxx({ZqxxRow()});
    ASSERT_TRUE(mdtools::WriteDbf(dir.File("SJSZQXX_20240105.DBF"), mdtools::ZqxxFields(),
                                  {{"", Today()}, ZqxxRow().Values()}));
    // This replaces the plain path that WriteZqxx configured. With the local day 20240105 the
    // pattern gives SJSZQXX_20240105.DBF, the file written just above.
    config.Set("LNKMD", "SJSZQXX", dir.File("SJSZQXX_YYYYMMDD.DBF"));
    EXPECT_EQ(0, Init());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112230).size());
}

TEST_F(StreamSetupTest, EachFailedCreationIsReportedAndRetried) {
    // The reply packers are the first two packers InitHQScan makes.
    struct Case {
        // Packers and messages are counted separately, and 0 means that none fails. The stream's
        // own packers start at number 3, so the quote stream's three are 3, 4 and 5.
        const char* key;
        int failPacker;
        int failMessage;
        const char* text;
    } cases[] = {
        {"SJSHKHQ", 3, 0, "创建SJSHKHQ.DBF的UDP打包器失败!"},
        {"SJSHKHQ", 4, 0, "创建SJSHKHQ.DBF的行情打包器失败!"},
        {"SJSHKHQ", 5, 0, "创建SJSHKHQ.DBF转上下限价打包器失败!"},
        {"SJSHKHQ", 0, 1, "创建SJSHKHQ.DBF转行情ESB包失败!"},
        {"SJSHKHQ", 0, 2, "创建SJSHKHQ.DBF转UDP的ESB包失败!"},
        {"SJSHKHQ", 0, 3, "创建SJSHKHQ.DBF转上下限价ESB包失败!"},
        {"SJSSCXX", 3, 0, "创建SJSSCXX.DBF转UDP打包器失败!"},
        {"SJSSCXX", 4, 0, "创建SJSSCXX.DBF转行情打包器失败!"},
        {"SJSSCXX", 0, 1, "创建SJSSCXX.DBF转行情ESB包失败!"},
        {"SJSSCXX", 0, 2, "创建SJSSCXX.DBF转UDP的ESB包失败!"},
        {"SJSZQXX", 3, 0, "创建SJSZQXX.DBF转行情打包器失败!"},
        {"SJSZQXX", 0, 1, "创建SJSZQXX.DBF转行情ESB包失败!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetPlugin();
        // Only one stream may be configured, since the packers of another would shift the numbers
        // in the table.
        config.Clear();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        std::string key = c.key;
        if (key == "SJSHKHQ") WriteHk({HkRow()});
        if (key == "SJSSCXX") WriteScxx({ScxxRow()});
        if (key == "SJSZQXX") WriteZqxx({ZqxxRow()});
        MsgbusFailPacker(c.failPacker, 0);
        MsgbusFailEsb(c.failMessage, 0);
        EXPECT_EQ(0, Init());
        // The faults are lifted before the tick below, so that its retry can succeed.
        MsgbusFailPacker(0, 0);
        MsgbusFailEsb(0, 0);
        EXPECT_EQ(1, rec.CountLogs(c.text, 8));
        EXPECT_EQ(1, rec.CountLogs(kInitFailed, 8));
        EXPECT_TRUE(rec.Data().empty());
        // The next tick prepares again and the stream publishes.
        EXPECT_EQ(0, RealCall());
        EXPECT_FALSE(rec.Data().empty());
        ReleaseHQScan();
        // This covers the failed attempt as well as the retry: a packer left over from the broken
        // set-up would keep the count above zero.
        EXPECT_EQ(0, MsgbusLivePackers());
        EXPECT_EQ(0, MsgbusLiveMessages());
    }
}

TEST_F(StreamSetupTest, InitTwiceKeepsOneSetOfPackers) {
    WriteHk({HkRow()});
    WriteScxx({ScxxRow()});
    WriteZqxx({ZqxxRow()});
    ASSERT_EQ(0, Init());
    int packers = MsgbusLivePackers();
    int messages = MsgbusLiveMessages();
    // A second Init without a release in between must not add to the packers and messages already
    // made.
    ASSERT_EQ(0, Init());
    EXPECT_EQ(packers, MsgbusLivePackers());
    EXPECT_EQ(messages, MsgbusLiveMessages());
    // One row from each of the three files, one per call, then 1 for the end of the cycle.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Drain());
    // Two messages from the quote row and one from each status row make four; a doubled set-up
    // would show here as repeats.
    EXPECT_EQ(4u, rec.Data(0, -1).size());
}

}  // namespace

// The plug-in frame as a host sees it: init, callbacks, scan thread, properties, logging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/api/pluginapi.h"
#include "host/msgbus/msgbus.h"
#include "src/frame/globals.h"
#include "src/frame/scan_thread.h"
#include "tests/plugin_fixture.h"
#include "tools/common/platform.h"

using mdtools::Utf8ToGbk;

namespace {

using FrameTest = PluginTest;

// The packer call counter is compared with its value before the call, so creations made earlier do
// not matter. An unchanged counter shows that the null check comes before the first packer
// creation.
TEST_F(FrameTest, NullConfigurationIsRefusedWithoutMakingPackers) {
    int callsBefore = MsgbusPackerCalls();
    EXPECT_EQ(-1, InitHQScan("", 0, 0, nullptr));
    EXPECT_EQ(callsBefore, MsgbusPackerCalls());
    EXPECT_EQ(0, MsgbusLivePackers());
    std::vector<mdtest::LogEvent> logs = rec.Logs();
    ASSERT_EQ(1u, logs.size());
    // Compares the raw GBK bytes as delivered to the callback, so a message sent in UTF-8 would
    // fail here.
    EXPECT_EQ(Utf8ToGbk("mdlink.dll...参数为空!"), logs[0].gbk);
    EXPECT_EQ(16, logs[0].level);
    EXPECT_EQ(3, logs[0].third);
}

// The second argument 0 makes the fault fire once, at the n-th creation. Both failures log the
// same text, so the return code alone tells which packer failed: -10 for the first, -11 for the
// second.
TEST_F(FrameTest, ReplyPackerFailuresGiveTheirCodes) {
    struct Case {
        int failNth;
        int expected;
    } cases[] = {{1, -10}, {2, -11}};
    for (const Case& c : cases) {
        // Starts each case afresh, since the count of one log message below is meant per case.
        ResetPlugin();
        MsgbusFailPacker(c.failNth, 0);
        EXPECT_EQ(c.expected, Init()) << "failing packer " << c.failNth;
        EXPECT_EQ(1,
                  rec.CountLogs("[InitHQScan] g_p397ErrorV1Packer获取版本号: 1, 打包器失败!", 16));
        // Disarms the fault so that it cannot reach the next case or a later test.
        MsgbusFailPacker(0, 0);
    }
}

TEST_F(FrameTest, InitWithNothingConfiguredSucceedsAndReleaseFreesEverything) {
    EXPECT_EQ(0, Init());
    // With no sources configured, the two reply packers that InitHQScan makes are the ones left
    // alive.
    EXPECT_EQ(2, MsgbusLivePackers());
    ReleaseHQScan();
    EXPECT_EQ(0, MsgbusLivePackers());
    EXPECT_EQ(0, MsgbusLiveMessages());
    EXPECT_EQ(1, rec.CountLogs("释放资源退出完闭!", 2));
}

TEST_F(FrameTest, UnknownCallbackTypeKeepsBothCallbacks) {
    EXPECT_EQ(-1, CallbackRegister(3, nullptr));
    // Provokes a log message: its arrival in the recorder proves that the refused registration
    // left the message callback in place. The data callback is checked by its pointer.
    EXPECT_EQ(-1, InitHQScan("", 0, 0, nullptr));
    EXPECT_EQ(1, rec.CountLogs("参数为空!"));
    EXPECT_EQ(g_pfnDataCallback.load(), &mdtest::Recorder::OnData);
}

TEST_F(FrameTest, MessagesBeforeRegistrationAreDropped) {
    CallbackRegister(kCallbackMessage, nullptr);
    // This init fails and would log its null-parameter message, but there is no callback to
    // receive it.
    EXPECT_EQ(-1, InitHQScan("", 0, 0, nullptr));
    EXPECT_TRUE(rec.Logs().empty());
}

TEST_F(FrameTest, StartScanWithoutUdpTurnsUdpOffForGood) {
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, g_bUdpEnabled.load());
    EXPECT_EQ(0, StartScan(0, 0, 0, 0));
    EXPECT_EQ(0, g_bUdpEnabled.load());
    StopScan();
    // Asks for UDP again with second argument 1. The flag was cleared by the start with 0 and must
    // stay 0, so a restart does not bring UDP back.
    EXPECT_EQ(0, StartScan(0, 1, 0, 0));
    EXPECT_EQ(0, g_bUdpEnabled.load());
    StopScan();
}

TEST_F(FrameTest, StopScanEndsTheScanThread) {
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    EXPECT_TRUE(ScanThread().IsRunning());
    EXPECT_EQ(1, g_bScanStarted.load());
    StopScan();
    EXPECT_FALSE(ScanThread().IsRunning());
    EXPECT_TRUE(ScanThread().m_bRunFinished.load());
    EXPECT_EQ(0, g_bScanStarted.load());
    // Without a running loop it returns at once.
    StopScan();
    StopScan();
}

TEST_F(FrameTest, ReleaseWithTheScanThreadRunningStopsItFirst) {
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    // Called without StopScan first: release itself has to end the loop before it frees the
    // packers.
    ReleaseHQScan();
    EXPECT_FALSE(ScanThread().IsRunning());
    EXPECT_EQ(0, MsgbusLivePackers());
}

TEST_F(FrameTest, SpecialDealAlwaysGivesZero) {
    for (int x : {0, 1, -1, 12345}) EXPECT_EQ(0, SpecialDeal(x));
}

TEST_F(FrameTest, GetNewPropertyWithANullPointerWritesNothing) {
    std::vector<char> name(64, 'x'), file(64, 'x'), version(64, 'x'), exchange(64, 'x'),
        functions(100, 'x'), section(100, 'x'), table(kPropertyRecordSize * 9, 'x');
    char* buffers[7] = {name.data(),      file.data(),    version.data(), exchange.data(),
                        functions.data(), section.data(), table.data()};
    // Passes null for one argument at a time, the other six valid. The buffers hold 'x'
    // beforehand, so a write made before a later argument was found null would show below.
    for (int missing = 0; missing < 7; ++missing) {
        char* args[7];
        for (int i = 0; i < 7; ++i) args[i] = i == missing ? nullptr : buffers[i];
        EXPECT_EQ(-1,
                  GetNewProperty(args[0], args[1], args[2], args[3], args[4], args[5], args[6]));
    }
    for (char* buffer : buffers) EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(std::string(table.size(), 'x'), std::string(table.begin(), table.end()));
}

TEST_F(FrameTest, GetNewPropertyFillsTheRecord) {
    char name[64], file[64], version[64], exchange[64], functions[100], section[100];
    // The 'x' filling leaves no zero bytes behind, so the string comparisons below also depend on
    // the terminators GetNewProperty writes.
    std::vector<char> table(kPropertyRecordSize * 9, 'x');
    ASSERT_EQ(0, GetNewProperty(name, file, version, exchange, functions, section, table.data()));
    EXPECT_EQ(Utf8ToGbk("深港通"), name);
    EXPECT_STREQ("mdlink.dll", file);
    EXPECT_STREQ("8.0.8.34", version);
    EXPECT_STREQ("S", exchange);
    EXPECT_STREQ(",389,392,", functions);
    EXPECT_STREQ("LNKMD", section);
    const char* expected[9][3] = {
        {"reff04", "港股产品", "hkexreff04_YYYYMMDD.txt"},
        {"zxjc", "最小价差", "hkexzxjc_YYYYMMDD.txt"},
        {"rate", "市场汇率", "imcexchangerate_YYYYMMDD.xml"},
        {"imcparams", "市场状态", "imcparams_YYYYMMDD.xml"},
        {"imcsecurityparams", "互联标的", "imcsecurityparams_YYYYMMDD.xml"},
        {"securityswitch", "业务开关", "securityswitch_YYYYMMDD.xml"},
        {"SJSHKHQ", "港股实时行情", "SJSHKHQ.DBF"},
        {"SJSSCXX", "市场实时状态", "SJSSCXX.DBF"},
        {"SJSZQXX", "证券实时状态", "SJSZQXX.DBF"},
    };
    for (int i = 0; i < 9; ++i) {
        // Stride and offsets are written as numbers to pin the layout the host reads. Record 2
        // starts at byte 6344, its title at 6444 and its file name at 7468.
        const char* record = table.data() + i * 3172;
        EXPECT_STREQ(expected[i][0], record) << i;
        EXPECT_EQ(Utf8ToGbk(expected[i][1]), std::string(record + 100)) << i;
        EXPECT_STREQ(expected[i][2], record + 1124) << i;
    }
}

// A configuration object that only answers at slots 5 and 6: every other slot aborts, so a
// plug-in that called the wrong slot would end the test.
class StrictConfig : public IHostConfig {
  public:
    // Counted from zero in the order listed here, GetString is slot 5 and GetInt slot 6.
    int MDCALL Revision() override { abort(); }
    int MDCALL SectionCount() override { abort(); }
    int MDCALL HasSection(const char*) override { abort(); }
    int MDCALL HasKey(const char*, const char*) override { abort(); }
    const char* MDCALL SourceName() override { abort(); }
    const char* MDCALL GetString(const char* section, const char* key, const char*) override {
        // Notes each lookup as "section/key" for the test to search, then answers with an empty
        // text whatever default was passed.
        texts.push_back(std::string(section) + "/" + key);
        return "";
    }
    int MDCALL GetInt(const char* section, const char* key, int) override {
        numbers.push_back(std::string(section) + "/" + key);
        // Enables the plug-in and gives 7 for other numbers, so a quick mode of 7 must have come
        // through this call.
        return std::string(key) == "mdlink.dll_S_enable" ? 1 : 7;
    }
    std::vector<std::string> texts;
    std::vector<std::string> numbers;
};

TEST_F(FrameTest, ConfigurationIsReadOnlyThroughSlotsFiveAndSix) {
    StrictConfig strict;
    ASSERT_EQ(0, InitHQScan("", 0, 0, &strict));
    EXPECT_EQ(7, g_nQuickMode.load());
    EXPECT_EQ(1, g_nPluginEnabled.load());
    EXPECT_NE(strict.numbers.end(),
              std::find(strict.numbers.begin(), strict.numbers.end(), "miscconfig/enable_quick"));
    EXPECT_NE(strict.texts.end(),
              std::find(strict.texts.begin(), strict.texts.end(), "LNKMD/SJSHKHQ"));
    // Runs both ticks as well, so that a wrong slot used there would abort too.
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1, TimeCall(0));
}

TEST_F(FrameTest, DisabledPluginPublishesNothing) {
    // Must come before Init, which reads the switch. A disabled plug-in still initialises with 0,
    // and both ticks return 1.
    config.Set("exchange_enable", "mdlink.dll_S_enable", "0");
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(0u, rec.DataCount());
}

}  // namespace

// The day roll: release and prepare everything again on a new local date.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "src/frame/deal_sgt.h"
#include "src/frame/globals.h"
#include "tests/plugin_fixture.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"

namespace {

using DayRollTest = PluginTest;

// A quote file dated `date` with one data row.
void WriteQuoteFile(const std::string& path, const std::string& date) {
    std::vector<mdtools::DbfRow> rows = {
        {"00000", "", "", "", "", "", "", "", date},
        {"00700", "TENCENT", "300.000", "301.000", "302.000", "299.000", "100", "30100.000", "S",
         "", "330.000", "270.000", "1"},
    };
    ASSERT_TRUE(mdtools::WriteDbf(path, mdtools::HkhqFields(), rows));
}

TEST_F(DayRollTest, FailedStartIsRetriedUntilTheFilesAppear) {
    std::string quotes = dir.File("SJSHKHQ.DBF");
    config.Set("LNKMD", "SJSHKHQ", quotes);
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::Init]配置的文件没有全部加载成功，请核实！", 8));

    // Every tick retries, the failure is logged once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, RealCall());
    EXPECT_EQ(-1, DealSgt().CheckIsDiffDate());
    EXPECT_EQ(1,
              rec.CountLogs("[CDealSgt::CheckIsDiffDate]配置的文件没有全部加载成功，请核实！", 8));
    EXPECT_EQ(1, rec.CountLogs("不存在,请检查!", 4));

    WriteQuoteFile(quotes, Today());
    EXPECT_EQ(0, DealSgt().CheckIsDiffDate());
    EXPECT_EQ(1, rec.CountLogs("配置的文件全部加载成功，开始转行情文件!", 31));
    STReportOnce cleared;
    memset(&cleared, 0, sizeof(cleared));
    EXPECT_EQ(0, memcmp(&cleared, &DealSgt().m_stOnce, sizeof(cleared)));
    EXPECT_EQ(0, g_nTimeStage.load());
    EXPECT_EQ(0, DealSgt().CheckIsDiffDate());
    EXPECT_EQ(1, rec.CountLogs("配置的文件全部加载成功，开始转行情文件!", 31));
}

// A configuration that holds the preparation inside GetString of one key until released,
// and counts how often that key was read.
class GatedConfig : public mdtools::IniConfig {
  public:
    const char* MDCALL GetString(const char* section, const char* key, const char* def) override {
        if (std::string(key) == "SJSHKHQ") {
            ++reads;
            entered = true;
            while (!open.load()) std::this_thread::yield();
        }
        return IniConfig::GetString(section, key, def);
    }
    std::atomic<int> reads{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> open{true};
};

TEST_F(DayRollTest, SecondThreadWaitsForTheRollAndThenGoesOn) {
    GatedConfig gated;
    gated.Set("exchange_enable", "mdlink.dll_S_enable", "1");
    ASSERT_EQ(0, InitHQScan("", 0, 0, &gated));
    ASSERT_EQ(1, gated.reads.load());

    SetDate(2024, 1, 6);
    gated.open = false;
    gated.entered = false;
    std::atomic<int> first{99}, second{99};
    std::thread roller([&] { first = DealSgt().CheckIsDiffDate(); });
    ASSERT_TRUE(mdtest::Recorder::WaitFor([&] { return gated.entered.load(); }));
    std::thread waiter([&] { second = DealSgt().CheckIsDiffDate(); });
    // The second check cannot finish while the roll is held inside its preparation.
    EXPECT_FALSE(mdtest::Recorder::WaitFor([&] { return second.load() != 99; }, 200));
    gated.open = true;
    roller.join();
    waiter.join();
    EXPECT_EQ(0, first.load());
    EXPECT_EQ(0, second.load());
    EXPECT_EQ(2, gated.reads.load());
    EXPECT_EQ(1, rec.CountLogs("配置的文件全部加载成功，开始转行情文件!", 31));
}

}  // namespace

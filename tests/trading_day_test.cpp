// Dated file names and the day roll.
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

using TradingDayTest = PluginTest;

// Each row gives the local date, the name handed to FormatFileName and the text the same buffer
// must hold afterwards. The tests set the date themselves through the fixture, so the expected
// names and day numbers do not depend on the day they run.
struct NameCase {
    int year, month, day;
    const char* name;
    const char* expected;
};

TEST_F(TradingDayTest, FormatFileNameResolvesEachPatternInOrder) {
    // The M after a dot takes one character, 1 to 9 and then A, B and C for October to December,
    // so X.MDD on 7 October gives X.A07.
    const NameCase cases[] = {
        {2024, 1, 5, "hkexreff04_YYYYMMDD.txt", "hkexreff04_20240105.txt"},
        {2024, 12, 31, "a_yymmdd_MMDD", "a_241231_1231"},
        {2024, 12, 31, "b_YYMMDD_mmdd", "b_241231_1231"},
        {2024, 1, 5, "SJSHKHQ.MDD", "SJSHKHQ.105"},
        {2024, 10, 7, "X.MDD", "X.A07"},
        {2024, 11, 30, "X.MDD", "X.B30"},
        {2024, 12, 1, "X.MDD", "X.C01"},
        {2024, 10, 7, "dir.M/file.M", "dir.A/file.A"},
        {2024, 9, 9, "YYYYMMDD_YYYYMMDD", "20240909_20240909"},
        // "YYYYMMDD" goes first, so its "MMDD" is not taken on its own.
        {2024, 3, 4, "x_YYYYMMDD_MMDD", "x_20240304_0304"},
        // Case-sensitive: nothing of these is a pattern.
        {2024, 3, 4, "yyyymmdd_Mmdd.m", "yy240304_Mmdd.m"},
        {2024, 3, 4, "/data/SJSHKHQ.DBF", "/data/SJSHKHQ.DBF"},
        {2024, 3, 4, "", ""},
    };
    for (const NameCase& c : cases) {
        SetDate(c.year, c.month, c.day);
        // The name is rewritten in place, so it needs a writable buffer; strncpy copies at most
        // 1023 bytes and the zeroed last byte ends the text.
        char name[1024] = {0};
        strncpy(name, c.name, sizeof(name) - 1);
        EXPECT_EQ(0, DealSgt().FormatFileName(name)) << c.name;
        EXPECT_STREQ(c.expected, name) << c.name;
    }
    EXPECT_EQ(-1, DealSgt().FormatFileName(nullptr));
    EXPECT_EQ(1, rec.CountLogs("pFileName is NULL", 8));
}

TEST_F(TradingDayTest, TodayNumberFollowsTheLocalDate) {
    SetDate(2024, 12, 31);
    EXPECT_EQ(20241231, DealSgt().TodayNumber());
    SetDate(2025, 1, 1);
    EXPECT_EQ(20250101, DealSgt().TodayNumber());
}

}  // namespace

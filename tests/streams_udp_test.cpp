// The UDP push and its counters, and the UDP path run by the scan thread itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "src/frame/deal_sgt.h"
#include "src/frame/globals.h"
#include "src/frame/scan_thread.h"
#include "tests/streams_fixture.h"

namespace {

using UdpPushTest = StreamsTest;
using ScanThreadTest = StreamsTest;

// Both texts start right after the number of seconds. A test can put "Every 120" in front, or
// leave the seconds out when they do not matter, since CountLogs also finds a part of a line.
const char kHkhqCount[] = " seconds,trans hkhq udp successfully number:";
const char kScxxCount[] = " seconds,trans scxx udp successfully number:";

// A report needs more than 120000 ms since the last one: 121000 - 1000 is exactly that and stays
// silent, 121001 reports. The seconds are rounded down, so 300999 ms reads as 300. The push that
// sets off the report is counted in it, hence 4 after three earlier pushes.
TEST_F(UdpPushTest, CountersReportOnlyAfterMoreThanTwoMinutes) {
    struct Case {
        uint32_t last;  // tick count of the last report (the reset)
        uint32_t now;
        int stream;
        int earlierPushes;
        const char* expected;  // the report, or "" for none
    } cases[] = {
        {1000, 121000, 0, 0, ""},
        {1000, 121001, 0, 0, "Every 120 seconds,trans hkhq udp successfully number:1!"},
        {1000, 121001, 0, 3, "Every 120 seconds,trans hkhq udp successfully number:4!"},
        {1000, 121000, 1, 0, ""},
        {1000, 121001, 1, 2, "Every 120 seconds,trans scxx udp successfully number:3!"},
        {1000, 301999, 1, 0, "Every 300 seconds,trans scxx udp successfully number:1!"},
        // The tick count wraps.
        {0xFFFFF000u, 0xFFFFF000u + 120001u, 0, 0,
         "Every 120 seconds,trans hkhq udp successfully number:1!"},
        {0xFFFFF000u, 0xFFFFF000u + 120000u, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.now - c.last) + " ms, stream " + std::to_string(c.stream));
        // The tick must be set before the reset, which takes it as the time of the last report.
        // The earlier pushes run at that same tick, so they add to the count without reporting.
        SetTick(c.last);
        ResetPlugin();
        for (int i = 0; i < c.earlierPushes; ++i)
            EXPECT_EQ(0, SetOnQueuePushToUDP("x", 1, 0, 0, c.stream));
        SetTick(c.now);
        EXPECT_EQ(0, SetOnQueuePushToUDP("abc", 3, 0, 0, c.stream));
        int reports = rec.CountLogs("Every ");
        if (c.expected[0] == '\0') {
            EXPECT_EQ(0, reports);
        } else {
            EXPECT_EQ(1, reports);
            EXPECT_EQ(1, rec.CountLogs(c.expected, 0));
        }
        std::vector<mdtest::DataEvent> data = rec.Data();
        // Every push reaches the host, with or without a report; the counters only watch.
        ASSERT_EQ(static_cast<size_t>(c.earlierPushes + 1), data.size());
        EXPECT_EQ("abc", data.back().bytes);
        EXPECT_EQ(2, data.back().kind);
    }
}

// The report at 125001 restarts both time and count. "b" and "c" add two; "c" comes at 245001,
// exactly 120000 ms later, and stays silent. "d", one millisecond on, reports 3.
TEST_F(UdpPushTest, TheCountRestartsAfterAReport) {
    SetTick(5000);
    ResetPlugin();
    SetTick(5000 + 120001);
    SetOnQueuePushToUDP("a", 1, 0, 0, 0);
    SetTick(5000 + 120002);
    SetOnQueuePushToUDP("b", 1, 0, 0, 0);
    SetTick(5000 + 120001 + 120000);
    SetOnQueuePushToUDP("c", 1, 0, 0, 0);
    EXPECT_EQ(1, rec.CountLogs("Every "));
    SetTick(5000 + 120001 + 120001);
    SetOnQueuePushToUDP("d", 1, 0, 0, 0);
    EXPECT_EQ(1, rec.CountLogs("Every 120 seconds,trans hkhq udp successfully number:1!"));
    EXPECT_EQ(1, rec.CountLogs("Every 120 seconds,trans hkhq udp successfully number:3!"));
    EXPECT_EQ(4u, rec.DataCount());
}

TEST_F(UdpPushTest, AnotherStreamValueIsPushedButNotCounted) {
    SetTick(1000);
    ResetPlugin();
    // 199 seconds have passed, so a report is due and the next counted push would write it.
    // Streams 2 and -1 must neither write it nor add to a counter.
    SetTick(200000);
    EXPECT_EQ(0, SetOnQueuePushToUDP("abc", 3, 0, 0, 2));
    EXPECT_EQ(0, SetOnQueuePushToUDP("abc", 3, 0, 0, -1));
    EXPECT_EQ(0, rec.CountLogs("Every "));
    EXPECT_EQ(2u, rec.Data(2, -1).size());
    EXPECT_EQ(0u, g_nHkhqUdpPushed);
    EXPECT_EQ(0u, g_nScxxUdpPushed);
    // The next counted push reports only itself.
    SetOnQueuePushToUDP("abc", 3, 0, 0, 0);
    EXPECT_EQ(1, rec.CountLogs(std::string(kHkhqCount) + "1!", 0));
}

TEST_F(UdpPushTest, ANullMessageIsReportedAndNotPushed) {
    // The null check comes before counting and pushing, so a refused message leaves the counter at
    // 0.
    EXPECT_EQ(-1, SetOnQueuePushToUDP(nullptr, 3, 0, 0, 0));
    EXPECT_EQ(1, rec.CountLogs("[SetOnQueuePushToUDP]入参为空!", 8));
    EXPECT_EQ(0u, rec.DataCount());
    EXPECT_EQ(0u, g_nHkhqUdpPushed);
}

TEST_F(UdpPushTest, TheScanPassesCountTheirOwnStreams) {
    SetTick(1000);
    ResetPlugin();
    WriteHk({HkRow()});
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    // Exactly 120000 ms after the reset: the first message of each stream is counted but not yet
    // reported. One millisecond later a changed row in each file brings the second, and both
    // reports say 2.
    SetTick(121000);
    ScanHk();
    ScanScxx();
    EXPECT_EQ(0, rec.CountLogs("Every "));
    SetTick(121001);
    mdtools::DbfFile hk(hkPath);
    ASSERT_TRUE(hk.SetValue(2, "HQAPCJ", "353.000"));
    mdtools::DbfFile scxx(scxxPath);
    ASSERT_TRUE(scxx.SetValue(2, "SCSYED", "4100000.00"));
    ScanHk();
    ScanScxx();
    EXPECT_EQ(1, rec.CountLogs(std::string("Every 120") + kHkhqCount + "2!", 0));
    EXPECT_EQ(1, rec.CountLogs(std::string("Every 120") + kScxxCount + "2!", 0));
    EXPECT_EQ(4u, Udp().size());
}

TEST_F(ScanThreadTest, ARewrittenRowReachesTheHostAsAUdpMessage) {
    WriteHk({HkRow()});
    ASSERT_EQ(0, Init());
    // The second argument switches the UDP push on. From here the thread scans by itself, so the
    // test has to wait for results instead of calling ScanHk.
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    // The first message must be out before the file is changed. Otherwise the thread might first
    // see the row with 353.000, and the check of the front message for 352.400 would fail.
    EXPECT_TRUE(mdtest::Recorder::WaitFor([&] { return Udp().size() >= 1; }));
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    bool seen = mdtest::Recorder::WaitFor([&] {
        for (const mdtest::DataEvent& event : Udp()) {
            if (event.Item8() == "0   26S,00700,353.000,350.000,0,") return true;
        }
        return false;
    });
    // The thread is stopped before the result is checked, so it no longer runs when the test ends,
    // whatever the outcome.
    StopScan();
    EXPECT_TRUE(seen);
    EXPECT_EQ("0   26S,00700,352.400,350.000,0,", Udp().front().Item8());
}

TEST_F(ScanThreadTest, WithUdpOffTheMessagesAreBuiltButNotPushed) {
    WriteHk({HkRow()});
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    ASSERT_EQ(0, StartScan(0, 0, 0, 0));
    CDealSgt& sgt = DealSgt();
    bool built = mdtest::Recorder::WaitFor([&] {
        // The scan thread works on these records while the test polls, so they are looked at under
        // the roll lock. Once StopScan has returned, the texts below can be read without it.
        std::unique_lock<std::shared_mutex> roll(sgt.m_rollLock);
        return sgt.m_pScxxUdpRec != nullptr && sgt.m_mapHkhqUdpRec.size() == 1u;
    });
    StopScan();
    ASSERT_TRUE(built);
    EXPECT_STREQ("0   26S,00700,352.400,350.000,0,", sgt.m_szHkhqUdpText);
    // The length covers the body again: 2 + 15 + 11 + 2 + 4 + 2 + 9 = 45 characters, commas
    // included.
    EXPECT_STREQ("8   45S,42000000000.00,4199999.00,1,111,T,20240105,", sgt.m_szScxxUdpText);
    EXPECT_TRUE(rec.Data(2, -1).empty());
    EXPECT_EQ(0, rec.CountLogs("Vela"));
}

// A host that releases and initialises again without StopScan and StartScan finds the
// plug-in scanning as it left it: the UDP path pushes changed rows, queries are answered.
TEST_F(ScanThreadTest, ReleaseAndInitAgainResumeTheScan) {
    WriteHk({HkRow()});
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    ASSERT_TRUE(mdtest::Recorder::WaitFor([&] { return Udp().size() == 1u; }));
    // Release stops the thread but not the wish to scan: StopScan was not called, so the next Init
    // starts the thread again. Until then queries get a null answer.
    ReleaseHQScan();
    EXPECT_FALSE(ScanThread().IsRunning());
    int function = 392;
    EXPECT_EQ(nullptr, DemandStock(0, "", &function, 33));  // nothing to answer with

    ASSERT_EQ(0, Init());
    EXPECT_TRUE(ScanThread().IsRunning());
    // Release freed the records: the row goes out again, and then its change.
    ASSERT_TRUE(mdtest::Recorder::WaitFor([&] { return Udp().size() == 2u; }));
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    // The exact count matters: one message from the first scan, one because the release dropped
    // the kept row, one for the new price. A fourth would mean a row sent twice.
    EXPECT_TRUE(mdtest::Recorder::WaitFor([&] { return Udp().size() == 3u; }));
    // The function number is passed by pointer, so it is set anew before each query instead of
    // relying on its old value.
    function = 392;
    EXPECT_NE(nullptr, DemandStock(0, "", &function, 33));
    function = 389;
    EXPECT_NE(nullptr, DemandStock(0, "00700", &function, 33));
    StopScan();
    EXPECT_EQ("0   26S,00700,353.000,350.000,0,", Udp().back().Item8());

    // After StopScan a release and an init leave the scan stopped.
    ReleaseHQScan();
    ASSERT_EQ(0, Init());
    EXPECT_FALSE(ScanThread().IsRunning());
    function = 392;
    EXPECT_EQ(nullptr, DemandStock(0, "", &function, 33));
}

}  // namespace

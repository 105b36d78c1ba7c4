// The market status stream of SJSSCXX.DBF and the security status stream of SJSZQXX.DBF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/frame/globals.h"
#include "tests/streams_fixture.h"

namespace {

using ScxxTest = StreamsTest;
using ZqxxTest = StreamsTest;

// Expected at level 8 when a UDP pass finds no market status record, that is, when
// SetMarketOpenFlag was not called before ScanScxx.
const char kImcparamsFailure[] =
    "[CDealSgt::IssueScxxToUdp]状态信息文件(imcparams)初始化失败(文件可能加载失败)!";

// One tick and one scan pass each publish the same row, so having sent it on the stream does not
// mark it as sent for UDP.
TEST_F(ScxxTest, TheHongKongRowIsPublishedOnBothPaths) {
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    // ScanScxx needs this record: without it the pass logs a failure and sends nothing. RealCall
    // does not read it.
    SetMarketOpenFlag("Y");
    EXPECT_EQ(0, RealCall());
    std::vector<mdtest::DataEvent> status = Stream(112214);
    ASSERT_EQ(1u, status.size());
    const msgbus::Pack& pack = status[0].pack;
    ASSERT_EQ(1u, pack.rows.size());
    EXPECT_EQ("S", pack.Text(0, "exchange_type"));
    EXPECT_EQ(4, pack.Int(0, "action_in"));
    EXPECT_EQ("4199999.00", pack.Text(0, "surplus_quota"));
    EXPECT_EQ("T", pack.Text(0, "hkmarket_status"));
    EXPECT_EQ("1", pack.Text(0, "hkquota_status"));

    EXPECT_EQ(0, ScanScxx());
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(1u, udp.size());
    // 2 + 14 + 1 + 10 + 1 + 1 + 1 + 3 + 1 + 1 + 1 + 8 + 1 = 45 characters of body.
    EXPECT_EQ("8   45S,42000000000.00,4199999.00,1,111,T,20240105,", udp[0].Item8());
    EXPECT_EQ(11, UdpItem53(udp[0]));
    msgbus::Pack udpPack = UdpPack(udp[0]);
    ASSERT_EQ(1u, udpPack.rows.size());
    EXPECT_EQ("S", udpPack.Text(0, "exchange_type"));
    // A market row has no security, so the code field holds a single blank and not an empty text.
    EXPECT_EQ(" ", udpPack.Text(0, "stock_code"));

    // Unchanged: nothing on either path.
    rec.Clear();
    EXPECT_EQ(1, RealCall());  // the cycle closes at stage 7
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0, ScanScxx());
    // The recorder was cleared after the first round, so this zero covers the two ticks and the
    // scan pass together.
    EXPECT_EQ(0u, rec.DataCount());
}

// The field is the fifth between commas, after class, both quotas and quota status. Its last digit
// is 1 for the flags Y and YES, and 0 for N, an empty flag and a lower-case y.
TEST_F(ScxxTest, UdpFieldFiveFollowsTheMarketOpenFlag) {
    struct Case {
        const char* openFlag;
        const char* field;
    } cases[] = {{"Y", "111"}, {"YES", "111"}, {"N", "110"}, {"", "110"}, {"y", "110"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openFlag);
        // Every case writes the same row, so the plug-in must start without memory of it, or the
        // later cases would find it unchanged and send nothing.
        ResetPlugin();
        ScxxRow row;
        // Four characters in place of the default single T lengthen the body by three, which is
        // why the expected text begins with 48 and not 45.
        row.status = "OCAL";
        WriteScxx({row});
        ASSERT_EQ(0, Init());
        SetMarketOpenFlag(c.openFlag);
        EXPECT_EQ(0, ScanScxx());
        std::vector<mdtest::DataEvent> udp = Udp();
        ASSERT_EQ(1u, udp.size());
        EXPECT_EQ(std::string("8   48S,42000000000.00,4199999.00,1,") + c.field + ",OCAL,20240105,",
                  udp[0].Item8());
    }
}

// The file is published once on both paths to set the baseline, then a single column is changed in
// place. The other three keep their values, so a republication can come from that column alone.
TEST_F(ScxxTest, EachWatchedFigureAloneRepublishesOnBothPaths) {
    struct Case {
        const char* column;
        const char* value;
    } cases[] = {
        {"SCSYED", "4100000.00"}, {"SCEDZT", "2"}, {"SCZJYHH", "E"}, {"SCCSED", "41000000000.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        ResetPlugin();
        WriteScxx({ScxxRow()});
        ASSERT_EQ(0, Init());
        SetMarketOpenFlag("Y");
        Drain();
        ScanScxx();
        rec.Clear();
        mdtools::DbfFile file(scxxPath);
        // Row 1 holds the date and the mode, so row 2 is the first data row.
        ASSERT_TRUE(file.SetValue(2, c.column, c.value));
        Drain();
        ScanScxx();
        // The second pass shows that the first one stored the new value: the UDP count below must
        // stay at one.
        ScanScxx();
        EXPECT_EQ(1u, Stream(112214).size());
        EXPECT_EQ(1u, Udp().size());
    }
}

TEST_F(ScxxTest, RowTwoOfAnotherMarketIsFilteredOnEveryCall) {
    ScxxRow other;
    other.market = "XSHG";
    // The order matters. The stream path judges row 2 alone, so with the other market there it
    // never gets to the Hong Kong row behind it.
    WriteScxx({other, ScxxRow()});
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    // A filtered row ends the tick with 1 and is not remembered as dealt with, so three calls give
    // three notices.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, RealCall());
    EXPECT_EQ(3, rec.CountLogs("该条行情记录不符合要求，将被过滤。详细信息：行情类别：S"
                               "市场代码：XSHG交易会话ID:1",
                               4));
    EXPECT_TRUE(Stream(112214).empty());
    // The UDP path looks at every row and finds the Hong Kong row 3.
    EXPECT_EQ(0, ScanScxx());
    EXPECT_EQ(1u, Udp().size());
}

// All three columns must match, with case respected. Longer values such as SX and 12 still pass,
// while the shorter XHK does not.
TEST_F(ScxxTest, SelectionNeedsClassMarketAndSession) {
    struct Case {
        const char* tradeClass;
        const char* market;
        const char* session;
        bool selected;
    } cases[] = {
        {"S", "XHKG", "1", true}, {"SX", "XHKG", "12", true}, {"N", "XHKG", "1", false},
        {"S", "XHK", "1", false}, {"S", "XHKG", "2", false},  {"S", "xhkg", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tradeClass) + "/" + c.market + "/" + c.session);
        ResetPlugin();
        ScxxRow row;
        row.tradeClass = c.tradeClass;
        row.market = c.market;
        row.session = c.session;
        WriteScxx({row});
        ASSERT_EQ(0, Init());
        SetMarketOpenFlag("N");
        // The result is not checked because it differs by case: 0 when the row is published, 1
        // when it is filtered.
        RealCall();
        ScanScxx();
        size_t expected = c.selected ? 1u : 0u;
        EXPECT_EQ(expected, Stream(112214).size());
        EXPECT_EQ(expected, Udp().size());
    }
}

TEST_F(ScxxTest, WithoutTheMarketStatusRecordTheUdpPathReportsIt) {
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    // The pass returns 0 even though it could not build a message, so the log line is what tells
    // the failure.
    EXPECT_EQ(0, ScanScxx());
    EXPECT_EQ(1, rec.CountLogs(kImcparamsFailure, 8));
    EXPECT_TRUE(Udp().empty());
    // The stream path does not need it.
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112214).size());
}

TEST_F(ScxxTest, UpstreamUdpModeStopsUdpWithOneNoticeForThePluginsLife) {
    // The third argument goes into the second column of row 1, next to the date, and switches the
    // upstream mode on.
    WriteScxx({ScxxRow()}, "", "1");
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    const char* notice = "Vela已开启sjsScxx行情转udp模式，行情服务器深港通组件将不会转udp!";
    EXPECT_EQ(0, ScanScxx());
    mdtools::DbfFile file(scxxPath);
    // The changed quota would normally cause a new UDP message, so the silence of the second pass
    // is due to the mode and not to an unchanged row.
    ASSERT_TRUE(file.SetValue(2, "SCSYED", "4100000.00"));
    EXPECT_EQ(0, ScanScxx());
    EXPECT_EQ(1, rec.CountLogs(notice, 2));
    EXPECT_TRUE(Udp().empty());
    // The mode concerns UDP only; the stream still publishes the row.
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112214).size());
}

TEST_F(ScxxTest, YesterdaysFileIsReportedOnBothPaths) {
    // The file carries today's date while Init checks it and is redated afterwards. The set-up
    // therefore passes, and it is the date check made while reading that has to catch the old day.
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    mdtools::DbfFile file(scxxPath);
    ASSERT_TRUE(file.SetValue(1, "SCJYLB", "20240104"));
    const char* text =
        "[CDealSgt::ReportSCXXUpdatedRec] SJSSCXX.DBF行情日期不是当天日期,不会转行情,请检查!";
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1, RealCall());
    // Two ticks log twice, so this report is not limited to one a day. The stream path logs it at
    // level 1 and the UDP path at level 4, which lets the two be counted apart.
    EXPECT_EQ(2, rec.CountLogs(text, 1));
    EXPECT_EQ(0, ScanScxx());
    EXPECT_EQ(1, rec.CountLogs(text, 4));
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(ScxxTest, ANewLocalDayPublishesTheRowAgainOnBothPaths) {
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    SetMarketOpenFlag("Y");
    Drain();
    ScanScxx();
    rec.Clear();
    SetDate(2024, 1, 6);
    mdtools::DbfFile file(scxxPath);
    // The date in row 1 has to move with the clock, or the file would count as yesterday's. Row 2
    // stays as it was, so only the new day can explain the second publication.
    ASSERT_TRUE(file.SetValue(1, "SCJYLB", "20240106"));
    EXPECT_EQ(0, RealCall());  // the day roll releases the market status record too
    SetMarketOpenFlag("Y");
    EXPECT_EQ(0, ScanScxx());
    EXPECT_EQ(1u, Stream(112214).size());
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(1u, udp.size());
    // Only the closing date differs from the first day's message; the body is still 45 characters
    // long.
    EXPECT_EQ("8   45S,42000000000.00,4199999.00,1,111,T,20240106,", udp[0].Item8());
}

TEST_F(ScxxTest, RowTwoMissingIsReported) {
    // With no data rows the file holds row 1 alone, so the move to row 2 fails.
    WriteScxx({});
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::ReportSCXXUpdatedRec] "
                               "SJSSCXX.DBF移动到第2行失败或已经到文件尾！",
                               8));
}

TEST_F(ZqxxTest, FirstPassPublishesEveryConnectRowAndLaterOnlyControlChanges) {
    ZqxxRow other;
    other.code = "00005";
    other.tradeClass = "N";
    ZqxxRow second;
    second.code = "00011";
    second.control = "2222";
    WriteZqxx({ZqxxRow(), other, second});
    ASSERT_EQ(0, Init());
    // Each call handles one row: 0 for row 2 published, -1 for row 3 skipped because its class is
    // N, 0 for row 4, then 1 at the end of the file.
    EXPECT_EQ((std::vector<int>{0, -1, 0, 1}), Drain());
    std::vector<mdtest::DataEvent> data = Stream(112230);
    ASSERT_EQ(2u, data.size());
    EXPECT_EQ("S", data[0].pack.Text(0, "exchange_type"));
    EXPECT_EQ("00700", data[0].pack.Text(0, "stock_code"));
    EXPECT_EQ("1111", data[0].pack.Text(0, "stkcode_ctrlstr"));
    EXPECT_EQ("00011", data[1].pack.Text(0, "stock_code"));
    EXPECT_EQ("2222", data[1].pack.Text(0, "stkcode_ctrlstr"));

    // Beyond the first four characters a change is not seen; within them it is.
    rec.Clear();
    mdtools::DbfFile file(zqxxPath);
    ASSERT_TRUE(file.SetValue(2, "ZQYWKZ", "11119"));
    ASSERT_TRUE(file.SetValue(4, "ZQYWKZ", "2122"));
    // Row 2 now gives -1, since 11119 and 1111 share their first four characters. Row 3 is still
    // skipped, and row 4 is published because 2222 became 2122.
    EXPECT_EQ((std::vector<int>{-1, -1, 0, 1}), Drain());
    data = Stream(112230);
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ("00011", data[0].pack.Text(0, "stock_code"));
    EXPECT_EQ("2122", data[0].pack.Text(0, "stkcode_ctrlstr"));
}

TEST_F(ZqxxTest, YesterdaysFileIsReportedOnEveryCall) {
    // Dated today so that Init accepts the file; the old date is written only after that.
    WriteZqxx({ZqxxRow()});
    ASSERT_EQ(0, Init());
    mdtools::DbfFile file(zqxxPath);
    ASSERT_TRUE(file.SetValue(1, "ZQJYLB", "20240104"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, RealCall());
    EXPECT_EQ(3, rec.CountLogs("[CDealSgt::ReportZQXXUpdatedRec] "
                               "SJSZQXX.DBF行情日期不是当天日期,不会转行情,请检查!",
                               1));
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(ZqxxTest, AFileThatBecameShorterEndsThePassAndStartsAgainAtRowTwo) {
    ZqxxRow a, b, c;
    b.code = "00005";
    c.code = "00011";
    WriteZqxx({a, b, c});
    ASSERT_EQ(0, Init());
    Drain();
    rec.Clear();
    // These two calls pass over the unchanged rows 2 and 3, which leaves row 4 as the next one to
    // read.
    EXPECT_EQ(-1, RealCall());
    EXPECT_EQ(-1, RealCall());
    mdtools::DbfFile file(zqxxPath);
    // Three rows remain, so the row the pass would read next is gone. The following call returns 1
    // to end the pass, and the one after it starts at row 2 and finds the new control text.
    ASSERT_TRUE(file.Shrink(3));
    ASSERT_TRUE(file.SetValue(2, "ZQYWKZ", "0111"));
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0, RealCall());
    std::vector<mdtest::DataEvent> data = Stream(112230);
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ("0111", data[0].pack.Text(0, "stkcode_ctrlstr"));
}

TEST_F(ZqxxTest, ANewLocalDayPublishesEveryRowAgain) {
    ZqxxRow b;
    b.code = "00005";
    WriteZqxx({ZqxxRow(), b});
    ASSERT_EQ(0, Init());
    Drain();
    rec.Clear();
    SetDate(2024, 1, 6);
    mdtools::DbfFile file(zqxxPath);
    ASSERT_TRUE(file.SetValue(1, "ZQJYLB", "20240106"));
    // The first call both rolls the day and publishes row 2, so no extra tick is spent on the
    // roll. The control texts are unchanged; what was remembered from the day before no longer
    // counts.
    EXPECT_EQ((std::vector<int>{0, 0, 1}), Drain());
    EXPECT_EQ(2u, Stream(112230).size());
}

}  // namespace

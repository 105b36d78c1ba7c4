// The Hong Kong quote stream of SJSHKHQ.DBF on both paths, and RealCall's walk over the
// three real-time files, as a host sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/frame/globals.h"
#include "tests/streams_fixture.h"

namespace {

using HkhqTest = StreamsTest;
using RealCallTest = StreamsTest;

// Columns not set here keep the defaults of HkRow, and the expected texts below rest on them: code
// 00700 goes out with last price 352.400 and previous close 350.000. Closing tests pass "E" as
// control; recNo matters only together with some control letters, as the close flag test shows.
HkRow Row(const std::string& code, const std::string& control = "",
          const std::string& recNo = "2") {
    HkRow row;
    row.code = code;
    row.control = control;
    row.recNo = recNo;
    return row;
}

// Row 1 of the file holds the date and a mode flag, so the three securities are rows 2 to 4. Drain
// collects the results of RealCall up to the 1 that ends the cycle, which gives one number per
// security row and then the 1.
TEST_F(HkhqTest, FirstPassPublishesEveryConnectRowOnceOnEachPath) {
    HkRow other = Row("00005");
    other.tradeClass = "N";
    HkRow closed = Row("00011", "E", "1");
    closed.last = "48.150";
    closed.preClose = "47.900";
    WriteHk({Row("00700"), other, closed});
    ASSERT_EQ(0, Init());

    // Row 3 belongs to another trading class: skipped with -1.
    EXPECT_EQ((std::vector<int>{0, -1, 0, 1}), Drain());
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    std::vector<mdtest::DataEvent> limits = Stream(112211);
    ASSERT_EQ(2u, quotes.size());
    ASSERT_EQ(2u, limits.size());
    // Two published rows times two streams make four, so the row of the other trading class left
    // no message under another function number either.
    EXPECT_EQ(4u, rec.Data(0, -1).size());

    const msgbus::Pack& quote = quotes[0].pack;
    ASSERT_EQ(1u, quote.rows.size());
    EXPECT_EQ("S", quote.Text(0, "exchange_type"));
    EXPECT_EQ("00700", quote.Text(0, "stock_code"));
    EXPECT_EQ("352.400", quote.Text(0, "last_price"));
    EXPECT_EQ("355.000", quote.Text(0, "high_price"));
    EXPECT_EQ("349.000", quote.Text(0, "low_price"));
    // The opening price is sent as an empty field, not left out; a host that finds fields by name
    // still gets it.
    EXPECT_EQ("", quote.Text(0, "open_price"));
    EXPECT_EQ("350.000", quote.Text(0, "close_price"));
    EXPECT_EQ("352400.000", quote.Text(0, "business_balance"));
    EXPECT_EQ("1000", quote.Text(0, "business_amount"));
    EXPECT_EQ("0", quote.Text(0, "close_flag"));
    EXPECT_EQ("000", quote.Text(0, "remark"));
    // Eleven is the number of fields checked above, so an added field fails here even if nobody
    // checks its text.
    EXPECT_EQ(11u, quote.fields.size());

    const msgbus::Pack& limit = limits[0].pack;
    ASSERT_EQ(1u, limit.rows.size());
    EXPECT_EQ(1, limit.Int(0, "action_in"));
    EXPECT_EQ("S", limit.Text(0, "exchange_type"));
    EXPECT_EQ("00700", limit.Text(0, "stock_code"));
    EXPECT_EQ("385.000", limit.Text(0, "up_price"));
    EXPECT_EQ("315.000", limit.Text(0, "down_price"));

    EXPECT_EQ("00011", quotes[1].pack.Text(0, "stock_code"));
    EXPECT_EQ("1", quotes[1].pack.Text(0, "close_flag"));
    EXPECT_EQ("00011", limits[1].pack.Text(0, "stock_code"));

    EXPECT_EQ(0, ScanHk());
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(2u, udp.size());
    // The digits before "S" give the length of the body: "S," 2, "00700," 6, "352.400," 8,
    // "350.000," 8 and "0," 2 make 26. The next row has prices one character shorter each, hence
    // 24.
    EXPECT_EQ("0   26S,00700,352.400,350.000,0,", udp[0].Item8());
    EXPECT_EQ("0   24S,00011,48.150,47.900,1,", udp[1].Item8());
    EXPECT_EQ(11, UdpItem53(udp[0]));
    msgbus::Pack udpPack = UdpPack(udp[0]);
    ASSERT_EQ(2u, udpPack.fields.size());
    EXPECT_EQ('C', udpPack.fields[0].type);
    ASSERT_EQ(1u, udpPack.rows.size());
    EXPECT_EQ("S", udpPack.Text(0, "exchange_type"));
    EXPECT_EQ("00700", udpPack.Text(0, "stock_code"));
    EXPECT_EQ(2u, rec.Data(2, -1).size());

    // A second pass over an unchanged file publishes nothing on either path.
    rec.Clear();
    // An unchanged row gives the same -1 as a row of another class, so the result alone does not
    // tell the two apart. The closing 1 comes in a cycle without news as well.
    EXPECT_EQ((std::vector<int>{-1, -1, -1, 1}), Drain());
    EXPECT_EQ(0, ScanHk());
    EXPECT_EQ(0u, rec.DataCount());
}

// A change is looked for in seven columns only; the others may move without a message. Each case
// starts from a reset plug-in and a fresh file, so no earlier change can account for a message.
TEST_F(HkhqTest, OnlyTheWatchedColumnsTriggerPublication) {
    struct Case {
        const char* column;
        const char* value;
        bool published;
    } cases[] = {
        {"HQZRSP", "351.000", false},  // previous close
        {"HQZGCJ", "356.000", false},  // high
        {"HQZDCJ", "348.000", false},  // low
        {"HQZQJC", "OTHER", false},    // a column nobody reads
        {"HQCPNO", "3", true},        {"HQCJJE", "352401.000", true}, {"HQCJSL", "1001", true},
        {"HQAPCJ", "352.600", true},  {"HQJYKZ", "H", true},          {"HQZTJG", "386.000", true},
        {"HQDTJG", "314.000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        ResetPlugin();
        WriteHk({Row("00700")});
        ASSERT_EQ(0, Init());
        // Both paths must take in the unchanged row before the edit. Without this their first pass
        // would publish the row as new, and the cases expecting silence would fail.
        Drain();
        ScanHk();
        rec.Clear();
        mdtools::DbfFile file(hkPath);
        ASSERT_TRUE(file.SetValue(2, c.column, c.value));
        Drain();
        ScanHk();
        // Quote and limit messages go out as a pair: a new upper limit in HQZTJG also sends a
        // 112202 quote, and a new last price also sends 112211.
        size_t expected = c.published ? 1u : 0u;
        EXPECT_EQ(expected, Stream(112202).size());
        EXPECT_EQ(expected, Stream(112211).size());
        EXPECT_EQ(expected, Udp().size());
    }
}

TEST_F(HkhqTest, AChangeRepublishesTheWholeRowWithUnwatchedColumnsToo) {
    WriteHk({Row("00700")});
    ASSERT_EQ(0, Init());
    Drain();
    ScanHk();
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(2, "HQZRSP", "351.000"));
    ASSERT_TRUE(file.SetValue(2, "HQZGCJ", "356.000"));
    // These passes see the new previous close and high and keep quiet about them. Clearing the
    // recorder afterwards leaves only what the price change sets off.
    Drain();
    ScanHk();
    rec.Clear();
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    Drain();
    ScanHk();
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ("353.000", quotes[0].pack.Text(0, "last_price"));
    // The message is filled from the row as it stands in the file now, not from what was last
    // sent, so 351.000 appears here although its own change was not published.
    EXPECT_EQ("351.000", quotes[0].pack.Text(0, "close_price"));
    EXPECT_EQ("356.000", quotes[0].pack.Text(0, "high_price"));
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(1u, udp.size());
    EXPECT_EQ("0   26S,00700,353.000,351.000,0,", udp[0].Item8());
}

// The first letter after leading blanks decides. "E" sets the close flag to 1 and leaves the
// remark at 000, even in "EC", where the "C" has no effect. "C" gives 001 and "H" gives 100. "T"
// gives 010 with record number 1 but 000 with 2.
TEST_F(HkhqTest, CloseFlagAndRemarkFollowTradingControlAndRecordNumber) {
    struct Case {
        const char* control;
        const char* recNo;
        const char* closeFlag;
        const char* remark;
    } cases[] = {
        {"E", "2", "1", "000"},  {"E", "1", "1", "000"},   {"EC", "1", "1", "000"},
        {"C", "2", "0", "001"},  {"H", "2", "0", "100"},   {"T", "1", "0", "010"},
        {"T", "2", "0", "000"},  {"", "1", "0", "000"},    {"X", "1", "0", "000"},
        {" E", "2", "1", "000"}, {"  C", "2", "0", "001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("control '") + c.control + "' record " + c.recNo);
        ResetPlugin();
        WriteHk({Row("00700", c.control, c.recNo)});
        ASSERT_EQ(0, Init());
        Drain();
        ScanHk();
        std::vector<mdtest::DataEvent> quotes = Stream(112202);
        ASSERT_EQ(1u, quotes.size());
        EXPECT_EQ(c.closeFlag, quotes[0].pack.Text(0, "close_flag"));
        EXPECT_EQ(c.remark, quotes[0].pack.Text(0, "remark"));
        std::vector<mdtest::DataEvent> udp = Udp();
        ASSERT_EQ(1u, udp.size());
        // The UDP text carries the close flag but not the remark, so "C" and "H" produce the same
        // text as an empty control.
        EXPECT_EQ(std::string("0   26S,00700,352.400,350.000,") + c.closeFlag + ",",
                  udp[0].Item8());
    }
}

TEST_F(HkhqTest, ValuesWiderThanTheirSlotsAreCutToTheSlot) {
    // A file whose columns are wider than the record's slots: code 5, prices 31, trading
    // control 8 characters.
    std::vector<mdtools::DbfField> fields = mdtools::HkhqFields();
    for (mdtools::DbfField& field : fields) {
        // With 12 characters, both columns are wider than the 5 and 8 characters their slots hold.
        if (field.name == "HQZQDM" || field.name == "HQJYKZ") field.length = 12;
        if (field.name == "HQAPCJ" || field.name == "HQZRSP") {
            field.type = 'C';
            field.length = 40;
        }
    }
    const std::string longPrice = "1234567890123456789012345678901234567890";
    // Blanks have to go before the cut: cutting " 0070012345 " to five characters first would
    // leave " 0070" instead of "00700". The control text is too long as well, but its leading "E"
    // survives and sets the close flag.
    HkRow row = Row(" 0070012345 ", "EXTENDED12");
    row.last = longPrice;
    row.preClose = "  " + longPrice;
    // Row 1 has to be written by hand here, since WriteHk is not used. It carries today's date in
    // the ninth column and "0", upstream UDP mode off, in the last.
    std::vector<mdtools::DbfRow> rows = {
        {"00000", "", "", "", "", "", "", "", Today(), "", "", "", "", "0"}, row.Values()};
    ASSERT_TRUE(mdtools::WriteDbf(dir.File("SJSHKHQ.DBF"), fields, rows));
    config.Set("LNKMD", "SJSHKHQ", dir.File("SJSHKHQ.DBF"));
    ASSERT_EQ(0, Init());
    Drain();
    ScanHk();
    const std::string cut = longPrice.substr(0, 31);
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ("00700", quotes[0].pack.Text(0, "stock_code"));
    EXPECT_EQ(cut, quotes[0].pack.Text(0, "last_price"));
    EXPECT_EQ(cut, quotes[0].pack.Text(0, "close_price"));
    EXPECT_EQ("1", quotes[0].pack.Text(0, "close_flag"));
    std::vector<mdtest::DataEvent> udp = Udp();
    ASSERT_EQ(1u, udp.size());
    // 2 + 5 + 1 + 31 + 1 + 31 + 1 + 1 + 1 = 74 characters of body.
    EXPECT_EQ("0   74S,00700," + cut + "," + cut + ",1,", udp[0].Item8());
    // Unchanged on the next pass: the cut value is what was compared.
    rec.Clear();
    Drain();
    ScanHk();
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(HkhqTest, YesterdaysFileIsReportedOnEveryStreamCallAndSilentlyOnTheUdpPath) {
    WriteHk({Row("00700")});
    ASSERT_EQ(0, Init());
    mdtools::DbfFile file(hkPath);
    // The date is turned back only after Init, so the test meets the check made on each call and
    // not a failed preparation.
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240104"));
    rec.Clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, RealCall());
    // Three calls give three log lines: the stream path does not hold back repeats. The UDP path
    // tells its caller by -5 alone, and the log count must stay as it was.
    EXPECT_EQ(3, rec.CountLogs("[CDealSgt::ReportHKHQUpdatedRec] "
                               "SJSHKHQ.DBF行情日期不是当天日期,不会转行情,请检查!",
                               1));
    EXPECT_EQ(0u, rec.DataCount());
    size_t logsBefore = rec.Logs().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(-5, ScanHk());
    EXPECT_EQ(logsBefore, rec.Logs().size());
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(HkhqTest, UpstreamUdpModeStopsUdpWithOneNoticeForThePluginsLife) {
    // The last argument switches on the upstream UDP mode, in which this plug-in leaves the UDP
    // push to the other side.
    WriteHk({Row("00700"), Row("00005")}, "", "1");
    ASSERT_EQ(0, Init());
    const char* notice = "Vela已开启Hk行情转udp模式，行情服务器深港通组件将不会转udp!";
    EXPECT_EQ(0, ScanHk());
    EXPECT_EQ(1, rec.CountLogs(notice, 2));
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    // The result is still 0 although a watched column changed: in this mode a skipped push is not
    // an error.
    EXPECT_EQ(0, ScanHk());
    EXPECT_TRUE(Udp().empty());

    // The stream path is not affected.
    EXPECT_EQ((std::vector<int>{0, 0, 1}), Drain());
    EXPECT_EQ(2u, Stream(112202).size());

    // Not even a new day reports it again.
    SetDate(2024, 1, 6);
    // The local date and the date in row 1 must move together. With only one of them changed the
    // day roll would not succeed, and the test would show nothing about a new day.
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240106"));
    EXPECT_EQ(0, ScanHk());
    EXPECT_EQ(1, rec.CountLogs(notice));
    EXPECT_TRUE(Udp().empty());
}

TEST_F(HkhqTest, UpstreamUdpModeWithUdpPushOffStaysSilent) {
    WriteHk({Row("00700")}, "", "1");
    ASSERT_EQ(0, Init());
    // With the push switched off there is nothing for the notice to announce, so the pass returns
    // 0 without a log line.
    g_bUdpEnabled = 0;
    EXPECT_EQ(0, ScanHk());
    EXPECT_EQ(0, rec.CountLogs("Vela"));
    EXPECT_TRUE(Udp().empty());
}

TEST_F(HkhqTest, AFileThatBecameShorterEndsThePassAndStartsAgainAtRowTwo) {
    WriteHk({Row("00700"), Row("00005"), Row("00011")});
    ASSERT_EQ(0, Init());
    Drain();
    // Drain left the position back at row 2. RealCall keeps its position between calls, so these
    // two calls handle rows 2 and 3.
    rec.Clear();
    // Rows 2 and 3 unchanged: the next row to handle is row 4.
    EXPECT_EQ(-1, RealCall());
    EXPECT_EQ(-1, RealCall());
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.Shrink(3));
    // Row 2 is changed so that a restart can be told from anything else: only a pass that begins
    // there again can return 0 and publish 353.000.
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    EXPECT_EQ(1, RealCall());  // row 4 is past the end: the pass is over
    EXPECT_EQ(0, RealCall());  // row 2 again
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ("00700", quotes[0].pack.Text(0, "stock_code"));
    EXPECT_EQ("353.000", quotes[0].pack.Text(0, "last_price"));
}

TEST_F(HkhqTest, AFileWithoutRowsPassesTheTurnOn) {
    WriteHk({Row("00700")});
    WriteZqxx({ZqxxRow()});
    ASSERT_EQ(0, Init());
    mdtools::DbfFile file(hkPath);
    // Not even row 1 is left, so there is no date to compare. The stream path logs this once and
    // goes on to the next file within the same call; the 0 below already belongs to the security
    // status row.
    ASSERT_TRUE(file.Shrink(0));
    // The security status stream still gets its turn.
    EXPECT_EQ((std::vector<int>{0, 1}), Drain());
    EXPECT_EQ(1u, Stream(112230).size());
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::ReportHKHQUpdatedRec] 获取文件头对象失败！", 8));
    // A file without rows gives -3 on the UDP path, where an old date gives -5.
    EXPECT_EQ(-3, ScanHk());
}

TEST_F(HkhqTest, ARecordCountBeyondTheRowsEndsThePassAtTheLastRow) {
    const std::vector<mdtools::DbfRow> hkRows = {
        {"00000", "", "", "", "", "", "", "", Today(), "", "", "", "", "0"},
        Row("00700").Values(),
        Row("00005").Values()};
    const std::vector<mdtools::DbfRow> zqxxRows = {{"", Today()}, ZqxxRow().Values()};
    // Both files get the same damage in turn and must give the same results. The good files are
    // written first to set the paths; the damaged one then replaces its file in place.
    for (bool damagedHk : {true, false}) {
        SCOPED_TRACE(damagedHk ? "SJSHKHQ.DBF" : "SJSZQXX.DBF");
        ResetPlugin();
        WriteHk({Row("00700"), Row("00005")});
        WriteZqxx({ZqxxRow()});
        // One of the files claims 1000 rows more than it holds.
        if (damagedHk) {
            // The rows themselves are whole and only the count is wrong. A pass that trusted the
            // count would go on past the last row instead of ending with 1.
            ASSERT_TRUE(mdtools::WriteDamagedDbf(hkPath, mdtools::HkhqFields(), hkRows,
                                                 mdtools::DbfDamage::kCountBeyondFile));
        } else {
            ASSERT_TRUE(mdtools::WriteDamagedDbf(zqxxPath, mdtools::ZqxxFields(), zqxxRows,
                                                 mdtools::DbfDamage::kCountBeyondFile));
        }
        ASSERT_EQ(0, Init());
        // Two quote rows, one security status row, then the cycle ends.
        EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Drain());
        EXPECT_EQ(2u, Stream(112202).size());
        EXPECT_EQ(1u, Stream(112230).size());
        // The next cycle starts again at row 2.
        EXPECT_EQ((std::vector<int>{-1, -1, -1, 1}), Drain());
    }
}

TEST_F(HkhqTest, ANewLocalDayPublishesEveryRowAgainOnBothPaths) {
    WriteHk({Row("00700"), Row("00005")});
    ASSERT_EQ(0, Init());
    Drain();
    ScanHk();
    rec.Clear();
    // No quote changes in this test. The rows go out again because the new day drops what both
    // paths kept, and the stream path running first does not use up the news for the UDP path.
    SetDate(2024, 1, 6);
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240106"));
    EXPECT_EQ((std::vector<int>{0, 0, 1}), Drain());
    EXPECT_EQ(2u, Stream(112202).size());
    EXPECT_EQ(2u, Stream(112211).size());
    EXPECT_EQ(0, ScanHk());
    EXPECT_EQ(2u, Udp().size());
}

TEST_F(HkhqTest, TheUdpPathsAreIndependentOfTheStreamPath) {
    // Each path notices each change once, whichever runs first.
    WriteHk({Row("00700")});
    ASSERT_EQ(0, Init());
    ScanHk();
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "353.000"));
    // Two UDP passes, one before and one after the edit, give two messages. The stream path reads
    // the file only afterwards, so it sends a single quote with 353.000 and the 352.400 in between
    // is lost to it.
    ScanHk();
    EXPECT_EQ(2u, Udp().size());
    Drain();
    std::vector<mdtest::DataEvent> quotes = Stream(112202);
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ("353.000", quotes[0].pack.Text(0, "last_price"));
}

TEST_F(RealCallTest, ThreeChangedQuoteRowsGiveZeroThreeTimesThenOne) {
    WriteHk({Row("00700"), Row("00005"), Row("00011")});
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(0, RealCall());
    // The end of the file is found by a call of its own: the third row still gives 0, and the
    // fourth call gives 1 and sets the stage back to 2 for the next cycle.
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(2, g_nRealStage.load());
    EXPECT_EQ(1, rec.CountLogs("trans hkhq price successfully!!!", 0));
}

TEST_F(RealCallTest, WalksTheFilesInOrderOneRecordPerCall) {
    WriteHk({Row("00700")});
    WriteZqxx({ZqxxRow()});
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Drain());
    std::vector<mdtest::DataEvent> data = rec.Data(0, -1);
    // Three calls with 0 make four messages, because the quote row sends both 112202 and 112211.
    ASSERT_EQ(4u, data.size());
    EXPECT_EQ(112202, data[0].FunctionNo());
    EXPECT_EQ(112211, data[1].FunctionNo());
    EXPECT_EQ(112230, data[2].FunctionNo());
    EXPECT_EQ(112214, data[3].FunctionNo());
    EXPECT_EQ(1, rec.CountLogs("trans hkhq price successfully!!!", 0));
    EXPECT_EQ(1, rec.CountLogs("trans zqxx price successfully!!!", 0));
    // Market status closed the cycle at stage 7 without a trace of its own.
    EXPECT_EQ(0, rec.CountLogs("trans scxx price successfully!!!"));
    EXPECT_EQ(2, g_nRealStage.load());
}

TEST_F(RealCallTest, OneChangedMarketStatusRowGivesZeroThenOneWithoutReadingTheFile) {
    // With neither of the other two files present, the first call passes over their stages and
    // reaches the market status row at once.
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(7, g_nRealStage.load());
    // A change now is not seen by the closing call, only by the next cycle.
    mdtools::DbfFile file(scxxPath);
    ASSERT_TRUE(file.SetValue(2, "SCSYED", "4100000.00"));
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1u, Stream(112214).size());
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(2u, Stream(112214).size());
}

TEST_F(RealCallTest, NothingReadyGivesOneAndStageTwo) {
    ASSERT_EQ(0, Init());
    // The stage starts from a value other than 2 so that the check below proves the call itself
    // set it.
    g_nRealStage = 0;
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(2, g_nRealStage.load());
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(RealCallTest, DisabledPluginGivesOneAndPublishesNothing) {
    config.Set("exchange_enable", "mdlink.dll_S_enable", "0");
    // The files are good and current, so the switch set above is the only reason for the silence.
    WriteHk({Row("00700")});
    WriteScxx({ScxxRow()});
    ASSERT_EQ(0, Init());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(RealCallTest, AFailedDayRollGivesOneUntilThePreparationSucceeds) {
    WriteHk({Row("00700")});
    ASSERT_EQ(0, Init());
    Drain();
    rec.Clear();
    SetDate(2024, 1, 6);  // the file still carries 5 January
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0u, rec.DataCount());
    mdtools::DbfFile file(hkPath);
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240106"));
    // The row's quote is the same as yesterday's, yet it counts as new, because the roll to the
    // new day has dropped the kept rows.
    EXPECT_EQ(0, RealCall());
    EXPECT_EQ(1u, Stream(112202).size());
}

}  // namespace

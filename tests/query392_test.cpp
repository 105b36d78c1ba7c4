// Query 392, the Hong Kong quota of the connect, driven through DemandStock like a host,
// with the market-status XML file and SJSSCXX.DBF written by the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/frame/deal_sgt.h"
#include "src/frame/exports.h"
#include "tests/gbk_texts.h"
#include "tests/plugin_fixture.h"
#include "tests/support/test_host.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"
#include "tools/common/platform.h"

namespace {

using mdtools::DbfFile;
using mdtools::DbfRow;
using mdtools::GbkToUtf8;

// Columns in the order of mdtools::ScxxFields().
DbfRow ScxxRow(const std::string& tradeClass, const std::string& market, const std::string& session,
               const std::string& remain = "41234567890.12", const std::string& status = "2") {
    // The fifth cell is a total that the replies do not use: total_quota comes from
    // ThresholdAmount in the status file. Only the remaining quota and the status are read from
    // this row.
    return {tradeClass, market, session, "", "42000000000.00", remain, status};
}

std::string Market(const std::string& id, const std::string& open, const std::string& threshold) {
    return "<market><MarketID>" + id + "</MarketID><OpenFlag>" + open +
           "</OpenFlag><ThresholdAmount>" + threshold + "</ThresholdAmount></market>";
}

// Has the same name as the struct in the tests of query 389. Both stand in unnamed namespaces, so
// each file keeps its own.
struct Reply {
    const char* bytes = nullptr;
    int length = -1;
    bool decoded = false;
    msgbus::Pack pack;
    std::string Text(const std::string& field) const { return GbkToUtf8(pack.Text(0, field)); }
};

class Query392Test : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        scxxPath = dir.File("SJSSCXX.DBF");
    }

    void WriteStatus(const std::string& markets) {
        dir.Write(
            "imcparams_" + Today() + ".xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<imcparams>" + markets + "</imcparams>\n");
    }

    void WriteScxx(const std::vector<DbfRow>& quotaRows) {
        // The date row is record 1, so the quota rows start at record 2.
        std::vector<DbfRow> rows = {{Today(), "0"}};
        rows.insert(rows.end(), quotaRows.begin(), quotaRows.end());
        ASSERT_TRUE(mdtools::WriteDbf(scxxPath, mdtools::ScxxFields(), rows));
    }

    // The default files: one Hong Kong market, one quota row.
    void WriteDefaultFiles() {
        WriteStatus(Market("XHKG", "Y", "42000000000"));
        WriteScxx({ScxxRow("S", "XHKG", "1")});
    }

    void Start(bool withScxx = true) {
        config.Set("LNKMD", "SJSSCXX", withScxx ? scxxPath : "");
        config.Set("LNKMD", "imcparams", dir.File("imcparams_YYYYMMDD.xml"));
        ASSERT_EQ(0, Init());
        // Without the quota file the plug-in still initialises and scans, but its stream stays
        // unprepared. The status document has to be ready either way, so a test that passes false
        // isolates the missing stream.
        ASSERT_EQ(withScxx, DealSgt().m_bScxxPrepared);
        ASSERT_EQ(1, DealSgt().m_nStatusReady);
        ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    }

    Reply Ask(int version = 33) {
        Reply reply;
        // Holds the function number going in and the reply's length coming out.
        int inout = 392;
        reply.bytes = DemandStock(0, "", &inout, version);
        reply.length = inout;
        std::string error;
        if (reply.bytes != nullptr)
            reply.decoded = msgbus::DecodePack(reply.bytes, static_cast<size_t>(reply.length),
                                               &reply.pack, &error);
        return reply;
    }

    static void ExpectQuota(const Reply& reply, const std::string& total, const std::string& open,
                            const std::string& remain, const std::string& status) {
        ASSERT_TRUE(reply.decoded);
        const char* names[] = {"total_quota", "secumarket_ctrlstr", "surplus_quota",
                               "hkquota_status"};
        ASSERT_EQ(4u, reply.pack.fields.size());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(names[i], reply.pack.fields[i].name);
            // All four fields are text, the amounts included, so a total is compared digit for
            // digit.
            EXPECT_EQ('S', reply.pack.fields[i].type);
            EXPECT_EQ(255, reply.pack.fields[i].width);
            EXPECT_EQ(4, reply.pack.fields[i].scale);
        }
        ASSERT_EQ(1u, reply.pack.rows.size());
        EXPECT_EQ(total, reply.Text("total_quota"));
        EXPECT_EQ(open, reply.Text("secumarket_ctrlstr"));
        EXPECT_EQ(remain, reply.Text("surplus_quota"));
        EXPECT_EQ(status, reply.Text("hkquota_status"));
    }

    static void ExpectError(const Reply& reply, const std::string& number,
                            const std::string& text) {
        ASSERT_TRUE(reply.decoded);
        ASSERT_EQ(2u, reply.pack.fields.size());
        EXPECT_EQ("error_no", reply.pack.fields[0].name);
        EXPECT_EQ("error_info", reply.pack.fields[1].name);
        ASSERT_EQ(1u, reply.pack.rows.size());
        EXPECT_EQ(number, reply.Text("error_no"));
        EXPECT_EQ(text, reply.Text("error_info"));
    }

    // A fresh plug-in for the next case of a table (the status document is loaded once a
    // day).
    void NextCase() {
        // The configuration and the files in dir outlive the reset; each case writes its files
        // anew before Start.
        ResetPlugin();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
    }

    std::string scxxPath;
};

// The caller gets the first text in the error reply. The second goes to the log, when no quota row
// matches.
const char kNoInfo[] = "找不到对应的信息";
const char kNoQuotaRow[] = "392查询：没找到额度信息！";

TEST_F(Query392Test, ReplyCarriesTheTotalQuotaOpenFlagRemainingQuotaAndStatus) {
    // The blanks around the amount must not reach the reply.
    WriteStatus(Market("XHKG", "Y", "  42000000000  "));
    WriteScxx({ScxxRow("S", "XHKG", "1", "41234567890.12", "2")});
    Start();
    Reply reply = Ask();
    ASSERT_NE(nullptr, reply.bytes);
    ExpectQuota(reply, "42000000000", "1", "41234567890.12", "2");
}

// A market-status file declared GBK, GB2312 or gbk, with Chinese names, notes and comments
// in GBK around every market's fields (every second byte from 0x80 to 0xFE before an end tag
// and before a closing quote): the reply carries the Hong Kong market's values written in it.
TEST_F(Query392Test, GbkStatusFileAnswersWithTheValuesWrittenInIt) {
    auto decorated = [](const std::string& market) {
        // Cuts the eight characters of "<market>" off the front and puts an opening tag with a GBK
        // name attribute and the decoration in their place, so the fields themselves stay as
        // Market wrote them.
        return "<market name=\"" + std::string(gbktext::kHongKongMarket) + "\">" +
               gbktext::EntryDecoration() + market.substr(std::string("<market>").size());
    };
    for (const char* label : gbktext::kLabels) {
        SCOPED_TRACE(label);
        NextCase();
        // Written directly because WriteStatus declares UTF-8. The XSHE market comes first with
        // other values, so an answer taken from it would show 52000000000 and a closed flag.
        dir.Write("imcparams_" + Today() + ".xml",
                  gbktext::Declaration(label) + "<imcparams note='" + gbktext::kTencent + "'>" +
                      decorated(Market("XSHE", "N", "52000000000")) +
                      decorated(Market("XHKG", "Y", "42000000000")) + "</imcparams>\n");
        WriteScxx({ScxxRow("S", "XHKG", "1", "41234567890.12", "2")});
        Start();
        ExpectQuota(Ask(), "42000000000", "1", "41234567890.12", "2");
    }
}

TEST_F(Query392Test, OpenFlagYGivesOneAnythingElseZero) {
    const struct {
        const char* element;
        const char* expected;
    } cases[] = {
        {"<OpenFlag>Y</OpenFlag>", "1"},
        {"<OpenFlag>N</OpenFlag>", "0"},
        {"<OpenFlag></OpenFlag>", "0"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        NextCase();
        // Spelled out instead of using Market, which writes an OpenFlag element each time; the
        // last case needs the element to be absent.
        WriteStatus(std::string("<market><MarketID>XHKG</MarketID>") + c.element +
                    "<ThresholdAmount>100</ThresholdAmount></market>");
        WriteScxx({ScxxRow("S", "XHKG", "1")});
        Start();
        ExpectQuota(Ask(), "100", c.expected, "41234567890.12", "2");
    }
}

TEST_F(Query392Test, VersionOneAndEveryOtherVersionAnswerThroughTheirOwnPackers) {
    WriteDefaultFiles();
    Start();
    for (int version : {1, 33, 0, 7, 1}) {
        SCOPED_TRACE(version);
        Reply reply = Ask(version);
        ExpectQuota(reply, "42000000000", "1", "41234567890.12", "2");
        // Versions 0 and 7 are answered as 33. The second 1 checks that the version 1 packer still
        // gives the same quota after the other has been used.
        EXPECT_EQ(version == 1 ? 1 : 33, reply.pack.version);
    }
}

TEST_F(Query392Test, HongKongMarketIsFoundWhereverItStandsInTheStatusFile) {
    // The markets placed before XHKG carry other flags and amounts, so a wrong pick shows in the
    // reply. The sibling case has XHKG inside an element called "other": the MarketID decides and
    // the element's name does not.
    const struct {
        const char* name;
        std::string markets;
        const char* total;  // NULL: the error reply
        const char* open;
    } cases[] = {
        {"later market", Market("CNSH", "Y", "1") + Market("XHKG", "N", "2000"), "2000", "0"},
        {"market without id first",
         "<market><OpenFlag>Y</OpenFlag></market>" + Market("XHKG", "Y", "3000"), "3000", "1"},
        {"sibling of another name",
         Market("CNSZ", "N", "1") + "<other><MarketID>XHKG</MarketID><OpenFlag>Y</OpenFlag>"
                                    "<ThresholdAmount>4000</ThresholdAmount></other>",
         "4000", "1"},
        {"no Hong Kong market", Market("CNSH", "Y", "1") + Market("CNSZ", "Y", "2"), nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteStatus(c.markets);
        WriteScxx({ScxxRow("S", "XHKG", "1")});
        Start();
        // Drops what Init and StartScan logged, so the check for an empty log covers the query
        // alone. A missing market is answered without a log line, unlike a missing quota row.
        rec.Clear();
        Reply reply = Ask();
        if (c.total != nullptr) {
            ExpectQuota(reply, c.total, c.open, "41234567890.12", "2");
        } else {
            ExpectError(reply, "620900", kNoInfo);
            EXPECT_TRUE(rec.Logs().empty());
        }
    }
}

TEST_F(Query392Test, QuotaRowIsTheFirstTradeClassSHongKongSessionOneRow) {
    // The first, third and fourth cases each break one of the three conditions: session, trade
    // class or market. The other two hold two rows, where 2.00 shows that a row of session 2 is
    // passed over and 3.00 that the search stops at the first match.
    const struct {
        const char* name;
        std::vector<DbfRow> rows;
        const char* remain;  // NULL: no quota row
    } cases[] = {
        {"session 2 only", {ScxxRow("S", "XHKG", "2")}, nullptr},
        {"session 2, then 1",
         {ScxxRow("S", "XHKG", "2", "1.00"), ScxxRow("S", "XHKG", "1", "2.00")},
         "2.00"},
        {"other class", {ScxxRow("N", "XHKG", "1")}, nullptr},
        {"other market", {ScxxRow("S", "XSHG", "1")}, nullptr},
        {"first of two",
         {ScxxRow("S", "XHKG", "1", "3.00"), ScxxRow("S", "XHKG", "1", "4.00")},
         "3.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteStatus(Market("XHKG", "Y", "100"));
        WriteScxx(c.rows);
        Start();
        rec.Clear();
        Reply reply = Ask();
        if (c.remain != nullptr) {
            ExpectQuota(reply, "100", "1", c.remain, "2");
            EXPECT_EQ(0, rec.CountLogs(kNoQuotaRow));
        } else {
            ExpectError(reply, "620900", kNoInfo);
            EXPECT_EQ(1, rec.CountLogs(kNoQuotaRow, 8));
        }
    }
}

TEST_F(Query392Test, RowOneIsNeverTheQuotaRow) {
    WriteStatus(Market("XHKG", "Y", "100"));
    WriteScxx({ScxxRow("S", "XHKG", "2")});
    Start();
    // Row 1 dressed as a quota row once the stream was set up.
    DbfFile file(scxxPath);
    // Record 1 now meets all three conditions, and the only other row is of session 2. A search
    // that began at record 1 would answer with 999.00 instead of the error.
    ASSERT_TRUE(file.RewriteRow(1, ScxxRow("S", "XHKG", "1", "999.00", "1")));
    rec.Clear();
    ExpectError(Ask(), "620900", kNoInfo);
    EXPECT_EQ(1, rec.CountLogs(kNoQuotaRow, 8));
}

TEST_F(Query392Test, UnpreparedMarketStatusStreamIsNotInitialised) {
    WriteDefaultFiles();
    Start(false);
    ASSERT_FALSE(DealSgt().m_bScxxPrepared);
    // An unprepared quota stream gets an error pack with its own number, where query 389 without
    // its quote stream gives no reply at all. Both packers have to carry it.
    for (int version : {1, 33}) {
        SCOPED_TRACE(version);
        Reply reply = Ask(version);
        ExpectError(reply, "620908", "行情组件没有初始化完成");
        EXPECT_EQ(version, reply.pack.version);
    }
}

// The status document belongs to the day it was loaded on: the next day's first query
// reads that day's file.
TEST_F(Query392Test, NewTradingDayAnswersFromThatDaysStatusFile) {
    WriteStatus(Market("XHKG", "Y", "1000"));
    WriteScxx({ScxxRow("S", "XHKG", "1", "999.00", "2")});
    Start();
    ExpectQuota(Ask(), "1000", "1", "999.00", "2");

    SetDate(2024, 1, 6);
    // Comes after SetDate, so it creates imcparams_20240106.xml beside the file of the 5th. An
    // answer from the old document would still show 1000 and an open flag.
    WriteStatus(Market("XHKG", "N", "2000"));
    DbfFile file(scxxPath);
    // The quota file has no date in its name, so the new day is written in place: the date in
    // record 1, the remaining quota in record 2.
    ASSERT_TRUE(file.SetValue(1, "SCJYLB", "20240106"));
    ASSERT_TRUE(file.SetValue(2, "SCSYED", "1999.00"));
    // The query's own trading-day check rolls the day.
    ExpectQuota(Ask(), "2000", "0", "1999.00", "2");
    // Asked again to show that the answer holds once the day has been rolled.
    ExpectQuota(Ask(), "2000", "0", "1999.00", "2");
}

}  // namespace

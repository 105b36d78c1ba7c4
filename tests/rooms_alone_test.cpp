// Each room built alone: a context of the test's own and fakes for its neighbours, no
// plug-in object. What a room asks of a neighbour reaches the fake, and what it answers
// comes from its own state only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/common/neighbours.h"
#include "src/common/plugin_context.h"
#include "src/queries/query389.h"
#include "src/reference/xml_reference.h"
#include "src/streams/hkhq_stream.h"
#include "tests/plugin_fixture.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"

namespace {

using mdtools::DbfRow;

// SJSHKHQ.DBF: row 1 holds the date (HQJYLB), every further row a code and a last price.
std::vector<DbfRow> HkhqRows(const std::string& date,
                             const std::vector<std::pair<std::string, std::string>>& quotes) {
    std::vector<DbfRow> rows;
    DbfRow dateRow(18);
    dateRow[0] = "00000";
    dateRow[8] = date;
    dateRow[13] = "0";
    rows.push_back(dateRow);
    for (const auto& quote : quotes) {
        DbfRow row(18);
        row[0] = quote.first;
        row[1] = "NAME";
        row[3] = quote.second;
        row[8] = "S";
        rows.push_back(row);
    }
    return rows;
}

class FakeHkhqSource : public IHkhqSource {
  public:
    bool HkhqSourceReady() override { return ready; }
    const char* HkhqSourcePath() override { return path.c_str(); }
    bool ready = true;
    std::string path;
};

// The fixture holds the date and the log recorder; the rooms below are never the plug-in
// object's.
class RoomsAloneTest : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        context.UpdateToday();
        hkhqPath = dir.File("SJSHKHQ.DBF");
    }

    void WriteHkhq(const std::string& date,
                   const std::vector<std::pair<std::string, std::string>>& quotes) {
        ASSERT_TRUE(mdtools::WriteDbf(hkhqPath, mdtools::HkhqFields(), HkhqRows(date, quotes)));
    }

    CPluginContext context;
    std::string hkhqPath;
};

// streams/: the quote stream's source check closes the other readers it was given only
// when the file passed; a wrong date is reported once and closes nothing.
TEST_F(RoomsAloneTest, QuoteStreamSourceCheckClosesTheOtherReadersOnlyWhenPassed) {
    CProcessDBF others[2];
    CHkhqStream stream(context);
    EXPECT_FALSE(stream.HkhqNeighboursSet());
    stream.m_apHkhqOtherReaders[0] = &others[0];
    stream.m_apHkhqOtherReaders[1] = &others[1];
    ASSERT_TRUE(stream.HkhqNeighboursSet());
    memcpy(stream.m_szHkhqPath, hkhqPath.c_str(), hkhqPath.size() + 1);
    auto openOthers = [&] {
        for (CProcessDBF& other : others) ASSERT_EQ(0, other.Open(hkhqPath.c_str()));
    };

    WriteHkhq("20240104", {{"00700", "312.400"}});
    openOthers();
    EXPECT_FALSE(stream.CheckHKHQDbf());
    EXPECT_FALSE(stream.CheckHKHQDbf());
    EXPECT_TRUE(others[0].IsActive());
    EXPECT_TRUE(others[1].IsActive());
    EXPECT_FALSE(stream.m_bHkhqReady);
    EXPECT_EQ(1, rec.CountLogs("港股实时行情(sjshkhq.dbf)行情日期:20240104不是当天日期:20240105,"
                               "请检查!"));
    EXPECT_EQ(1, context.m_stOnce.bHkhqWrongDate);

    WriteHkhq(Today(), {{"00700", "312.400"}});
    EXPECT_TRUE(stream.CheckHKHQDbf());
    EXPECT_FALSE(others[0].IsActive());
    EXPECT_FALSE(others[1].IsActive());
    EXPECT_TRUE(stream.m_bHkhqReady);
    EXPECT_TRUE(stream.HkhqSourceReady());
    EXPECT_EQ(hkhqPath, stream.HkhqSourcePath());
}

// queries/: query 389's indexes and last prices read the file its source neighbour names,
// and nothing while that source is not ready.
TEST_F(RoomsAloneTest, Query389ReadsTheFileItsSourceNeighbourNames) {
    FakeHkhqSource source;
    CQuery389 query(context);
    query.m_pHkhqSource = &source;
    ASSERT_TRUE(query.Query389NeighboursSet());
    WriteHkhq(Today(), {{"00005", "61.250"}, {"00700", "312.400"}});

    source.ready = false;
    source.path = hkhqPath;
    query.UpDate389Map();
    EXPECT_TRUE(query.m_map389Index.empty());
    char price[16] = "unchanged";
    EXPECT_EQ(-1, query.LastPriceOf("00700", price, sizeof(price)));
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!"));

    source.ready = true;
    query.UpDate389Map();
    EXPECT_EQ(3, query.Get389IndexByStk("00700"));
    EXPECT_EQ(0, query.LastPriceOf("00700", price, sizeof(price)));
    EXPECT_STREQ("312.400", price);
}

// reference/: the market-status file loaded by the XML room alone gives its neighbours the
// Hong Kong open flag and the path.
TEST_F(RoomsAloneTest, XmlReferenceAnswersTheMarketStatusFromItsOwnFile) {
    CXmlReference reference(context);
    IMarketStatus& status = reference;
    EXPECT_EQ(nullptr, status.HkMarketOpenFlag());

    std::string path = dir.Write("imcparams_" + Today() + ".xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<imcparams>"
                                 "<market><MarketID>XSHG</MarketID><OpenFlag>N</OpenFlag></market>"
                                 "<market><MarketID>XHKG</MarketID><OpenFlag>Y</OpenFlag></market>"
                                 "</imcparams>\n");
    memcpy(reference.m_szStatusPath, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, reference.LoadStatusFile());
    ASSERT_NE(nullptr, status.HkMarketOpenFlag());
    EXPECT_STREQ("Y", status.HkMarketOpenFlag());
    EXPECT_EQ(path, status.MarketStatusPath());
    reference.ReleaseXmlReference();
    EXPECT_EQ(nullptr, status.HkMarketOpenFlag());
}

}  // namespace

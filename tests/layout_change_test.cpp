// SJSHKHQ.DBF given a new layout while the plug-in reads it: replaced by a file of the same
// rows in another column order, or with columns added, or rewritten in place (the same file)
// with another layout. Every reader of the file reads its columns by name in the new layout
// from the next turn, pass or query on, row 1's date and upstream flag included: the stream
// turn, the UDP pass and query 389.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/frame/exports.h"
#include "tests/streams_fixture.h"
#include "tools/common/platform.h"

namespace {

const char kNewLast[] = "360.000";

// The new layouts: the columns reversed, or two columns put before the others.
enum class Layout { kReversed, kAdded };
// How the new file comes to the path.
enum class Arrival { kRenamedOver, kRewrittenInPlace };

struct LayoutCase {
    const char* name;
    Layout layout;
    Arrival arrival;
};

const LayoutCase kCases[] = {
    {"another column order, renamed over", Layout::kReversed, Arrival::kRenamedOver},
    {"columns added, renamed over", Layout::kAdded, Arrival::kRenamedOver},
    {"another column order, rewritten in place", Layout::kReversed, Arrival::kRewrittenInPlace},
    {"columns added, rewritten in place", Layout::kAdded, Arrival::kRewrittenInPlace},
};

class LayoutChangeTest : public StreamsTest {
  protected:
    // Puts `rows` (in mdtools::HkhqFields()' order) at hkPath in the case's new layout.
    void PutNewLayout(const LayoutCase& c, const std::vector<mdtools::DbfRow>& rows) {
        std::vector<mdtools::DbfField> fields = mdtools::HkhqFields();
        std::vector<mdtools::DbfRow> moved = rows;
        if (c.layout == Layout::kReversed) {
            std::reverse(fields.begin(), fields.end());
            for (mdtools::DbfRow& row : moved) {
                row.resize(mdtools::HkhqFields().size());
                std::reverse(row.begin(), row.end());
            }
        } else {
            fields.insert(fields.begin(), {{"XXONE", 'C', 7, 0}, {"XXTWO", 'N', 9, 0}});
            for (mdtools::DbfRow& row : moved) row.insert(row.begin(), {"FILLER", "12345"});
        }
        std::string error;
        std::string bytes = mdtools::DbfBytes(fields, moved, &error);
        ASSERT_FALSE(bytes.empty()) << error;
        std::string reason;
        if (c.arrival == Arrival::kRenamedOver) {
            std::string next = dir.Write("SJSHKHQ.NEXT", bytes);
            ASSERT_TRUE(mdtools::ReplaceOpenFile(next, hkPath, &reason)) << reason;
        } else {
            // The same file, written again and cut to its new size: its identity stays.
            ASSERT_TRUE(mdtools::WriteAt(hkPath, 0, bytes));
            ASSERT_TRUE(mdtools::Truncate(hkPath, bytes.size()));
        }
    }

    static HkRow Changed() {
        HkRow row;
        row.last = kNewLast;
        return row;
    }
};

TEST_F(LayoutChangeTest, TheStreamTurnReadsTheNewLayoutByName) {
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        WriteHk({HkRow()});
        ASSERT_EQ(0, Init());
        EXPECT_EQ((std::vector<int>{0, 1}), Drain());
        ASSERT_EQ(1u, Stream(112202).size());

        PutNewLayout(c, HkRows({Changed()}));
        EXPECT_EQ((std::vector<int>{0, 1}), Drain());
        std::vector<mdtest::DataEvent> quotes = Stream(112202);
        ASSERT_EQ(2u, quotes.size());
        EXPECT_EQ("00700", quotes[1].pack.Text(0, "stock_code"));
        EXPECT_EQ(kNewLast, quotes[1].pack.Text(0, "last_price"));
        EXPECT_EQ("350.000", quotes[1].pack.Text(0, "close_price"));
        EXPECT_EQ("1000", quotes[1].pack.Text(0, "business_amount"));
        // Row 1's date is read by name too: no wrong-date text.
        EXPECT_FALSE(rec.HasLog("行情日期不是当天日期"));
    }
}

TEST_F(LayoutChangeTest, TheUdpPassReadsTheNewLayoutByName) {
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        WriteHk({HkRow()});
        ASSERT_EQ(0, Init());
        ASSERT_EQ(0, ScanHk());
        ASSERT_EQ(1u, Udp().size());

        // Row 1's upstream flag, read by name, keeps the pass publishing.
        PutNewLayout(c, HkRows({Changed()}));
        ASSERT_EQ(0, ScanHk());
        std::vector<mdtest::DataEvent> udp = Udp();
        ASSERT_EQ(2u, udp.size());
        EXPECT_EQ("00700", UdpPack(udp[1]).Text(0, "stock_code"));
        const msgbus::Item* text = udp[1].message.Find(8);
        ASSERT_NE(nullptr, text);
        std::string record(text->bytes.begin(), text->bytes.end());
        EXPECT_NE(std::string::npos, record.find(std::string("S,00700,") + kNewLast + ",350.000,"))
            << record;
        // Unchanged since: the next pass publishes nothing.
        ASSERT_EQ(0, ScanHk());
        EXPECT_EQ(2u, Udp().size());
    }
}

TEST_F(LayoutChangeTest, Query389ReadsTheNewLayoutByName) {
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        dir.Write("hkexreff04_" + Today() + ".txt",
                  "R0401|00700||TENCENT" + std::string(14, '|') + "\n");
        config.Set("LNKMD", "reff04", dir.File("hkexreff04_YYYYMMDD.txt"));
        WriteHk({HkRow()});
        ASSERT_EQ(0, Init());
        ASSERT_EQ(0, StartScan(0, 1, 0, 0));
        auto ask = [](msgbus::Pack* pack) {
            int inout = 389;
            const char* bytes = DemandStock(0, "00700", &inout, 33);
            std::string error;
            return bytes != nullptr &&
                   msgbus::DecodePack(bytes, static_cast<size_t>(inout), pack, &error);
        };
        msgbus::Pack before;
        ASSERT_TRUE(ask(&before));
        ASSERT_EQ(14u, before.fields.size());
        EXPECT_EQ("352.400", before.Text(0, "last_price"));

        PutNewLayout(c, HkRows({Changed()}));
        msgbus::Pack after;
        ASSERT_TRUE(ask(&after));
        ASSERT_EQ(14u, after.fields.size());
        EXPECT_EQ(kNewLast, after.Text(0, "last_price"));
        EXPECT_EQ("350.000", after.Text(0, "close_price"));
        EXPECT_EQ("TENCENT", after.Text(0, "stock_name"));
        EXPECT_EQ(kNewLast, after.Text(0, "nominal_price"));
        StopScan();
    }
}

}  // namespace

// The UDP pass over SJSHKHQ.DBF finds unchanged rows by their bytes: these tests make bytes
// and texts disagree (blanks moved, a layout replaced under the same offsets, columns the
// bytes cannot be kept for) and check that a pass publishes exactly the rows whose watched
// texts changed, also across the slabs its records live in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/streams_fixture.h"

namespace {

class UdpPassTest : public StreamsTest {
  protected:
    // Writes SJSHKHQ.DBF with `fields`, taking each value by column name from the row 1
    // (date, upstream-UDP mode off) and from `rows` (columns not given are blank).
    void WriteLayout(const std::vector<mdtools::DbfField>& fields,
                     const std::vector<std::map<std::string, std::string>>& rows) {
        std::vector<std::map<std::string, std::string>> all = {
            {{"HQZQDM", "00000"}, {"HQJYLB", Today()}, {"HQZJCJ", "0"}}};
        all.insert(all.end(), rows.begin(), rows.end());
        std::vector<mdtools::DbfRow> values;
        for (const auto& row : all) {
            mdtools::DbfRow out;
            for (const mdtools::DbfField& field : fields) {
                auto found = row.find(field.name);
                out.push_back(found != row.end() ? found->second : "");
            }
            values.push_back(out);
        }
        hkPath = dir.File("SJSHKHQ.DBF");
        ASSERT_TRUE(mdtools::WriteDbf(hkPath, fields, values));
        config.Set("LNKMD", "SJSHKHQ", hkPath);
    }

    static std::map<std::string, std::string> Quote(const std::string& code,
                                                    const std::string& last) {
        return {{"HQZQDM", code},      {"HQZRSP", "350.000"}, {"HQAPCJ", last},
                {"HQZGCJ", "355.000"}, {"HQZDCJ", "349.000"}, {"HQCJSL", "1000"},
                {"HQCJJE", "352400"},  {"HQJYLB", "S"},       {"HQZTJG", "385.000"},
                {"HQDTJG", "315.000"}, {"HQCPNO", "2"}};
    }

    // The UDP text records published since the last call.
    std::vector<std::string> NewUdpTexts() {
        std::vector<std::string> texts;
        std::vector<mdtest::DataEvent> all = Udp();
        for (size_t i = seen; i < all.size(); ++i) texts.push_back(all[i].Item8());
        seen = all.size();
        return texts;
    }

    size_t seen = 0;  // UDP messages NewUdpTexts has given
};

std::vector<mdtools::DbfField> WithField(std::vector<mdtools::DbfField> fields,
                                         const std::string& name, int length) {
    for (mdtools::DbfField& field : fields)
        if (field.name == name) field.length = length;
    return fields;
}

std::vector<mdtools::DbfField> WithoutField(std::vector<mdtools::DbfField> fields,
                                            const std::string& name) {
    std::vector<mdtools::DbfField> kept;
    for (const mdtools::DbfField& field : fields)
        if (field.name != name) kept.push_back(field);
    return kept;
}

// Bytes that change while the texts stay, in layouts whose watched bytes can be kept and in
// layouts where they cannot (columns too wide to keep, a watched column missing).
TEST_F(UdpPassTest, OnlyChangedTextsArePublishedWhateverTheBytesDo) {
    struct Case {
        const char* what;
        std::vector<mdtools::DbfField> fields;
    };
    const Case cases[] = {
        {"the exchange's layout", mdtools::HkhqFields()},
        {"watched columns too wide to keep", WithField(mdtools::HkhqFields(), "HQCJJE", 90)},
        {"no HQCPNO column", WithoutField(mdtools::HkhqFields(), "HQCPNO")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPlugin();
        seen = 0;
        WriteLayout(c.fields, {Quote("00700", "352.400"), Quote("00005", "10.000")});
        ASSERT_EQ(0, Init());
        ASSERT_EQ(0, ScanHk());
        EXPECT_EQ(2u, NewUdpTexts().size());
        ASSERT_EQ(0, ScanHk());
        EXPECT_TRUE(NewUdpTexts().empty());

        // A blank after the number moves every byte of it; the text stays "352.400".
        mdtools::DbfFile file(hkPath);
        ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "352.400 "));
        ASSERT_EQ(0, ScanHk());
        EXPECT_TRUE(NewUdpTexts().empty());
        ASSERT_EQ(0, ScanHk());
        EXPECT_TRUE(NewUdpTexts().empty());

        // An unwatched column publishes nothing by itself, but goes out with the next change.
        ASSERT_TRUE(file.SetValue(3, "HQZRSP", "9.500"));
        ASSERT_EQ(0, ScanHk());
        EXPECT_TRUE(NewUdpTexts().empty());
        ASSERT_TRUE(file.SetValue(2, "HQAPCJ", "352.600"));
        ASSERT_TRUE(file.SetValue(3, "HQCJSL", "1100"));
        ASSERT_EQ(0, ScanHk());
        EXPECT_EQ((std::vector<std::string>{"0   26S,00700,352.600,350.000,0,",
                                            "0   23S,00005,10.000,9.500,0,"}),
                  NewUdpTexts());
        ASSERT_EQ(0, ScanHk());
        EXPECT_TRUE(NewUdpTexts().empty());
    }
}

// A file replaced by one whose layout swaps the two price limits (of one width, side by
// side): the bytes where the watched columns lie are the very bytes kept, yet both limits
// changed, so the row is published.
TEST_F(UdpPassTest, AReplacedLayoutIsComparedByItsTexts) {
    std::vector<mdtools::DbfField> swapped = mdtools::HkhqFields();
    std::swap(swapped[10], swapped[11]);
    ASSERT_EQ("HQDTJG", swapped[10].name);
    WriteLayout(mdtools::HkhqFields(), {Quote("00700", "352.400")});
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, ScanHk());
    EXPECT_EQ(1u, NewUdpTexts().size());

    std::map<std::string, std::string> limits = Quote("00700", "352.400");
    std::swap(limits["HQZTJG"], limits["HQDTJG"]);
    WriteLayout(swapped, {limits});
    ASSERT_EQ(0, ScanHk());
    EXPECT_EQ(std::vector<std::string>{"0   26S,00700,352.400,350.000,0,"}, NewUdpTexts());
    ASSERT_EQ(0, ScanHk());
    EXPECT_TRUE(NewUdpTexts().empty());
    // What the pass keeps of the row, read by field name: the values of the new layout.
    STPhdzjyRec kept;
    ASSERT_TRUE(DealSgt().m_mapHkhqUdpRec.KeptRecord(2, &kept));
    EXPECT_STREQ("352.400", kept.szLast);
    EXPECT_STREQ("315.000", kept.szUpLimit);
    EXPECT_STREQ("385.000", kept.szDownLimit);
    EXPECT_STREQ("352400", kept.szTurnover);
    EXPECT_EQ(2, kept.nRecNo);
    EXPECT_STREQ("", kept.szCode);

    // Back to the first layout, the limits too: both changed again.
    WriteLayout(mdtools::HkhqFields(), {Quote("00700", "352.400")});
    ASSERT_EQ(0, ScanHk());
    EXPECT_EQ(std::vector<std::string>{"0   26S,00700,352.400,350.000,0,"}, NewUdpTexts());
    ASSERT_EQ(0, ScanHk());
    EXPECT_TRUE(NewUdpTexts().empty());
}

// Records live in slabs of consecutive rows: rows at both sides of their edges, and the last
// row, are found again and published once each when they change.
TEST_F(UdpPassTest, RowsOnEveryEdgeOfTheRecordSlabsArePublishedOnce) {
    const int kRows = 300;
    std::vector<std::map<std::string, std::string>> rows;
    for (int i = 1; i <= kRows; ++i) {
        char code[8];
        snprintf(code, sizeof(code), "%05d", i);
        rows.push_back(Quote(code, "1.000"));
    }
    WriteLayout(mdtools::HkhqFields(), rows);
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, ScanHk());
    EXPECT_EQ(static_cast<size_t>(kRows), NewUdpTexts().size());

    mdtools::DbfFile file(hkPath);
    const int changed[] = {127, 128, 129, 255, 256, 257, kRows + 1};  // file rows
    std::vector<std::string> expected;
    for (int row : changed) {
        ASSERT_TRUE(file.SetValue(row, "HQAPCJ", "2.000"));
        char text[64];
        snprintf(text, sizeof(text), "0   24S,%05d,2.000,350.000,0,", row - 1);
        expected.push_back(text);
    }
    ASSERT_EQ(0, ScanHk());
    EXPECT_EQ(expected, NewUdpTexts());
    ASSERT_EQ(0, ScanHk());
    EXPECT_TRUE(NewUdpTexts().empty());
}

// Each path's rows forgotten (as a new day does) and the memory given back: every row is
// new again and published once more, whatever the memory kept for it next held before.
TEST_F(UdpPassTest, ForgottenRowsArePublishedAgainOnBothPaths) {
    const int kRows = 300;
    std::vector<std::map<std::string, std::string>> rows;
    for (int i = 1; i <= kRows; ++i) {
        char code[8];
        snprintf(code, sizeof(code), "%05d", i);
        rows.push_back(Quote(code, "1.000"));
    }
    WriteLayout(mdtools::HkhqFields(), rows);
    ASSERT_EQ(0, Init());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, ScanHk());
        EXPECT_EQ(static_cast<size_t>(kRows), NewUdpTexts().size());
        Drain(2 * kRows);
        EXPECT_EQ(static_cast<size_t>(round * kRows), Stream(112202).size());
        EXPECT_EQ(static_cast<size_t>(round * kRows), Stream(112211).size());
        DealSgt().m_mapHkhqUdpRec.Clear();
        DealSgt().m_mapHkhqRec.Clear();
    }
}

}  // namespace

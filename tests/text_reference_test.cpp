// The Hong Kong product and minimum spread files as a host sees them: prepared by
// InitHQScan, published by TimeCall one record per call, loaded into the product maps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/msgbus/msgbus.h"
#include "host/msgbus/msgdecode.h"
#include "src/frame/deal_sgt.h"
#include "tests/plugin_fixture.h"
#include "tools/common/platform.h"

using mdtools::Utf8ToGbk;

namespace {

// The fields of an R0401 line after its type, in the file's order.
const char* const kReffOrder[] = {
    "SecurityID", "ISIN",         "Symbol",   "SymbolEn",    "SecurityDesc", "UnderlyingSecurityID",
    "MarketID",   "SecurityType", "Currency", "AmountTimes", "PerValue",     "PerValueCurrency",
    "Interest",   "IssueDate",    "RoundLot", "PreClosePx",  "Text",
};

using Fields = std::map<std::string, std::string>;

// An R0401 line: the given values, every other field empty.
std::string Reff(const Fields& values) {
    std::string line = "R0401";
    for (const char* name : kReffOrder) {
        auto found = values.find(name);
        line += "|" + (found == values.end() ? std::string() : found->second);
    }
    return line + "\n";
}

// A complete product, with the values that a case overrides.
std::string FullReff(const std::string& id, Fields overrides = {}) {
    Fields values = {{"SecurityID", id},
                     {"ISIN", "KYG875721634"},
                     {"Symbol", Utf8ToGbk("腾讯控股")},
                     {"SymbolEn", "TENCENT"},
                     {"SecurityDesc", "Tencent Holdings"},
                     {"UnderlyingSecurityID", "00000"},
                     {"MarketID", "XHKG"},
                     {"SecurityType", "EQTY"},
                     {"Currency", "HKD"},
                     {"AmountTimes", "0"},
                     {"PerValue", "0.00002"},
                     {"PerValueCurrency", "HKD"},
                     {"Interest", "0.5"},
                     {"IssueDate", "20040616"},
                     {"RoundLot", "100"},
                     {"PreClosePx", "300.5"},
                     {"Text", "Y"}};
    for (auto& entry : overrides) values[entry.first] = entry.second;
    return Reff(values);
}

// An R0403 line: zxjc1..zxjc6, then the band values.
std::string Zxjc(const std::string& spreadType, const std::string& bands,
                 const std::vector<std::string>& pairs) {
    std::string line = "R0403|1|" + spreadType + "|0.01|9995|0.01|" + bands;
    for (const std::string& value : pairs) line += "|" + value;
    return line + "\n";
}

class TextReferenceTest : public PluginTest {
  protected:
    // Writes today's product file and configures it under its dated name.
    void WriteReff(const std::string& content) {
        dir.Write("hkexreff04_" + Today() + ".txt", content);
        config.Set("LNKMD", "reff04", dir.File("hkexreff04_YYYYMMDD.txt"));
    }
    void WriteZxjc(const std::string& content) {
        dir.Write("hkexzxjc_" + Today() + ".txt", content);
        config.Set("LNKMD", "zxjc", dir.File("hkexzxjc_YYYYMMDD.txt"));
    }
    std::vector<mdtest::DataEvent> Products() const { return rec.Data(1, 112211); }
    std::vector<mdtest::DataEvent> Spreads() const { return rec.Data(1, 112212); }
    // Calls TimeCall until it reports the end of a cycle (bounded).
    void DrainTimeCall() {
        for (int i = 0; i < 100 && TimeCall(0) != 1; ++i) {
        }
    }
    // Adds a connected security as the connected-securities loader stores one.
    void AddConnected(const std::string& id) {
        CDealSgt& sgt = DealSgt();
        KRT::CAutoMutex lock(sgt.m_mutexBD);
        STBDRec*& record = sgt.m_mapBD[id];
        if (record == nullptr) record = new STBDRec();
        strncpy(record->szMarketID, "XHKG", sizeof(record->szMarketID) - 1);
        strncpy(record->szSecurityID, id.c_str(), sizeof(record->szSecurityID) - 1);
    }
    std::string Symbol(const std::string& id) {
        CDealSgt& sgt = DealSgt();
        KRT::CAutoMutex lock(sgt.m_mutexReff);
        auto found = sgt.m_mapReffSymbol.find(id);
        return found == sgt.m_mapReffSymbol.end() ? "<none>" : found->second;
    }
};

TEST_F(TextReferenceTest, ProductOfOneIdKeepsOneRecordFilledFromTheLater) {
    WriteReff(FullReff("00700", {{"Symbol", "FIRST"}}) +
              Reff({{"SecurityID", "00700"}, {"Symbol", "SECOND"}, {"Currency", "HKD"}}));
    ASSERT_EQ(0, Init());
    CDealSgt& sgt = DealSgt();
    ASSERT_EQ(1u, sgt.m_mapReff.size());
    const STReffRec& record = *sgt.m_mapReff.at("00700");
    EXPECT_STREQ("R0401", record.szRecordType);
    EXPECT_STREQ("SECOND", record.szSymbol);
    EXPECT_STREQ("HKD", record.szCurrency);
    // Nothing of the earlier record is left: a field missing from the later one has its
    // default.
    EXPECT_STREQ("", record.szISIN);
    EXPECT_STREQ("", record.szPreClosePx);
    EXPECT_STREQ("0", record.szInterest);
    EXPECT_STREQ("0", record.szIssueDate);
    EXPECT_STREQ("0", record.szRoundLot);
    EXPECT_EQ("SECOND", Symbol("00700"));
}

TEST_F(TextReferenceTest, RecordFieldsAreCutOfBlanksAndToTheirWidth) {
    // 70 bytes of GBK text: the 64-byte field holds 31 characters, never half of one.
    std::string longName;
    for (int i = 0; i < 35; ++i) longName += Utf8ToGbk("港");
    WriteReff(FullReff("  00001 ", {{"Symbol", longName}, {"ISIN", "   "}}));
    ASSERT_EQ(0, Init());
    CDealSgt& sgt = DealSgt();
    ASSERT_EQ(1u, sgt.m_mapReff.count("00001"));
    const STReffRec& record = *sgt.m_mapReff.at("00001");
    EXPECT_EQ(longName.substr(0, 62), record.szSymbol);
    EXPECT_STREQ("", record.szISIN);
    EXPECT_STREQ("Tencent Holdings", record.szSecurityDesc);
}

// Advancing twice past a record of another type would skip the product after it.
TEST_F(TextReferenceTest, ProductRightAfterAnotherRecordTypeIsLoaded) {
    WriteReff("HEADER|20240105\n" + FullReff("00001") + "COMMENT|x\n" + FullReff("00002") +
              "COMMENT|y\n" + "COMMENT|z\n" + FullReff("00003") + "TRAILER|3\n");
    ASSERT_EQ(0, Init());
    EXPECT_EQ(3u, DealSgt().m_mapReff.size());
    for (const char* id : {"00001", "00002", "00003"})
        EXPECT_EQ(Utf8ToGbk("腾讯控股"), Symbol(id)) << id;
}

TEST_F(TextReferenceTest, PublishesEveryProductField) {
    WriteReff(FullReff("00700", {{"SymbolEn", " TENCENT HOLDINGS "}}));
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, TimeCall(0));
    std::vector<mdtest::DataEvent> sent = Products();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(sent[0].hasPack);
    EXPECT_EQ(1, sent[0].kind);
    const msgbus::Pack& pack = sent[0].pack;
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"exchange_type", "S"},
        {"stock_code", "00700"},
        {"stock_name", Utf8ToGbk("腾讯控股")},
        {"relative_code", "00000"},
        {"stock_type", "EQTY"},
        {"money_type", "HKD"},
        {"par_value", "0.00002"},
        {"issue_date", "20040616"},
        {"buy_unit", "100"},
        {"sell_unit", "100"},
        {"last_price", "0"},
        {"close_price", "300.500000"},
        {"english_name", "TENCENT HOLDINGS"},
        {"stkcode_status", "1"},
        {"stkcode_ctrlstr", "0"},
    };
    ASSERT_EQ(expected.size(), pack.fields.size());
    ASSERT_EQ(1u, pack.rows.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, pack.fields[i].name);
        EXPECT_EQ('S', pack.fields[i].type);
        EXPECT_EQ(expected[i].second, pack.Text(0, expected[i].first)) << expected[i].first;
    }
}

TEST_F(TextReferenceTest, DerivedProductValues) {
    struct Case {
        Fields fields;
        const char* issueDate;
        const char* buyUnit;
        const char* closePrice;
        const char* status;
    };
    const Case cases[] = {
        {{{"IssueDate", ""}, {"RoundLot", ""}, {"Interest", ""}}, "0", "0", "300.500000", "1"},
        {{{"PreClosePx", ""}}, "20040616", "100", "", "1"},
        {{{"PreClosePx", "1.5"}, {"AmountTimes", "2"}}, "20040616", "100", "150.000000", "1"},
        {{{"PreClosePx", "1.5"}, {"AmountTimes", ""}}, "20040616", "100", "1.500000", "1"},
        {{{"Text", "YES"}}, "20040616", "100", "300.500000", "1"},
        {{{"Text", "N"}}, "20040616", "100", "300.500000", "0"},
        {{{"Text", ""}}, "20040616", "100", "300.500000", ""},
    };
    std::string file;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        file += FullReff("0000" + std::to_string(i), cases[i].fields);
    WriteReff(file);
    ASSERT_EQ(0, Init());
    DrainTimeCall();
    std::vector<mdtest::DataEvent> sent = Products();
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const msgbus::Pack& pack = sent[i].pack;
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ("0000" + std::to_string(i), pack.Text(0, "stock_code"));
        EXPECT_EQ(cases[i].issueDate, pack.Text(0, "issue_date"));
        EXPECT_EQ(cases[i].buyUnit, pack.Text(0, "buy_unit"));
        EXPECT_EQ(cases[i].buyUnit, pack.Text(0, "sell_unit"));
        EXPECT_EQ(cases[i].closePrice, pack.Text(0, "close_price"));
        EXPECT_EQ(cases[i].status, pack.Text(0, "stkcode_status"));
    }
    // The missing values of the first product are kept as "0" in its record too.
    const STReffRec& record = *DealSgt().m_mapReff.at("00000");
    EXPECT_STREQ("0", record.szInterest);
    EXPECT_STREQ("0", record.szIssueDate);
    EXPECT_STREQ("0", record.szRoundLot);
}

TEST_F(TextReferenceTest, ConnectedExactlyWhenTheFirstFiveCharactersMatch) {
    const std::pair<const char*, const char*> cases[] = {
        {"00700", "1"}, {"00701", "0"}, {"007000", "1"}, {"0070", "0"}, {"01810", "1"},
    };
    std::string file;
    for (const auto& c : cases) file += FullReff(c.first);
    WriteReff(file);
    ASSERT_EQ(0, Init());
    AddConnected("00700");
    AddConnected("01810X");
    AddConnected("0");
    DrainTimeCall();
    std::vector<mdtest::DataEvent> sent = Products();
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(cases[i].first, sent[i].pack.Text(0, "stock_code"));
        EXPECT_EQ(cases[i].second, sent[i].pack.Text(0, "stkcode_ctrlstr")) << cases[i].first;
    }
}

TEST_F(TextReferenceTest, PassSkipsOtherRecordTypesAndStartsAgain) {
    WriteReff(FullReff("00001") + "HEADER|x\n" + FullReff("00003"));
    ASSERT_EQ(0, Init());
    // Publisher 1, -1, 1, then 0, after which TimeCall ends the cycle.
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(-1, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(2u, Products().size());
    // The next call starts a new pass from the first record.
    EXPECT_EQ(0, TimeCall(0));
    std::vector<mdtest::DataEvent> sent = Products();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("00001", sent[0].pack.Text(0, "stock_code"));
    EXPECT_EQ("00003", sent[1].pack.Text(0, "stock_code"));
    EXPECT_EQ("00001", sent[2].pack.Text(0, "stock_code"));
}

// A type field that only begins like a declared type, or is one cut short or preceded by a
// blank, is a type of its own that the template gives no fields: neither publisher puts it
// out as a record of its type nor does the loader store it, and the records around it go on.
TEST_F(TextReferenceTest, TypeFieldThatIsNotTheWholeTypeIsAnotherType) {
    struct Case {
        const char* product;
        const char* spread;
    };
    const Case cases[] = {
        {"R0401 ", "R0403 "},
        {"R04010", "R04030"},
        {" R0401", " R0403"},
        {"R040", "R040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.product + "\", \"" + c.spread + "\"");
        ResetPlugin();
        std::string product = FullReff("00002", {{"Symbol", "TWO"}});
        std::string spread = Zxjc("02", "1", {"0.5", "0.005"});
        WriteReff(FullReff("00001") + c.product + product.substr(5) + FullReff("00003"));
        WriteZxjc(Zxjc("01", "1", {"0.25", "0.001"}) + c.spread + spread.substr(5) +
                  Zxjc("03", "1", {"1", "0.01"}));
        ASSERT_EQ(0, Init());

        // Products: 1, -1, 1, then the pass ends and the spreads begin: 1, -1, 1, end.
        std::vector<int> results;
        for (int i = 0; i < 7; ++i) results.push_back(TimeCall(0));
        EXPECT_EQ((std::vector<int>{0, -1, 0, 0, -1, 0, 1}), results);

        std::vector<std::string> codes;
        for (const mdtest::DataEvent& event : Products())
            codes.push_back(event.pack.Text(0, "stock_code"));
        EXPECT_EQ((std::vector<std::string>{"00001", "00003"}), codes);
        std::vector<std::string> types;
        for (const mdtest::DataEvent& event : Spreads())
            types.push_back(event.pack.Text(0, "spread_type"));
        EXPECT_EQ((std::vector<std::string>{"1", "3"}), types);

        std::vector<std::string> loaded;
        for (const auto& entry : DealSgt().m_mapReff) loaded.push_back(entry.first);
        EXPECT_EQ((std::vector<std::string>{"00001", "00003"}), loaded);
        EXPECT_EQ("<none>", Symbol("00002"));
    }
}

TEST_F(TextReferenceTest, EmptyProductFileEndsThePassAtOnce) {
    WriteReff("");
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_TRUE(Products().empty());
}

TEST_F(TextReferenceTest, SpreadNestsItsBandsInOrder) {
    WriteZxjc("HEADER|1\n" + Zxjc("02", "2", {"0.25", "0.001", "0.5", "0.005"}));
    ASSERT_EQ(0, Init());
    EXPECT_EQ(-1, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    std::vector<mdtest::DataEvent> sent = Spreads();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1, sent[0].kind);
    const msgbus::Pack& pack = sent[0].pack;
    ASSERT_EQ(6u, pack.fields.size());
    EXPECT_EQ("busi_data", pack.fields[5].name);
    EXPECT_EQ('R', pack.fields[5].type);
    EXPECT_EQ(2048, pack.fields[5].width);
    ASSERT_EQ(1u, pack.rows.size());
    EXPECT_EQ("S", pack.Text(0, "exchange_type"));
    EXPECT_EQ("2", pack.Text(0, "spread_type"));
    EXPECT_EQ("0.01", pack.Text(0, "down_price"));
    EXPECT_EQ("9995", pack.Text(0, "up_price"));
    EXPECT_EQ("0.01", pack.Text(0, "begin_price"));

    std::string nested = pack.Text(0, "busi_data");
    msgbus::Pack bands;
    std::string error;
    ASSERT_TRUE(msgbus::DecodePack(nested.data(), nested.size(), &bands, &error)) << error;
    ASSERT_EQ(2u, bands.fields.size());
    EXPECT_EQ("end_price", bands.fields[0].name);
    EXPECT_EQ("step_price", bands.fields[1].name);
    ASSERT_EQ(2u, bands.rows.size());
    EXPECT_EQ("0.25", bands.Text(0, "end_price"));
    EXPECT_EQ("0.001", bands.Text(0, "step_price"));
    EXPECT_EQ("0.5", bands.Text(1, "end_price"));
    EXPECT_EQ("0.005", bands.Text(1, "step_price"));
}

TEST_F(TextReferenceTest, SpreadTypesAndBandCounts) {
    struct Case {
        const char* spreadType;
        const char* bands;
        std::vector<std::string> pairs;
        const char* expectedType;
        std::vector<std::string> expectedBands;  // end, step, end, step...
    };
    const Case cases[] = {
        {"01", "1", {"1", "2"}, "1", {"1", "2"}},
        {"02", "0", {"1", "2"}, "2", {}},
        {"03", "", {}, "3", {}},
        // A type of none of the three puts the empty text, as a missing one does.
        {"04", "1", {"1", "2"}, "", {"1", "2"}},
        {"", "1", {"1", "2"}, "", {"1", "2"}},
        // Counted bands the line lacks are put empty; bands beyond the count are not put.
        {"01", "3", {"1", "2", "3"}, "1", {"1", "2", "3", "", "", ""}},
        {"01", "1", {"1", "2", "3", "4"}, "1", {"1", "2"}},
        {"01", "-2", {"1", "2"}, "1", {}},
    };
    std::string file;
    for (const Case& c : cases) file += Zxjc(c.spreadType, c.bands, c.pairs);
    WriteZxjc(file);
    ASSERT_EQ(0, Init());
    DrainTimeCall();
    std::vector<mdtest::DataEvent> sent = Spreads();
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const msgbus::Pack& pack = sent[i].pack;
        ASSERT_EQ(1u, pack.rows.size());
        ASSERT_EQ(6u, pack.rows[0].size());
        EXPECT_EQ(cases[i].expectedType, pack.Text(0, "spread_type"));
        std::string nested = pack.Text(0, "busi_data");
        msgbus::Pack bands;
        std::string error;
        ASSERT_TRUE(msgbus::DecodePack(nested.data(), nested.size(), &bands, &error)) << error;
        std::vector<std::string> values;
        for (size_t row = 0; row < bands.rows.size(); ++row) {
            values.push_back(bands.Text(row, "end_price"));
            values.push_back(bands.Text(row, "step_price"));
        }
        EXPECT_EQ(cases[i].expectedBands, values);
    }
}

// The bands are those of the template parser's count, which is decimal digits with blanks
// around them and nothing else; a count the parser does not read repeats nothing, whatever
// the values that follow it. Counted bands the line lacks are put empty, up to 64.
TEST_F(TextReferenceTest, BandCountIsTheTemplateParsersCount) {
    const std::vector<std::string> line = {"0.25", "0.001", "0.5", "0.005"};
    std::vector<std::string> manyCounted = line;
    manyCounted.resize(64 * 2);
    struct Case {
        const char* count;
        std::vector<std::string> expectedBands;  // end, step, end, step...
    };
    const Case cases[] = {
        {"+2", {}}, {"2.0", {}}, {" 2", line}, {"2 ", line},         {"02", line},
        {"2x", {}}, {"", {}},    {"-1", {}},   {"999", manyCounted},
    };
    std::string file;
    for (const Case& c : cases) file += Zxjc("01", c.count, line);
    WriteZxjc(file);
    ASSERT_EQ(0, Init());
    DrainTimeCall();
    std::vector<mdtest::DataEvent> sent = Spreads();
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(std::string("count \"") + cases[i].count + "\"");
        std::string nested = sent[i].pack.Text(0, "busi_data");
        msgbus::Pack bands;
        std::string error;
        ASSERT_TRUE(msgbus::DecodePack(nested.data(), nested.size(), &bands, &error)) << error;
        std::vector<std::string> values;
        for (size_t row = 0; row < bands.rows.size(); ++row) {
            values.push_back(bands.Text(row, "end_price"));
            values.push_back(bands.Text(row, "step_price"));
        }
        EXPECT_EQ(cases[i].expectedBands, values);
    }
}

TEST_F(TextReferenceTest, MissingFileIsReportedOncePerTradingDay) {
    struct Case {
        const char* key;
        const char* pattern;
        const char* text;
    } cases[] = {
        {"reff04", "hkexreff04_", "港股产品信息(hkexreff04.txt)文件："},
        {"zxjc", "hkexzxjc_", "最小价差(hkexzxjc.txt)文件："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ResetPlugin();
        SetDate(2024, 1, 5);
        config.Erase("LNKMD", "reff04");
        config.Erase("LNKMD", "zxjc");
        config.Set("LNKMD", c.key, dir.File(std::string(c.pattern) + "YYYYMMDD.txt"));
        std::string today = dir.File(std::string(c.pattern) + "20240105.txt");
        std::string message = std::string(c.text) + today + "不存在,请检查!";
        EXPECT_EQ(-1, DealSgt().Init(&config));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(1, rec.CountLogs(message, 4));

        // The file arrives: the day roll succeeds and clears the report.
        dir.Write(std::string(c.pattern) + "20240105.txt", "");
        EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(1, rec.CountLogs(message, 4));

        // The next day's file is missing: reported once again.
        SetDate(2024, 1, 6);
        std::string next = dir.File(std::string(c.pattern) + "20240106.txt");
        std::string nextMessage = std::string(c.text) + next + "不存在,请检查!";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(1, rec.CountLogs(nextMessage, 4));
    }
}

TEST_F(TextReferenceTest, UnparseableFileGivesTheInitialisationText) {
    struct Case {
        const char* key;
        const char* pattern;
        const char* prefix;
    } cases[] = {
        {"reff04", "hkexreff04_", "[CDealSGT::LoadRefXml]基础信息文件["},
        {"zxjc", "hkexzxjc_", "[CDealSGT::LoadZxjcXml]最小价差文件["},
    };
    for (const Case& c : cases) {
        for (bool directory : {false, true}) {
            SCOPED_TRACE(std::string(c.key) + (directory ? " directory" : " long line"));
            ResetPlugin();
            mdtest::TempDir here;
            config.Erase("LNKMD", "reff04");
            config.Erase("LNKMD", "zxjc");
            std::string name = std::string(c.pattern) + Today() + ".txt";
            std::string path = here.File(name);
            if (directory) {
                std::filesystem::create_directory(path);
            } else {
                here.Write(name, "R0401|" + std::string(70000, 'x') + "\n");
            }
            config.Set("LNKMD", c.key, here.File(std::string(c.pattern) + "YYYYMMDD.txt"));
            EXPECT_EQ(-1, DealSgt().Init(&config));
            EXPECT_EQ(1, rec.CountLogs(std::string(c.prefix) + path + "]初始化失败!", 8));
            EXPECT_EQ(1, TimeCall(0));
        }
    }
}

TEST_F(TextReferenceTest, NotConfiguredIsNoFailure) {
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, DealSgt().m_nReff04Ready);
    EXPECT_EQ(0, DealSgt().m_nZxjcReady);
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(TextReferenceTest, PackerFailureIsRetriedByTheDayCheck) {
    WriteReff(FullReff("00001"));
    MsgbusFailPacker(3, 1);  // after the two reply packers
    EXPECT_EQ(0, Init());
    EXPECT_LE(1, rec.CountLogs("获取版本号: 33, 打包器失败!", 16));
    MsgbusFailPacker(0, 0);
    EXPECT_EQ(0, TimeCall(0));
    ASSERT_EQ(1u, Products().size());
    ReleaseHQScan();
    EXPECT_EQ(0, MsgbusLivePackers());
    EXPECT_EQ(0, MsgbusLiveMessages());
}

TEST_F(TextReferenceTest, RenamedProductFileIsReloadedByAQuery) {
    WriteReff(FullReff("00001") + FullReff("00002"));
    dir.Write("other.txt", FullReff("00009", {{"Symbol", "NINE"}}) + FullReff("00008"));
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    EXPECT_EQ(0, TimeCall(0));  // 00001; the pass stands at the second record

    config.Set("LNKMD", "reff04", dir.File("other.txt"));
    int inout = 389;
    DemandStock(0, "00009", &inout, 33);
    EXPECT_EQ("NINE", Symbol("00009"));
    EXPECT_EQ(Utf8ToGbk("腾讯控股"), Symbol("00001"));  // a reload adds to the maps

    // The publisher starts a pass over the new file.
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    std::vector<mdtest::DataEvent> sent = Products();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("00009", sent[1].pack.Text(0, "stock_code"));
    EXPECT_EQ("00008", sent[2].pack.Text(0, "stock_code"));

    // A file that cannot be parsed, renamed to in the middle of a pass: the publisher goes on
    // with the file it has, from where it stood, and the failure is told once.
    EXPECT_EQ(0, TimeCall(0));  // 00009
    dir.Write("broken.txt", "R0401|" + std::string(70000, 'x'));
    config.Set("LNKMD", "reff04", dir.File("broken.txt"));
    EXPECT_EQ(nullptr, DemandStock(0, "00009", &inout, 33));
    EXPECT_EQ(0, TimeCall(0));  // 00008
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));  // a new pass over the same file: 00009
    DemandStock(0, "00009", &inout, 33);
    sent = Products();
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ("00009", sent[3].pack.Text(0, "stock_code"));
    EXPECT_EQ("NINE", sent[3].pack.Text(0, "stock_name"));
    EXPECT_EQ("00008", sent[4].pack.Text(0, "stock_code"));
    EXPECT_EQ("00009", sent[5].pack.Text(0, "stock_code"));
    EXPECT_EQ("NINE", Symbol("00009"));
    EXPECT_EQ(
        1, rec.CountLogs(
               "[CDealSGT::LoadRefXml]基础信息文件[" + dir.File("broken.txt") + "]初始化失败!", 8));
    EXPECT_EQ(1, rec.CountLogs("加载reff04文件失败,请检查文件是否存在!", 8));
    EXPECT_EQ(0, rec.CountLogs("产品信息基础信息对象空间为空!"));

    // The next name that parses replaces it.
    config.Set("LNKMD", "reff04", dir.File("hkexreff04_YYYYMMDD.txt"));
    DemandStock(0, "00001", &inout, 33);
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ("00001", Products().back().pack.Text(0, "stock_code"));
    StopScan();
}

// A query that reloads the product file while TimeCall walks it: the publisher holds the
// product mutex while it uses the parser, so neither sees the other's half-done work.
using TextReferenceConcurrencyTest = TextReferenceTest;

TEST_F(TextReferenceConcurrencyTest, QueryReloadsWhileTimeCallPublishes) {
    std::string products;
    for (int i = 0; i < 50; ++i) products += FullReff(std::to_string(10000 + i));
    WriteReff(products);
    dir.Write("a.txt", products);
    dir.Write("b.txt", products);
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    std::atomic<bool> done(false);
    std::thread publisher([&] {
        while (!done.load()) TimeCall(0);
    });
    for (int i = 0; i < 200; ++i) {
        config.Set("LNKMD", "reff04", dir.File(i % 2 == 0 ? "a.txt" : "b.txt"));
        int inout = 389;
        DemandStock(0, "10000", &inout, 33);
    }
    done = true;
    publisher.join();
    StopScan();
    EXPECT_EQ(50u, DealSgt().m_mapReff.size());
    for (const mdtest::DataEvent& event : Products()) {
        ASSERT_TRUE(event.hasPack);
        EXPECT_EQ(5u, event.pack.Text(0, "stock_code").size());
    }
}

}  // namespace

// The XML reference files as a host sees them: what InitHQScan loads, what TimeCall
// publishes and in which order, and what is reported when a file is missing or broken.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/msgbus/msgbus.h"
#include "src/frame/deal_sgt.h"
#include "src/frame/globals.h"
#include "tests/gbk_texts.h"
#include "tests/plugin_fixture.h"
#include "tests/streams_fixture.h"

namespace {

// Runs the plug-in's XML loading from the outside: a test writes files into a temporary directory,
// points the configuration at them, calls Init, drives TimeCall and reads what the recorder
// caught. Small builders make the XML texts, and a FileKind carries the names and messages of one
// file so that a loop can cover several. A file and its key must be in place before the call that
// should see them. The time stage, the loaded records and the recorder carry over from call to
// call, so order matters, and ResetPlugin separates the cases within one test.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Doc(const std::string& root, const std::string& body) {
    // The parentheses make the right side a std::string first. Without them kDeclaration and the
    // literal after it would be two character arrays, which cannot be added.
    return kDeclaration + ("<" + root + ">\n" + body + "</" + root + ">\n");
}

std::string Market(const std::string& id, const std::string& flag, const std::string& amount) {
    // The arguments are pasted in without escaping, so a caller can pass a character reference and
    // have the parser turn it into a space or a tab.
    return "<market><MarketID>" + id + "</MarketID><OpenFlag>" + flag +
           "</OpenFlag><ThresholdAmount>" + amount + "</ThresholdAmount></market>\n";
}

// The five texts go in as they are and come back under other names: bid as buy_exchange_rate,
// offer as sell_exchange_rate and mid as middle_exchange_rate.
std::string Rate(const std::string& from, const std::string& to, const std::string& bid,
                 const std::string& offer, const std::string& mid) {
    return "<exchangerate><FromCurrency>" + from + "</FromCurrency><ToCurrency>" + to +
           "</ToCurrency><BidRate>" + bid + "</BidRate><OfferRate>" + offer +
           "</OfferRate><MidPointRate>" + mid + "</MidPointRate></exchangerate>\n";
}

std::string Connected(const std::string& market, const std::string& id, const std::string& source) {
    // An empty argument still writes its element. A case with the element missing altogether has
    // to be spelled out by hand.
    return "<security><MarketID>" + market + "</MarketID><SecurityID>" + id +
           "</SecurityID><SecurityIDSource>" + source + "</SecurityIDSource></security>\n";
}

std::string Setting(const std::string& type, const std::string& status) {
    return "<Setting><Switch>" + type + "</Switch><Status>" + status + "</Status></Setting>";
}

// `switches` is the content of SecuritySwitch; "-" leaves the element out.
std::string Switches(const std::string& id, const std::string& source,
                     const std::string& switches) {
    std::string entry = "<Security><SecurityID>" + id + "</SecurityID><SecurityIDSource>" + source +
                        "</SecurityIDSource>";
    // An empty text still writes an empty SecuritySwitch, so a missing element and an empty one
    // can be told apart in the input. Both lead to the control text 2222.
    if (switches != "-") entry += "<SecuritySwitch>" + switches + "</SecuritySwitch>";
    return entry + "</Security>\n";
}

// One XML file: its key, the stem of its dated name and its texts.
struct FileKind {
    // Key in the LNKMD section; its value is the path with the date pattern still in it.
    const char* key;
    // File name before the underscore and the date. It can differ from the key, as it does for the
    // rates.
    const char* stem;
    const char* root;
    // Start of the message for a file that is not there, given at level 4. The resolved path and a
    // fixed ending follow it.
    const char* missingText;
    // Given when the file is there but cannot be read or parsed, for example a directory, an empty
    // file or one nested too deeply.
    const char* loadText;
    // Level of loadText alone: 4 for the rates and 8 for the other three. The root and element
    // messages come at level 8 for each kind.
    int loadLevel;
    // Given when the document parses but has no root element, for example a declaration followed
    // by nothing but a comment.
    const char* rootText;
    // Given when the root is there but holds no entry of the name this loader looks for. The
    // comparison heeds case: a Market element does not serve as market.
    const char* elementText;
    // Follows any of the three failures above, with the path behind it, at level 8. A missing file
    // does not give it.
    const char* prepareText;
};

const FileKind kConnected = {"imcsecurityparams",
                             "imcsecurityparams",
                             "imcsecurityparams",
                             "[CDealSGT::LoadBDFile] 互联标的(imcsecurityparams.xml)文件：",
                             "[CDealSGT::LoadBDFile] 加载国际市场互联标的信息文件失败!",
                             8,
                             "[CDealSGT::LoadBDFile] 国际市场互联标的信息文件RootElement为空!",
                             "[CDealSGT::LoadBDFile] 国际市场互联标的信息文件SecurityElement为空!",
                             "[CDealSGT::Prepare] 加载imcsecurityparams文件失败,文件路径："};
const FileKind kRates = {"rate",
                         "imcexchangerate",
                         "imcexchangerate",
                         "市场汇率信息(imcexchangerate.xml)文件：",
                         "[CDealSGT::LoadRateFile] 加载国际市场互联汇率信息文件失败！",
                         4,
                         "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！",
                         "[CDealSGT::LoadRateFile] 互联汇率信息文件SecurityElement为空！",
                         "[CDealSGT::Prepare] 加载imcexchangerate文件失败,文件路径："};
const FileKind kStatus = {"imcparams",
                          "imcparams",
                          "imcparams",
                          "市场状态信息(imcparams.xml)文件：",
                          "[CDealSGT::LoadStatusFile] 加载国际市场互联状态信息文件：失败!",
                          8,
                          "[CDealSGT::LoadStatusFile] 国际市场互联状态信息文件RootElement为空",
                          "[CDealSGT::LoadStatusFile] 国际市场互联状态信息文件SecurityElement为空",
                          "[CDealSGT::Prepare] 加载imcparams文件失败,文件路径："};
const FileKind kSwitches = {"securityswitch",
                            "securityswitch",
                            "securityswitch",
                            "证券业务开关信息(securityswitch.xml)文件：",
                            "[CDealSGT::LoadSwitchFile] 加载证券业务开关信息文件失败!",
                            8,
                            "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件RootElement为空!",
                            "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件SecurityElement为空!",
                            "[CDealSGT::Prepare] 加载securityswitch文件失败,文件路径："};
const FileKind* const kAllKinds[] = {&kConnected, &kRates, &kStatus, &kSwitches};

class XmlReferenceTest : public PluginTest {
  protected:
    // Configures the file's key with a dated pattern and returns today's resolved path.
    std::string Configure(const FileKind& kind, const std::string& stem = "") {
        std::string base = stem.empty() ? kind.stem : stem;
        // The configuration gets the pattern and the caller gets the path resolved for the current
        // date. After SetDate the same key therefore leads to another file without being
        // configured again, which the day-roll tests use.
        config.Set("LNKMD", kind.key, dir.File(base + "_YYYYMMDD.xml"));
        return TodayFile(base);
    }
    std::string TodayFile(const std::string& stem) const {
        return dir.File(stem + "_" + Today() + ".xml");
    }
    // Writes today's file of the kind under its configured stem.
    std::string WriteToday(const FileKind& kind, const std::string& content,
                           const std::string& stem = "") {
        std::string path = TodayFile(stem.empty() ? kind.stem : stem);
        // Write takes a name relative to the directory, so the directory and the one separator
        // behind it are cut from the path. The key is not touched here; Configure does that.
        dir.Write(path.substr(dir.Path().size() + 1), content);
        return path;
    }
    // Keeps the plug-in enabled and drops every other key.
    void ClearConfig() {
        config.Clear();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
    }
    // Calls TimeCall until it returns non-zero (at most `limit` times); the results in order.
    std::vector<int> TimeCallsUntilDone(int limit = 50) {
        // The value that ended the cycle is kept as the last one, so two publications and the end
        // read 0, 0, 1. The limit keeps a cycle that does not end from hanging the test; the list
        // then has no closing value and the comparison fails.
        std::vector<int> results;
        for (int i = 0; i < limit; ++i) {
            results.push_back(TimeCall(0));
            if (results.back() != 0) break;
        }
        return results;
    }
    // Stock code → control text of every switch message, in order of publication.
    std::vector<std::pair<std::string, std::string>> PublishedSwitches() const {
        // A list and not a map, since the order counts and the same code appears once more for
        // each further cycle. It covers everything recorded so far, not only the last cycle.
        std::vector<std::pair<std::string, std::string>> out;
        for (const mdtest::DataEvent& event : rec.Data(1, 112230)) {
            EXPECT_TRUE(event.hasPack);
            out.emplace_back(event.pack.Text(0, "stock_code"),
                             event.pack.Text(0, "stkcode_ctrlstr"));
        }
        return out;
    }
    // Writes and configures today's Hong Kong product file with one product per code.
    void WriteProducts(const std::vector<std::string>& codes) {
        std::string file;
        for (const std::string& code : codes) {
            // The products differ in nothing but their code, so a difference between their
            // published flags can only come from the connected securities.
            file += "R0401|" + code +
                    "|KYG875721634|TENCENT|TENCENT|Tencent Holdings|00000|XHKG|EQTY|HKD|0|"
                    "0.00002|HKD|0.5|20040616|100|300.5|Y\n";
        }
        dir.Write("hkexreff04_" + Today() + ".txt", file);
        config.Set("LNKMD", "reff04", dir.File("hkexreff04_YYYYMMDD.txt"));
    }
    // Runs TimeCall through one cycle and gives the connected flag of each product
    // published in it, in order.
    std::string ConnectedFlagsOfACycle() {
        // The recorder keeps the products of earlier cycles too. Remembering their number first
        // lets the loop below take only what this cycle adds.
        size_t before = rec.Data(1, 112211).size();
        TimeCallsUntilDone();
        std::string flags;
        std::vector<mdtest::DataEvent> products = rec.Data(1, 112211);
        for (size_t i = before; i < products.size(); ++i) {
            // One character for each product: with three products, 110 means that the first two
            // published are connected and the third is not.
            flags += products[i].pack.Text(0, "stkcode_ctrlstr");
        }
        return flags;
    }
    // SecurityID → SecurityIDSource of the connected securities.
    static std::map<std::string, std::string> ConnectedSecurities() {
        CDealSgt& sgt = DealSgt();
        // The lock is held over the whole walk, and the texts are copied into the returned map, so
        // the caller can compare them after it is released while a reload goes on.
        KRT::CAutoMutex lock(sgt.m_mutexBD);
        std::map<std::string, std::string> out;
        for (const auto& entry : sgt.m_mapBD) {
            // The key of the map and the code inside the record must agree; an entry filed under
            // another code would be found for the wrong product.
            EXPECT_EQ(entry.first, entry.second->szSecurityID);
            out[entry.first] = entry.second->szSecurityIDSource;
        }
        return out;
    }
};

// Gives each field as name, type, width and scale joined by colons, so one comparison fixes the
// layout of a message: which fields it has, in what order and how wide they are.
std::vector<std::string> Fields(const mdtest::DataEvent& event) {
    std::vector<std::string> out;
    for (const msgbus::FieldDef& field : event.pack.fields) {
        out.push_back(field.name + ":" + field.type + ":" + std::to_string(field.width) + ":" +
                      std::to_string(field.scale));
    }
    return out;
}

// ---- Market status ------------------------------------------------------------------------

TEST_F(XmlReferenceTest, StatusPublishesTheHongKongMarket) {
    // ctrl is 1 only when the flag begins with Y. Spaces are cut but a tab is not, so a tab before
    // the Y gives 0. In the last row the XHKG entry has no amount and the quota is empty, so the 1
    // of the market walked before it does not stay behind.
    struct Case {
        const char* name;
        std::string body;
        const char* ctrl;
        const char* quota;
    } cases[] = {
        {"open, blanks cut", Market("XHKG", "Y", "&#32;42000000000&#32;"), "1", "42000000000"},
        {"closed", Market("XHKG", "N", "17"), "0", "17"},
        {"XHKG second", Market("XSHG", "Y", "1") + Market("XHKG", "N", "2"), "0", "2"},
        {"XHKG first stops the walk", Market("XHKG", "Y", "1") + Market("XSHE", "N", "2"), "1",
         "1"},
        {"no XHKG: the last market", Market("XSHG", "N", "1") + Market("XSHE", "Y", "2"), "1", "2"},
        {"only spaces are cut", Market("XHKG", "&#9;Y", "&#9;5&#32;"), "0", "\t5"},
        {"flag by its first letter", Market("XHKG", "Yes", "3"), "1", "3"},
        {"siblings of any name are walked",
         "<other/>" + Market("XSHG", "N", "1") +
             "<extra><MarketID>XHKG</MarketID><OpenFlag>Y</OpenFlag></extra>",
         "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh, so the single event expected below is its own and not one left
        // by the row before.
        ResetPlugin();
        Configure(kStatus);
        WriteToday(kStatus, Doc("imcparams", c.body));
        ASSERT_EQ(0, Init());
        EXPECT_EQ(0, TimeCall(0));
        // Kind -1 does not narrow the search to one kind, so a publication under another kind
        // would show up as an extra event. The kind itself is checked below.
        std::vector<mdtest::DataEvent> events = rec.Data(-1, 112214);
        ASSERT_EQ(1u, events.size());
        const mdtest::DataEvent& event = events[0];
        EXPECT_EQ(1, event.kind);
        ASSERT_TRUE(event.hasPack);
        ASSERT_EQ(1u, event.pack.rows.size());
        EXPECT_EQ("S", event.pack.Text(0, "exchange_type"));
        EXPECT_EQ(3, event.pack.Int(0, "action_in"));
        EXPECT_EQ(c.ctrl, event.pack.Text(0, "secumarket_ctrlstr"));
        EXPECT_EQ(c.quota, event.pack.Text(0, "total_quota"));
        EXPECT_EQ((std::vector<std::string>{"exchange_type:S:255:4", "action_in:I:255:4",
                                            "secumarket_ctrlstr:S:255:4", "total_quota:S:255:4"}),
                  Fields(event));
    }
}

// ---- Exchange rates -----------------------------------------------------------------------

TEST_F(XmlReferenceTest, RatesPublishTheHongKongDollarToYuan) {
    // The walk ends at the first HKD to CNY entry, and without one the last entry it passed is
    // published. Only three letters of each currency are compared, so HKDX to CNYX matches. The
    // rates are expected as the texts of the file, with no rounding.
    struct Case {
        const char* name;
        std::string body;
        const char* bid;
        const char* offer;
        const char* mid;
    } cases[] = {
        {"HKD to CNY second",
         Rate("HKD", "USD", "0.12", "0.13", "0.125") + Rate("HKD", "CNY", "0.91", "0.93", "0.92"),
         "0.91", "0.93", "0.92"},
        {"HKD to CNY first stops the walk",
         Rate("HKD", "CNY", "0.91", "0.93", "0.92") + Rate("HKD", "USD", "0.12", "0.13", "0.125"),
         "0.91", "0.93", "0.92"},
        {"no HKD to CNY: the last element",
         Rate("HKD", "USD", "0.12", "0.13", "0.125") + Rate("USD", "CNY", "7.1", "7.2", "7.15"),
         "7.1", "7.2", "7.15"},
        {"currencies by their first three letters",
         Rate("HKDX", "CNYX", "1", "2", "3") + Rate("USD", "CNY", "7", "8", "9"), "1", "2", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        Configure(kRates);
        WriteToday(kRates, Doc("imcexchangerate", c.body));
        ASSERT_EQ(0, Init());
        EXPECT_EQ(0, TimeCall(0));
        std::vector<mdtest::DataEvent> events = rec.Data(1, 112213);
        ASSERT_EQ(1u, events.size());
        const msgbus::Pack& pack = events[0].pack;
        EXPECT_EQ("S", pack.Text(0, "exchange_type"));
        EXPECT_EQ(Today(), pack.Text(0, "init_date"));
        EXPECT_EQ(c.bid, pack.Text(0, "buy_exchange_rate"));
        EXPECT_EQ(c.offer, pack.Text(0, "sell_exchange_rate"));
        EXPECT_EQ(c.mid, pack.Text(0, "middle_exchange_rate"));
        EXPECT_EQ((std::vector<std::string>{
                      "exchange_type:S:255:4", "init_date:S:255:4", "buy_exchange_rate:S:255:4",
                      "sell_exchange_rate:S:255:4", "middle_exchange_rate:S:255:4"}),
                  Fields(events[0]));
    }
}

// A text longer than its field is cut to the field, which keeps its terminating NUL, and
// never reaches the next field.
TEST_F(XmlReferenceTest, OverlongTextsAreCutToTheirField) {
    // Seventy characters are longer than each field they go into, so a copy that did not stop at
    // its field would show up in the one behind it.
    const std::string seventy(70, '7');
    Configure(kRates);
    WriteToday(kRates, Doc("imcexchangerate",
                           Rate("HKDOLLARS", "CNYUAN", "1234567890.123456789", "0.93", seventy)));
    Configure(kStatus);
    WriteToday(kStatus,
               Doc("imcparams", Market("XHKG_MAIN_BOARD_MARKET", "YES_OPEN_ALL_DAY", seventy)));
    Configure(kSwitches);
    WriteToday(kSwitches, Doc("securityswitch", Switches("12345678901234567890", "1030", "")));
    ASSERT_EQ(0, Init());
    // One call each for the rates, the single switch entry and the market status, and then the 1
    // that ends the cycle.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), TimeCallsUntilDone());

    const msgbus::Pack rate = rec.Data(1, 112213).at(0).pack;
    EXPECT_EQ("1234567890.1234", rate.Text(0, "buy_exchange_rate"));  // 15 of 16 bytes
    EXPECT_EQ("0.93", rate.Text(0, "sell_exchange_rate"));
    EXPECT_EQ(seventy.substr(0, 15), rate.Text(0, "middle_exchange_rate"));

    const msgbus::Pack status = rec.Data(1, 112214).at(0).pack;
    EXPECT_EQ("1", status.Text(0, "secumarket_ctrlstr"));
    EXPECT_EQ(seventy.substr(0, 31), status.Text(0, "total_quota"));  // 31 of 32 bytes
    // The market's name and its flag are not in the message, so they are read from the loaded
    // record. The flag is cut to seven characters and still begins with Y, which gives the 1
    // checked above.
    const STStatusRec* record = DealSgt().m_pHkMarketStatus;
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("XHKG_MAIN_BOARD", std::string(record->szMarketID));
    EXPECT_EQ("YES_OPE", std::string(record->szOpenFlag));

    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"123456789012345", "2222"}}),
              PublishedSwitches());
}

// ---- Security switches --------------------------------------------------------------------

TEST_F(XmlReferenceTest, SwitchesGiveOneControlTextPerShenzhenSecurity) {
    // The control text has four places for the types 28, 29, 30 and 31; each starts as 2, Y makes
    // it 1 and N makes it 0. Security 000002 has 28 with Y and 30 with N, hence 1202. A type given
    // twice keeps the later status, so 29 with N and then Y gives 2122. Type 3099 counts as 30.
    std::string body =
        Switches("000001", "102", Setting("28", "Y")) +
        Switches("000002", "103", Setting("28", "Y") + Setting("30", "N")) +
        Switches("000003", "103", Setting("29", "N") + Setting("29", "Y")) +
        Switches("000004", "103", "-") + Switches("000005", "103", "") +
        // A Setting without Switch text is passed over; one without Status keeps '2'; an
        // unknown type is ignored; every element after the first Setting counts.
        Switches("000006", "103",
                 "<Setting><Status>N</Status></Setting><Setting><Switch>31</Switch></Setting>" +
                     Setting("32", "Y") + Setting("2", "N") +
                     "<Other><Switch>31</Switch><Status>N</Status></Other>") +
        Switches("000007", "1031", "<Ignored/>" + Setting("3099", "Y")) +
        Switches("", "103", Setting("28", "Y")) + Switches("000008", "", Setting("28", "Y"));
    Configure(kSwitches);
    WriteToday(kSwitches, Doc("securityswitch", body));
    ASSERT_EQ(0, Init());
    // Nine entries give six publications. 000001 is left out for its source 102, and the two
    // entries with an empty code or an empty source are dropped; 1031 passes because it begins
    // with 103.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 1}), TimeCallsUntilDone());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"000002", "1202"},
                                                                {"000003", "2122"},
                                                                {"000004", "2222"},
                                                                {"000005", "2222"},
                                                                {"000006", "2220"},
                                                                {"000007", "2212"}}),
              PublishedSwitches());
    const mdtest::DataEvent first = rec.Data(1, 112230).at(0);
    EXPECT_EQ("S", first.pack.Text(0, "exchange_type"));
    EXPECT_EQ((std::vector<std::string>{"exchange_type:S:255:4", "stock_code:S:255:4",
                                        "stkcode_ctrlstr:S:255:4"}),
              Fields(first));
}

TEST_F(XmlReferenceTest, SwitchPassPublishesEachSecurityThenStartsAgain) {
    Configure(kSwitches);
    // The file lists the codes out of order, so the ascending order found below cannot come from
    // the file.
    WriteToday(kSwitches,
               Doc("securityswitch", Switches("300750", "103", "") + Switches("000001", "103", "") +
                                         Switches("002594", "103", "")));
    ASSERT_EQ(0, Init());
    // The publisher gives 1, 1, 1 and then 0, which ends the cycle.
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(2, g_nTimeStage.load());
    // This call opens a new cycle, and it publishes from the first code again with no change to
    // the file.
    EXPECT_EQ(0, TimeCall(0));
    std::vector<std::pair<std::string, std::string>> published = PublishedSwitches();
    ASSERT_EQ(4u, published.size());
    EXPECT_EQ("000001", published[0].first);
    EXPECT_EQ("002594", published[1].first);
    EXPECT_EQ("300750", published[2].first);
    EXPECT_EQ("000001", published[3].first);
}

// ---- Connected securities -----------------------------------------------------------------

TEST_F(XmlReferenceTest, ConnectedSecuritiesKeepOnlyHongKongEntries) {
    Configure(kConnected);
    // The market is compared by its first four letters: XHKGX is kept and XHK is not. An entry
    // with an empty or missing market, or without a code, is dropped, which leaves two of the
    // seven.
    WriteToday(kConnected,
               Doc("imcsecurityparams",
                   Connected("XHKG", "00700", "8") + Connected("XSHG", "600000", "101") +
                       Connected("XHKGX", "00005", "8") + Connected("", "00001", "8") +
                       "<security><SecurityID>00002</SecurityID></security>" +
                       Connected("XHK", "00003", "8") + Connected("XHKG", "", "8")));
    ASSERT_EQ(0, Init());
    EXPECT_EQ((std::map<std::string, std::string>{{"00005", "8"}, {"00700", "8"}}),
              ConnectedSecurities());
    EXPECT_EQ(1, DealSgt().m_nBDReady);
    // The file is loaded, not published.
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(XmlReferenceTest, ConnectedSecuritiesOfAnotherMarketLeaveEveryProductUnconnected) {
    WriteProducts({"00700", "00005"});
    Configure(kConnected);
    WriteToday(kConnected, Doc("imcsecurityparams", Connected("XSHE", "00700", "102") +
                                                        Connected("XSHG", "00005", "101")));
    ASSERT_EQ(0, Init());
    EXPECT_TRUE(ConnectedSecurities().empty());
    // Ready says that the file was read, not that it held a Hong Kong entry. The products are
    // published all the same, each with the flag 0.
    EXPECT_EQ(1, DealSgt().m_nBDReady);
    EXPECT_EQ("00", ConnectedFlagsOfACycle());
}

// TimeCall reloads the file in its Hong Kong product step, before the product publisher
// marks each product connected or not.
TEST_F(XmlReferenceTest, ConnectedSecuritiesReloadAddsAndReplacesWhenTheNameChanges) {
    WriteProducts({"00700", "00005", "01810", "09988"});
    Configure(kConnected, "first");
    WriteToday(
        kConnected,
        Doc("imcsecurityparams", Connected("XHKG", "00700", "8") + Connected("XHKG", "00005", "8")),
        "first");
    ASSERT_EQ(0, Init());
    // 00700 and 00005 are in the file, 01810 and 09988 are not: two ones and two zeros.
    EXPECT_EQ("1100", ConnectedFlagsOfACycle());

    // Same dated name: the rewritten file is not read again.
    WriteToday(kConnected, Doc("imcsecurityparams", Connected("XHKG", "09988", "8")), "first");
    // Had the rewritten file been read, 09988 would now be connected and a third 1 would appear.
    EXPECT_EQ("1100", ConnectedFlagsOfACycle());

    // A new name: its entries are added and replace those of the same code.
    Configure(kConnected, "second");
    WriteToday(
        kConnected,
        Doc("imcsecurityparams", Connected("XHKG", "00700", "9") + Connected("XHKG", "01810", "8")),
        "second");
    // 01810 comes in with the second file, while 00005, which that file does not list, stays from
    // the first. 00700 is in both and takes the source 9 of the second, as the map below shows.
    EXPECT_EQ("1110", ConnectedFlagsOfACycle());
    EXPECT_EQ((std::map<std::string, std::string>{{"00005", "8"}, {"00700", "9"}, {"01810", "8"}}),
              ConnectedSecurities());

    // A new name whose file fails: reported once, not retried while the name stays, and the
    // products are still published with what was loaded.
    Configure(kConnected, "third");
    // No file of this name exists yet, so the load fails here and the flags stay as they were.
    EXPECT_EQ("1110", ConnectedFlagsOfACycle());
    WriteToday(kConnected, Doc("imcsecurityparams", Connected("XHKG", "09988", "8")), "third");
    // The file is there by now, but its name has been tried already. 09988 stays unconnected, and
    // the two counts below remain at one for both cycles.
    EXPECT_EQ("1110", ConnectedFlagsOfACycle());
    EXPECT_EQ(1, rec.CountLogs("加载imcsecurityparams文件失败,请检查文件是否存在!", 8));
    EXPECT_EQ(1, rec.CountLogs(kConnected.loadText, 8));
}

// The product publisher reads the connected securities under their mutex while a TimeCall
// reload stores into them entry by entry; a query thread may read them too. Run under
// ThreadSanitizer in CI.
TEST_F(XmlReferenceTest, ConcurrencyConnectedSecuritiesReloadBesideReaders) {
    std::vector<std::string> codes;
    std::string entries;
    for (int i = 0; i < 50; ++i) {
        char code[8];
        // Five digits and the NUL take six of the eight bytes. The leading zeros matter, because
        // the same text is the product's code and the key of the connected security.
        snprintf(code, sizeof(code), "%05d", i);
        codes.push_back(code);
        entries += Connected("XHKG", code, i % 2 == 0 ? "8" : "9");
    }
    WriteProducts(codes);
    Configure(kConnected, "even");
    WriteToday(kConnected, Doc("imcsecurityparams", entries), "even");
    // Both files hold the same entries, so a reload replaces records without changing what a
    // reader should find. Any difference the reader sees then comes from reading in the middle of
    // a store.
    WriteToday(kConnected, Doc("imcsecurityparams", entries), "odd");
    ASSERT_EQ(0, Init());

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> passes{0};
    std::thread reader([&] {
        while (!stop) {
            {
                CDealSgt& sgt = DealSgt();
                // The lock is taken anew for each pass and released before the yield, which leaves
                // the reload room to get in between two passes.
                KRT::CAutoMutex lock(sgt.m_mutexBD);
                for (const auto& entry : sgt.m_mapBD) {
                    // The thread only counts; the check itself is made on the main thread after
                    // the join.
                    if (entry.first != entry.second->szSecurityID) ++mismatches;
                }
            }
            ++passes;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i) {
        // Init has loaded the even file, so starting with odd gives a new name on each of the ten
        // turns. With the same name twice the second call would not reload anything.
        Configure(kConnected, i % 2 == 0 ? "odd" : "even");
        EXPECT_EQ(0, TimeCall(0));
    }
    // The reader may start late. Waiting for one complete pass makes sure that it has read the map
    // at all before it is told to stop.
    mdtest::Recorder::WaitFor([&] { return passes > 0; });
    stop = true;
    // The thread uses stop, mismatches and passes by reference, so it must have ended before they
    // are read for the last time and go out of scope.
    reader.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(codes.size(), ConnectedSecurities().size());
    EXPECT_EQ(0, rec.CountLogs("加载imcsecurityparams文件失败"));
    // Every product published while the reloads ran must be connected, since its code was in the
    // map all the time. A reload that emptied the map first could let a 0 through.
    for (const mdtest::DataEvent& event : rec.Data(1, 112211)) {
        EXPECT_EQ("1", event.pack.Text(0, "stkcode_ctrlstr"));
    }
}

// ---- Missing and broken files -------------------------------------------------------------

TEST_F(XmlReferenceTest, MissingFileIsReportedOncePerTradingDay) {
    for (const FileKind* kind : kAllKinds) {
        SCOPED_TRACE(kind->key);
        ResetPlugin();
        ClearConfig();
        std::string path = Configure(*kind);
        // The message names the path with the date already filled in, not the configured pattern.
        std::string text = std::string(kind->missingText) + path + "不存在,请检查!";
        ASSERT_EQ(0, Init());
        EXPECT_EQ(1, rec.CountLogs(text, 4));
        // Every tick prepares again, silently as far as this file goes.
        EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(1, rec.CountLogs(text, 4));
        // Counting without a level, and by the start of the text alone, also rules out a second
        // message at another level or with another path.
        EXPECT_EQ(1, rec.CountLogs(kind->missingText));
        // A missing file is no failed load, so the message that follows a broken file must not
        // appear.
        EXPECT_EQ(0, rec.CountLogs(kind->prepareText));
    }
}

TEST_F(XmlReferenceTest, MissingFileIsReportedAgainAfterASuccessfulDayRoll) {
    std::string path = Configure(kRates);
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, rec.CountLogs(kRates.missingText, 4));
    // The file turns up after the start. The next TimeCall finds it and publishes it at once, with
    // no new Init.
    WriteToday(kRates, Doc("imcexchangerate", Rate("HKD", "CNY", "1", "2", "3")));
    EXPECT_EQ(0, TimeCall(0));
    EXPECT_EQ(1u, rec.Data(1, 112213).size());

    SetDate(2024, 1, 8);
    std::string next = TodayFile(kRates.stem);
    // The new day has no file yet. The call ends the cycle without publishing, so yesterday's
    // rates are not sent out under the new date, and of the two calls only one reports the missing
    // file.
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(1, TimeCall(0));
    EXPECT_EQ(1, rec.CountLogs(std::string(kRates.missingText) + next + "不存在,请检查!", 4));
    EXPECT_EQ(2, rec.CountLogs(kRates.missingText, 4));
}

TEST_F(XmlReferenceTest, BrokenFilesGiveTheLoadersTexts) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<a>";
    for (int i = 0; i < 10000; ++i) deep += "</a>";
    // The values serve as indices into texts and levels below, so their order must stay the same
    // as in those two arrays.
    enum Which { kLoad, kRoot, kElement };
    struct Case {
        const char* name;
        std::string content;  // "" with `directory` makes a directory at the path
        bool directory;
        Which which;
    } cases[] = {
        {"not XML", "this is not XML at all\n", false, kLoad},
        {"empty", "", false, kLoad},
        {"ends inside a character", std::string("<?xml version=\"1.0\"?><a>x\xE1"), false, kLoad},
        {"a directory", "", true, kLoad},
        {"10,000 nested elements", deep, false, kLoad},
        {"no root", std::string(kDeclaration) + "<!-- nothing here -->\n", false, kRoot},
        {"no element of the table", Doc("root", "<other><security/></other><Market/>"), false,
         kElement},
    };
    for (const FileKind* kind : kAllKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind->key) + ": " + c.name);
            ResetPlugin();
            ClearConfig();
            std::string path = Configure(*kind);
            if (c.directory) {
                std::filesystem::create_directory(path);
            } else {
                WriteToday(*kind, c.content);
            }
            // A broken file does not make Init fail; the host learns of it through the messages
            // alone.
            ASSERT_EQ(0, Init());
            const char* texts[] = {kind->loadText, kind->rootText, kind->elementText};
            int levels[] = {kind->loadLevel, 8, 8};
            EXPECT_EQ(1, rec.CountLogs(texts[c.which], levels[c.which]));
            // The loader stops at the first failure, so the messages of the other two stages must
            // be absent.
            for (int other = 0; other < 3; ++other) {
                if (other != c.which) {
                    EXPECT_EQ(0, rec.CountLogs(texts[other]));
                }
            }
            EXPECT_EQ(1, rec.CountLogs(std::string(kind->prepareText) + path, 8));
            EXPECT_EQ(1, rec.CountLogs("[CDealSgt::Init]配置的文件没有全部加载成功，请核实！", 8));
            EXPECT_EQ(1, TimeCall(0));
            EXPECT_EQ(0u, rec.DataCount());
            // The next case uses the same path. A directory left there would keep its file from
            // being written, so whatever this case made is removed, be it a file or an empty
            // directory.
            std::filesystem::remove(path);
        }
    }
}

// ---- Markup around the data ----------------------------------------------------------------

// Markup a file may carry wherever TinyXML reads it soundly. None of it may change what the
// file gives the host.
struct Decoration {
    const char* name;
    std::string prolog;           // between the declaration and the root
    std::string rootAttributes;   // on the root's start tag
    std::string entryAttributes;  // on the start tag of every entry of the table
    std::string inside;           // first in every entry
    std::string between;          // first in the root, after every entry and after the root
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. One decoration puts a comment holding the
    // market end tag right after each real one, and starting again at the same place would find it
    // and replace without end. The text searched for must not be empty.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string Decorated(const std::string& root, const std::string& entry, const std::string& body,
                      const Decoration& d) {
    // The closing '>' is part of the text searched for, so for the entry Security the elements
    // SecurityID and SecuritySwitch are left alone. Start tags are done first and end tags after,
    // so an end tag of the entry inside the decoration's inner text would be extended as well.
    std::string entries =
        Replaced(body, "<" + entry + ">", "<" + entry + d.entryAttributes + ">" + d.inside);
    entries = Replaced(entries, "</" + entry + ">", "</" + entry + ">" + d.between);
    return kDeclaration + d.prolog + "<" + root + d.rootAttributes + ">\n" + d.between + entries +
           "</" + root + ">\n" + d.between;
}

// What the host sees of a start and one TimeCall cycle.
struct HostView {
    // Stays -1 until Init has been called, so a view that was not filled in does not pass for a
    // successful start.
    int init = -1;
    std::vector<int> timeCalls;
    std::vector<std::string> data;  // kind and bytes of every data callback, in order
    std::vector<std::string> logs;  // level and text of every message, in order
    std::map<std::string, std::string> connected;
    // Every member takes part. A member added to the view must be added here too, or a difference
    // in it goes unseen.
    bool operator==(const HostView& o) const {
        return init == o.init && timeCalls == o.timeCalls && data == o.data && logs == o.logs &&
               connected == o.connected;
    }
};

// The test framework prints both views with this when they differ. The messages are written out
// because they tell which load went wrong, while the data is given as a number, its bytes being of
// little use to read.
std::ostream& operator<<(std::ostream& out, const HostView& view) {
    out << "init " << view.init << ", " << view.data.size() << " data events, logs:";
    for (const std::string& log : view.logs) out << "\n  " << log;
    return out;
}

TEST_F(XmlReferenceTest, MarkupAroundTheDataChangesNothingTheHostSees) {
    struct File {
        const FileKind* kind;
        const char* entry;
        std::string body;
    } const files[] = {
        {&kConnected, "security",
         Connected("XHKG", "00700", "8") + Connected("XSHG", "600000", "101") +
             Connected("XHKG", "00005", "8")},
        {&kRates, "exchangerate",
         Rate("HKD", "USD", "0.12", "0.13", "0.125") + Rate("HKD", "CNY", "0.91", "0.93", "0.92")},
        {&kStatus, "market", Market("XSHG", "N", "1") + Market("XHKG", "Y", "42000000000")},
        {&kSwitches, "Security",
         Switches("000002", "103", Setting("28", "Y") + Setting("30", "N")) +
             Switches("000003", "103", Setting("29", "N") + Setting("29", "Y"))},
    };
    // Runs one complete start and one cycle over the same four bodies. A null decoration writes
    // them plain, which gives the reference, and otherwise only the markup around them changes.
    auto run = [&](const Decoration* decoration) {
        ResetPlugin();
        WriteProducts({"00700", "00005", "01810"});
        for (const File& file : files) {
            Configure(*file.kind);
            WriteToday(*file.kind, decoration == nullptr ? Doc(file.kind->root, file.body)
                                                         : Decorated(file.kind->root, file.entry,
                                                                     file.body, *decoration));
        }
        HostView view;
        view.init = Init();
        view.timeCalls = TimeCallsUntilDone();
        for (const mdtest::DataEvent& event : rec.Data()) {
            // The whole bytes are compared and not single fields, so a change in the layout or in
            // a field no other check looks at counts as well.
            view.data.push_back(std::to_string(event.kind) + ":" + event.bytes);
        }
        for (const mdtest::LogEvent& log : rec.Logs()) {
            view.logs.push_back(std::to_string(log.level) + ":" + log.text);
        }
        view.connected = ConnectedSecurities();
        return view;
    };

    const HostView plain = run(nullptr);
    // If the plain files do not load, equal views would prove nothing, so the test ends here.
    ASSERT_EQ(0, plain.init);
    EXPECT_EQ(0, rec.CountLogs("配置的文件没有全部加载成功"));
    // Rates, the products (marked connected or not), the switches, the market status.
    std::vector<int> functions;
    // 00700 and 00005 are among the connected securities and 01810 is not, so the three products
    // give 110. The XSHG entry leaves no trace.
    std::string connectedFlags;
    for (const mdtest::DataEvent& event : rec.Data()) {
        functions.push_back(event.FunctionNo());
        if (event.FunctionNo() == 112211) connectedFlags += event.pack.Text(0, "stkcode_ctrlstr");
    }
    EXPECT_EQ((std::vector<int>{112213, 112211, 112211, 112211, 112230, 112230, 112214}),
              functions);
    EXPECT_EQ("110", connectedFlags);

    // The texts follow the order of the members: what stands before the root, what goes on the
    // root's tag and on each entry's tag, what comes first inside an entry and what comes between
    // entries.
    const Decoration decorations[] = {
        {"attribute values holding '>' and '<'", "", " note=\"a>b\"", " note='x<y>z' id=\"1>0\"",
         "", ""},
        {"comments holding markup", "<!-- <imcparams> -->\n", "", "",
         "<!-- <MarketID>XSHG</MarketID> <SecurityID>1</SecurityID> -->",
         "<!-- </market><market> \"it's\" -->\n"},
        {"processing instructions",
         "<?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?>\n<?pi x?>\n", "", "", "<?pi inside?>",
         "<?pi between?>\n"},
        {"quotes of one kind inside the other", "", " note='say \"x\"'", " a='\"' b=\"it's\"", "",
         ""},
        {"a document type and CDATA", "<!DOCTYPE root SYSTEM \"reference.dtd\">\n", "", "", "",
         "<![CDATA[</root><x a=\">]]>\n"},
        {"attribute values across lines", "", " note=\"line one\nline two\"\n",
         "\n  note='one\r\ntwo'\n", "", ""},
    };
    for (const Decoration& decoration : decorations) {
        SCOPED_TRACE(decoration.name);
        const HostView view = run(&decoration);
        EXPECT_EQ(plain, view);
        // The four flags show that each file was really loaded. Equal views alone would not tell
        // which file a value came from.
        EXPECT_EQ(1, DealSgt().m_nBDReady);
        EXPECT_EQ(1, DealSgt().m_nRateReady);
        EXPECT_EQ(1, DealSgt().m_nStatusReady);
        EXPECT_EQ(1, DealSgt().m_nSwitchReady);
    }
}

// ---- Files that declare a Chinese encoding ---------------------------------------------

// The four files declared GBK, GB2312 or gbk, with Chinese names, notes, attributes and
// comments in GBK around every entry's fields (every second byte from 0x80 to 0xFE before an
// end tag and before a closing quote): each is loaded, and what is published carries the
// values a reader of GBK finds in them.
TEST_F(XmlReferenceTest, GbkFilesArePublishedWithTheValuesWrittenInThem) {
    struct File {
        const FileKind* kind;
        const char* entry;
        std::string body;
    } const files[] = {
        {&kConnected, "security",
         Connected("XHKG", "00700", "8") + Connected("XSHG", "600000", "101") +
             Connected("XHKG", "00005", "8")},
        {&kRates, "exchangerate",
         Rate("HKD", "USD", "0.12", "0.13", "0.125") + Rate("HKD", "CNY", "0.91", "0.93", "0.92")},
        {&kStatus, "market", Market("XSHG", "N", "1") + Market("XHKG", "Y", "42000000000")},
        {&kSwitches, "Security",
         Switches("000002", "103", Setting("28", "Y") + Setting("30", "N")) +
             Switches("000003", "103", Setting("29", "N") + Setting("29", "Y"))},
    };
    // The three labels must give the same result, so the expectations below do not depend on the
    // label.
    for (const char* label : gbktext::kLabels) {
        SCOPED_TRACE(label);
        ResetPlugin();
        WriteProducts({"00700", "00005", "01810"});
        for (const File& file : files) {
            const std::string entry = file.entry;
            // Each entry gets an attribute whose GBK text ends right before the closing quote, and
            // further GBK content in front of its fields. Read as UTF-8, a last byte could take
            // the quote or a '<' with it, and the fields behind would be lost.
            std::string entries = Replaced(file.body, "<" + entry + ">",
                                           "<" + entry + " name=\"" + gbktext::kHongKongMarket +
                                               "\">" + gbktext::EntryDecoration());
            Configure(*file.kind);
            // GBK text also stands in a comment before the root and in an attribute on the root's
            // tag, so it comes before the first entry is reached.
            WriteToday(*file.kind, gbktext::Declaration(label) + "<!-- " + gbktext::kSwitch +
                                       " -->\n<" + file.kind->root + " note='" + gbktext::kTencent +
                                       "'>\n" + entries + "</" + file.kind->root + ">\n");
        }
        ASSERT_EQ(0, Init());
        EXPECT_EQ(0, rec.CountLogs("配置的文件没有全部加载成功"));
        TimeCallsUntilDone();
        std::vector<int> functions;
        for (const mdtest::DataEvent& event : rec.Data()) functions.push_back(event.FunctionNo());
        EXPECT_EQ((std::vector<int>{112213, 112211, 112211, 112211, 112230, 112230, 112214}),
                  functions);

        // The values themselves are plain ASCII, the same in GBK and UTF-8, so they must equal
        // those of the undecorated files.
        const msgbus::Pack rate = rec.Data(1, 112213).at(0).pack;
        EXPECT_EQ("0.91", rate.Text(0, "buy_exchange_rate"));
        EXPECT_EQ("0.93", rate.Text(0, "sell_exchange_rate"));
        EXPECT_EQ("0.92", rate.Text(0, "middle_exchange_rate"));
        const msgbus::Pack status = rec.Data(1, 112214).at(0).pack;
        EXPECT_EQ("1", status.Text(0, "secumarket_ctrlstr"));
        EXPECT_EQ("42000000000", status.Text(0, "total_quota"));
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"000002", "1202"},
                                                                    {"000003", "2122"}}),
                  PublishedSwitches());
        EXPECT_EQ((std::map<std::string, std::string>{{"00005", "8"}, {"00700", "8"}}),
                  ConnectedSecurities());
        std::string connectedFlags;
        for (const mdtest::DataEvent& event : rec.Data(1, 112211))
            connectedFlags += event.pack.Text(0, "stkcode_ctrlstr");
        EXPECT_EQ("110", connectedFlags);
    }
}

TEST_F(XmlReferenceTest, PackerOrMessageFailureLeavesTheFileUnprepared) {
    struct Case {
        bool failPacker;
        const char* text;
    } cases[] = {{true, "获取版本号: 33, 打包器失败!"}, {false, "获取ESB消息资源失败!"}};
    // The connected securities are left out because that file is only loaded and never published,
    // so no message is made for it.
    for (const FileKind* kind : {&kRates, &kStatus, &kSwitches}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind->key) + (c.failPacker ? ": packer" : ": message"));
            ResetPlugin();
            ClearConfig();
            // A file written by the case before may still lie at this path. It has to go, or Init
            // would prepare it and make the packer and the message before the failure is set.
            std::filesystem::remove(Configure(*kind));
            ASSERT_EQ(0, Init());  // the file is missing: nothing is made yet
            // One body carries an entry for each of the three kinds. The root is that of the kind
            // under test, and its loader picks the elements it knows, so the same text serves all
            // rows.
            WriteToday(*kind, Doc(kind->root, Rate("HKD", "CNY", "1", "2", "3") +
                                                  Market("XHKG", "Y", "1") +
                                                  Switches("000001", "103", "")));
            if (c.failPacker) {
                // Set only after Init, so the failure falls into the TimeCall that makes the
                // packer and the message for the newly written file.
                MsgbusFailPacker(1, 1);
            } else {
                MsgbusFailEsb(1, 1);
            }
            EXPECT_EQ(1, TimeCall(0));
            EXPECT_EQ(1, rec.CountLogs(c.text, 16));
            EXPECT_EQ(0u, rec.DataCount());
            // With both failures cleared, the next call prepares the same file again and publishes
            // it. A failed attempt must therefore not mark the file as done.
            MsgbusFailPacker(0, 0);
            MsgbusFailEsb(0, 0);
            EXPECT_EQ(0, TimeCall(0));
            EXPECT_EQ(1u, rec.DataCount());
        }
    }
}

// ---- TimeCall ---------------------------------------------------------------------------

TEST_F(XmlReferenceTest, TimeCallWithNothingReadyEndsTheCycle) {
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, TimeCall(0));
    // The call that ends a cycle leaves the stage at 2, from where the next one sets out.
    EXPECT_EQ(2, g_nTimeStage.load());
    EXPECT_EQ(0u, rec.DataCount());
}

TEST_F(XmlReferenceTest, TimeCallPublishesRatesThenStatusThenEndsTheCycle) {
    Configure(kRates);
    WriteToday(kRates, Doc("imcexchangerate", Rate("HKD", "CNY", "1", "2", "3")));
    Configure(kStatus);
    WriteToday(kStatus, Doc("imcparams", Market("XHKG", "Y", "1")));
    ASSERT_EQ(0, Init());
    // Two rounds show that the cycle returns to its start: the stage reads 3 after the rates, 11
    // after the status and 2 at the end. The third call of a round publishes nothing, so six calls
    // give four events.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(0, TimeCall(0));
        EXPECT_EQ(3, g_nTimeStage.load());
        EXPECT_EQ(0, TimeCall(0));
        EXPECT_EQ(11, g_nTimeStage.load());
        EXPECT_EQ(1, TimeCall(0));
        EXPECT_EQ(2, g_nTimeStage.load());
    }
    std::vector<int> functions;
    for (const mdtest::DataEvent& event : rec.Data()) functions.push_back(event.FunctionNo());
    EXPECT_EQ((std::vector<int>{112213, 112214, 112213, 112214}), functions);
}

TEST_F(XmlReferenceTest, TimeCallReloadsTheSwitchFileOnlyWhenItsNameChanges) {
    Configure(kSwitches, "first");
    WriteToday(kSwitches, Doc("securityswitch", Switches("000001", "103", "")), "first");
    ASSERT_EQ(0, Init());
    EXPECT_EQ((std::vector<int>{0, 1}), TimeCallsUntilDone());

    // Same dated name: the rewritten file is not read again.
    WriteToday(kSwitches,
               Doc("securityswitch",
                   Switches("000001", "103", Setting("28", "N")) + Switches("000002", "103", "")),
               "first");
    // The rewritten file holds two securities. Had it been read, there would be two zeros before
    // the 1.
    EXPECT_EQ((std::vector<int>{0, 1}), TimeCallsUntilDone());

    // A new name: loaded before the publication, which now covers both files' entries.
    Configure(kSwitches, "second");
    WriteToday(kSwitches,
               Doc("securityswitch",
                   Switches("000001", "103", Setting("28", "N")) + Switches("000003", "103", "")),
               "second");
    // 000001 now has type 28 with N and so gives 0222, and 000003 is new. 000002 stood only in the
    // rewritten first file, which was never read, and must not appear.
    EXPECT_EQ((std::vector<int>{0, 0, 1}), TimeCallsUntilDone());

    // A new name whose load fails: reported once, the loaded entries are still published,
    // and the file is not tried again until the name changes.
    Configure(kSwitches, "third");
    WriteToday(kSwitches, "not XML", "third");
    EXPECT_EQ((std::vector<int>{0, 0, 1}), TimeCallsUntilDone());
    WriteToday(kSwitches, Doc("securityswitch", Switches("000004", "103", "")), "third");
    // The file is sound by now, but its name has failed once and is not tried again, so 000004
    // stays out and both counts below are one.
    EXPECT_EQ((std::vector<int>{0, 0, 1}), TimeCallsUntilDone());
    EXPECT_EQ(1, rec.CountLogs("加载securityswitch文件失败,请检查文件是否存在!", 8));
    EXPECT_EQ(1, rec.CountLogs(kSwitches.loadText, 8));

    // Two cycles with one security and three with two make 2 + 6 = 8 entries. The change from 2222
    // to 0222 comes exactly with the second name.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"000001", "2222"},
                                                                {"000001", "2222"},
                                                                {"000001", "0222"},
                                                                {"000003", "2222"},
                                                                {"000001", "0222"},
                                                                {"000003", "2222"},
                                                                {"000001", "0222"},
                                                                {"000003", "2222"}}),
              PublishedSwitches());
}

// ---- Lifecycle ----------------------------------------------------------------------------

TEST_F(XmlReferenceTest, NewTradingDayLoadsTheNewFilesFromScratch) {
    Configure(kSwitches);
    WriteToday(kSwitches, Doc("securityswitch", Switches("000001", "103", "")));
    Configure(kConnected);
    WriteToday(kConnected, Doc("imcsecurityparams", Connected("XHKG", "00700", "8")));
    ASSERT_EQ(0, Init());
    EXPECT_EQ((std::vector<int>{0, 1}), TimeCallsUntilDone());

    // Only the date changes. The configured patterns stay and lead to the new day's files, which
    // are written before the next call looks for them.
    SetDate(2024, 1, 8);
    WriteToday(kSwitches, Doc("securityswitch", Switches("000002", "103", "")));
    WriteToday(kConnected, Doc("imcsecurityparams", Connected("XHKG", "00005", "8")));
    EXPECT_EQ((std::vector<int>{0, 1}), TimeCallsUntilDone());
    // The list spans both days. Each code appears once, so 000001 was not published again after
    // the roll.
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::string>>{{"000001", "2222"}, {"000002", "2222"}}),
        PublishedSwitches());
    // 00700 is gone. A change of the configured name within a day adds to what is loaded, whereas
    // a new day begins with an empty map.
    EXPECT_EQ((std::map<std::string, std::string>{{"00005", "8"}}), ConnectedSecurities());
}

TEST_F(XmlReferenceTest, ReleaseFreesThePackersAndMessages) {
    Configure(kRates);
    WriteToday(kRates, Doc("imcexchangerate", Rate("HKD", "CNY", "1", "2", "3")));
    Configure(kStatus);
    WriteToday(kStatus, Doc("imcparams", Market("XHKG", "Y", "1")));
    Configure(kSwitches);
    WriteToday(kSwitches, Doc("securityswitch", Switches("000001", "103", "")));
    ASSERT_EQ(0, Init());
    // Three packers and three messages belong to the three files that are published; two more
    // packers exist besides them. The counts must be above zero here for the zeros after the
    // release to mean anything.
    EXPECT_EQ(2 + 3, MsgbusLivePackers());
    EXPECT_EQ(3, MsgbusLiveMessages());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), TimeCallsUntilDone());
    ReleaseHQScan();
    EXPECT_EQ(0, MsgbusLivePackers());
    EXPECT_EQ(0, MsgbusLiveMessages());
    // The records go together with the messages, and the pointers are set to null, so a later
    // start does not find a record that has been freed.
    EXPECT_EQ(nullptr, DealSgt().m_pHkMarketStatus);
    EXPECT_EQ(nullptr, DealSgt().m_pRateRec);
    EXPECT_TRUE(DealSgt().m_mapSwitch.empty());
}

// ---- The market-status UDP record -----------------------------------------------------

using MarketStatusUdpTest = StreamsTest;

// Field 5 of the UDP record of SJSSCXX.DBF comes from the loaded market-status file.
TEST_F(MarketStatusUdpTest, OpenFlagOfTheLoadedFileGivesField5) {
    // The last of the three characters in field 5 follows the flag: 1 when it begins with Y,
    // otherwise 0, also when the entry has no flag at all.
    struct Case {
        const char* name;
        std::string markets;
        const char* field5;
    } cases[] = {
        {"open", Market("XHKG", "Y", "1"), "111"},
        {"closed", Market("XHKG", "N", "1"), "110"},
        {"by its first letter", Market("XHKG", "Yes", "1"), "111"},
        {"no flag", "<market><MarketID>XHKG</MarketID></market>", "110"},
        {"the XHKG market, not the first", Market("XSHG", "Y", "1") + Market("XHKG", "N", "2"),
         "110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        WriteScxx({ScxxRow()});
        // The key is set by hand because this fixture comes from StreamsTest and does not have
        // Configure.
        config.Set("LNKMD", "imcparams", dir.File("imcparams_YYYYMMDD.xml"));
        dir.Write("imcparams_" + Today() + ".xml", Doc("imcparams", c.markets));
        ASSERT_EQ(0, Init());
        ScanScxx();
        std::vector<mdtest::DataEvent> udp = Udp();
        ASSERT_EQ(1u, udp.size());
        // The record begins with its kind in six characters, with the length of the body written
        // over their end. The body runs from S to the last comma and is 45 characters long, so 8,
        // three spaces and 45 stand in front of it.
        EXPECT_EQ(
            std::string("8   45S,42000000000.00,4199999.00,1,") + c.field5 + ",T," + Today() + ",",
            udp[0].Item8());
    }
}

}  // namespace

// Query 389 and the query dispatch, driven through DemandStock like a host, with the
// SJSHKHQ.DBF files written by the tests. The last-price lookup, which the product
// publication calls, and the index build's new-day step are called directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/frame/deal_sgt.h"
#include "src/frame/exports.h"
#include "tests/plugin_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_os.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"
#include "tools/common/platform.h"

namespace {

using mdtools::DbfFile;
using mdtools::DbfRow;
using mdtools::GbkToUtf8;

// A data row of SJSHKHQ.DBF, values as the exchange writes them.
struct Quote {
    std::string code;
    // The defaults make a complete row, so a test sets only the code and the values it checks.
    std::string close = "10.000";
    std::string last = "10.100";
    std::string high = "10.200";
    std::string low = "9.900";
    std::string volume = "1000";
    std::string turnover = "10100.000";
    std::string bid = "10.050";
    std::string ask = "10.100";
    std::string bidQty = "100";
    std::string askQty = "200";
};

// Columns in the order of mdtools::HkhqFields().
DbfRow QuoteRow(const Quote& q) {
    // Cells 9 to 13 stay empty. Cell 8 holds a letter here, while the date row keeps the file's
    // date in the same cell.
    DbfRow row(18);
    row[0] = q.code;
    row[1] = "NAME";
    row[2] = q.close;
    row[3] = q.last;
    row[4] = q.high;
    row[5] = q.low;
    row[6] = q.volume;
    row[7] = q.turnover;
    row[8] = "S";
    row[14] = q.bid;
    row[15] = q.ask;
    row[16] = q.bidQty;
    row[17] = q.askQty;
    return row;
}

Quote QuoteOf(const std::string& code, const std::string& last) {
    Quote q;
    q.code = code;
    // Only the last price follows the argument. The close, high and low keep their defaults, so a
    // last price of "312.400" can stand beside a high of "10.200".
    q.last = last;
    return q;
}

// Becomes record 1 of the file, so the first quote is record 2. The tests that edit a written file
// count rows this way.
DbfRow DateRow(const std::string& date) {
    DbfRow row(18);
    row[0] = "00000";
    row[8] = date;
    row[13] = "0";
    return row;
}

// Holds the outcome of one query. With a null reply, bytes stays null and decoded stays false, so
// the Expect helpers stop at their first check. The bytes belong to the plug-in and are replaced
// by a later query through the same packer, so a test that compares two replies has to copy the
// first.
struct Reply {
    const char* bytes = nullptr;
    int length = -1;
    bool decoded = false;
    msgbus::Pack pack;
    // Replies carry GBK. Converting here lets the tests compare with the UTF-8 literals of the
    // source.
    std::string Text(const std::string& field) const { return GbkToUtf8(pack.Text(0, field)); }
};

// A test writes the quote file, calls Start and then Ask. The file has to be there before Start,
// because Prepare asserts that the quote stream came up ready. The gtest ASSERT macros need a
// function returning void, so the helpers that assert return nothing and Ask, which returns a
// Reply, leaves the checks to its caller.
class Query389Test : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        hkhqPath = dir.File("SJSHKHQ.DBF");
    }

    void WriteHkhq(const std::vector<Quote>& quotes, const std::string& date = "") {
        // Today() is read at the time of the call, so a file written after SetDate carries the new
        // date.
        std::vector<DbfRow> rows = {DateRow(date.empty() ? Today() : date)};
        for (const Quote& q : quotes) rows.push_back(QuoteRow(q));
        ASSERT_TRUE(mdtools::WriteDbf(hkhqPath, mdtools::HkhqFields(), rows));
    }

    // InitHQScan with the quote and product files configured, then StartScan.
    void Start(int quickMode = 0) {
        // Prepare is separate from StartScan so that a test can stop between them: the plug-in is
        // then initialised but not scanning.
        Prepare(quickMode);
        ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    }

    void Prepare(int quickMode = 0) {
        // Keeps a product file the test has written itself from being replaced by the default
        // three. The flag outlives ResetPlugin, so later rounds of a loop go on using the file
        // already written.
        if (!productsWritten)
            WriteProducts({{"00700", "腾讯控股"}, {"00005", "HSBC HOLDINGS"}, {"00388", "HKEX"}});
        config.Set("LNKMD", "SJSHKHQ", hkhqPath);
        config.Set("miscconfig", "enable_quick", std::to_string(quickMode));
        ASSERT_EQ(0, Init());
        ASSERT_TRUE(DealSgt().m_bHkhqReady);
    }

    // Writes a product file (code and short name, the name in UTF-8) and configures it; the
    // dated name unless `name` is given.
    void WriteProducts(const std::vector<std::pair<std::string, std::string>>& products,
                       const std::string& name = "") {
        std::string text;
        // For 00700 a line starts "R0401|00700||", then comes the name in GBK and fourteen bars.
        // That makes eighteen fields, with the code second and the short name fourth.
        for (const auto& product : products)
            text += "R0401|" + product.first + "||" + mdtools::Utf8ToGbk(product.second) +
                    std::string(14, '|') + "\n";
        // The file on disk gets the real date, such as hkexreff04_20240105.txt, while the
        // configuration gets the YYYYMMDD pattern that the plug-in resolves. An explicit name is
        // used as it stands in both places.
        std::string file = name.empty() ? "hkexreff04_" + Today() + ".txt" : name;
        dir.Write(file, text);
        config.Set("LNKMD", "reff04", dir.File(name.empty() ? "hkexreff04_YYYYMMDD.txt" : name));
        productsWritten = true;
    }

    Reply Ask(const char* code, int function = 389, int version = 33) {
        Reply reply;
        // Carries the function number in and the reply's length out. When there is no reply it
        // keeps the function number, so length means something only beside non-null bytes.
        int inout = function;
        reply.bytes = DemandStock(0, code, &inout, version);
        reply.length = inout;
        std::string error;
        if (reply.bytes != nullptr)
            reply.decoded = msgbus::DecodePack(reply.bytes, static_cast<size_t>(reply.length),
                                               &reply.pack, &error);
        return reply;
    }

    static void ExpectQuote(const Reply& reply, const std::string& last) {
        ASSERT_TRUE(reply.decoded);
        ASSERT_EQ(14u, reply.pack.fields.size());
        ASSERT_EQ(1u, reply.pack.rows.size());
        EXPECT_EQ(last, reply.Text("last_price"));
        // The nominal price repeats the last price.
        EXPECT_EQ(last, reply.Text("nominal_price"));
    }

    // An error is a reply like the others: bytes that decode to one row, told from a quote by its
    // two fields instead of fourteen. Tests for no reply at all check for a null pointer instead.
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

    std::string hkhqPath;
    bool productsWritten = false;
};

const char kNotFound[] = "找不到对应的证券代码";

TEST_F(Query389Test, ReplyHoldsTheFourteenFieldsInOrder) {
    Quote tencent;
    tencent.code = "00700";
    tencent.close = "310.000";
    tencent.last = "312.400";
    tencent.high = "315.000";
    tencent.low = "308.200";
    tencent.volume = "1234500";
    tencent.turnover = "385678900.500";
    tencent.bid = "312.200";
    tencent.ask = "312.600";
    tencent.bidQty = "12000";
    tencent.askQty = "8500";
    // 00700 is written second, so it stands at record 3. An answer taken from the first quote row
    // would show 61.250.
    WriteHkhq({QuoteOf("00005", "61.250"), tencent});
    Start();

    Reply reply = Ask("00700");
    ASSERT_NE(nullptr, reply.bytes);
    ASSERT_TRUE(reply.decoded);
    EXPECT_EQ(33, reply.pack.version);
    struct Expected {
        const char* name;
        char type;
        const char* value;
    };
    // Twelve fields repeat the quote row or the product name. Neither exchange_index nor
    // open_price has a value in Quote, and both are expected as "0".
    const Expected expected[] = {
        {"exchange_index", 'S', "0"},
        {"last_price", 'S', "312.400"},
        {"open_price", 'S', "0"},
        {"close_price", 'S', "310.000"},
        {"high_price", 'S', "315.000"},
        {"low_price", 'S', "308.200"},
        {"business_balance", 'S', "385678900.500"},
        {"business_amount", 'S', "1234500"},
        {"buy_price1", 'S', "312.200"},
        {"sale_price1", 'S', "312.600"},
        {"buy_amount1", 'I', "12000"},
        {"sale_amount1", 'I', "8500"},
        {"stock_name", 'S', "腾讯控股"},
        {"nominal_price", 'S', "312.400"},
    };
    ASSERT_EQ(14u, reply.pack.fields.size());
    ASSERT_EQ(1u, reply.pack.rows.size());
    for (size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, reply.pack.fields[i].name);
        EXPECT_EQ(expected[i].type, reply.pack.fields[i].type);
        EXPECT_EQ(255, reply.pack.fields[i].width);
        EXPECT_EQ(4, reply.pack.fields[i].scale);
        EXPECT_EQ(expected[i].value, reply.Text(expected[i].name));
    }
    // The two quantities are the only fields of type I, so they are read as numbers as well as
    // text.
    EXPECT_EQ(12000, reply.pack.Int(0, "buy_amount1"));
    EXPECT_EQ(8500, reply.pack.Int(0, "sale_amount1"));
}

TEST_F(Query389Test, StockNameIsCutOfBlanksAndHeldToThirtyOneBytes) {
    // A Chinese character takes two bytes in GBK. Sixteen of them are 32 bytes, so fifteen stay
    // (30 bytes). After "A" fifteen still fit, at exactly 31 bytes. After "AB" only fourteen do
    // (30 bytes), as the fifteenth would end at byte 32.
    const struct {
        const char* code;
        std::string name;
        std::string expected;
    } cases[] = {
        {"00001", "  HSBC  ", "HSBC"},
        {"00002", std::string(40, 'H'), std::string(31, 'H')},
        // 32 bytes in GBK: the character that would be cut in half is left out.
        {"00003", "中华人民共和国香港特别行政区政府", "中华人民共和国香港特别行政区政"},
        {"00004", "A中华人民共和国香港特别行政区政府", "A中华人民共和国香港特别行政区政"},
        {"00005", "AB中华人民共和国香港特别行政区政府", "AB中华人民共和国香港特别行政区"},
    };
    std::vector<Quote> quotes;
    std::vector<std::pair<std::string, std::string>> products;
    // Each case has a code of its own, so one quote file, one product file and one Start serve
    // them all.
    for (const auto& c : cases) {
        quotes.push_back(QuoteOf(c.code, "1.000"));
        products.emplace_back(c.code, c.name);
    }
    WriteHkhq(quotes);
    WriteProducts(products);
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Reply reply = Ask(c.code);
        ASSERT_TRUE(reply.decoded);
        EXPECT_EQ(c.expected, reply.Text("stock_name"));
    }
}

TEST_F(Query389Test, ProductFileIsReloadedOnlyWhenItsResolvedNameChanges) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    WriteProducts({{"00700", "OLD NAME"}});
    Start();
    EXPECT_EQ("OLD NAME", Ask("00700").Text("stock_name"));
    // Rewritten under the same name: not read again.
    WriteProducts({{"00700", "NEW NAME"}});
    EXPECT_EQ("OLD NAME", Ask("00700").Text("stock_name"));
    // Configured under another name: read at the next query.
    WriteProducts({{"00700", "OTHER NAME"}}, "products.txt");
    // The name "products.txt" has no date in it, so the change is seen by comparing the resolved
    // names and not the days.
    EXPECT_EQ("OTHER NAME", Ask("00700").Text("stock_name"));

    // A name that cannot be loaded gives no reply, once; the next query answers again.
    config.Set("LNKMD", "reff04", dir.File("missing.txt"));
    rec.Clear();
    int inout = 389;
    EXPECT_EQ(nullptr, DemandStock(0, "00700", &inout, 33));
    EXPECT_EQ(389, inout);
    EXPECT_EQ(1, rec.CountLogs("加载reff04文件失败,请检查文件是否存在!", 8));
    ExpectQuote(Ask("00700"), "312.400");
    // Still one: the second query answered without trying the missing file again.
    EXPECT_EQ(1, rec.CountLogs("加载reff04文件失败,请检查文件是否存在!", 8));
}

// A renamed product file that cannot be parsed leaves the day with the file it had: the
// answers keep its short names and TimeCall keeps publishing its products.
TEST_F(Query389Test, ProductFileThatCannotBeParsedKeepsTheOldOne) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    WriteProducts({{"00700", "OLD NAME"}});
    Start();
    const char kLoadFailed[] = "加载reff04文件失败,请检查文件是否存在!";
    // Unlike a missing file, this one exists and can be opened. Its second field of 70000
    // characters is what makes the parse fail.
    std::string broken = dir.Write("broken.txt", "R0401|" + std::string(70000, 'x') + "\n");
    config.Set("LNKMD", "reff04", broken);
    int inout = 389;
    EXPECT_EQ(nullptr, DemandStock(0, "00700", &inout, 33));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Reply reply = Ask("00700");
        ExpectQuote(reply, "312.400");
        EXPECT_EQ("OLD NAME", reply.Text("stock_name"));
        // Calls TimeCall until it returns 1, which ends a pass over the products; the limit of ten
        // keeps the loop finite if that never comes. With one product a pass adds one message, and
        // since the recorder is not cleared the totals are 1, 2 and 3.
        for (int call = 0; call < 10 && TimeCall(0) != 1; ++call) {
        }
        std::vector<mdtest::DataEvent> products = rec.Data(1, 112211);
        ASSERT_EQ(static_cast<size_t>(i) + 1, products.size());
        EXPECT_EQ("00700", products.back().pack.Text(0, "stock_code"));
        EXPECT_EQ("OLD NAME", GbkToUtf8(products.back().pack.Text(0, "stock_name")));
    }
    // One load failure over four queries: the broken name is remembered and not parsed again while
    // the configuration stays the same.
    EXPECT_EQ(1, rec.CountLogs("[CDealSGT::LoadRefXml]基础信息文件[" + broken + "]初始化失败!", 8));
    EXPECT_EQ(1, rec.CountLogs(kLoadFailed, 8));
    EXPECT_EQ(0, rec.CountLogs("产品信息基础信息对象空间为空!"));
}

TEST_F(Query389Test, EveryFunctionButThreeNinetyTwoIsAnsweredAsThreeEightyNine) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Start();
    // 391 and 393 are the neighbours of 392, and 0x185 is 389 written in hexadecimal. The others
    // stand for numbers far from both queries.
    for (int function : {389, 0, 391, 393, 0x185, -1, 100000}) {
        SCOPED_TRACE(function);
        ExpectQuote(Ask("00700", function), "312.400");
    }
}

TEST_F(Query389Test, VersionOneAndEveryOtherVersionAnswerThroughTheirOwnPackers) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Start();
    const struct {
        int version;
        int packer;
    } cases[] = {{1, 1}, {33, 33}, {0, 33}, {2, 33}, {1, 1}};
    // Only version 1 selects the version 1 packer; 0 and 2 fall to 33. The closing 1 checks that
    // packer again after the other has been used. The quote and the error of a round must come
    // from the same packer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Reply answer = Ask("00700", 389, c.version);
        ExpectQuote(answer, "312.400");
        EXPECT_EQ(c.packer, answer.pack.version);
        Reply error = Ask("09999", 389, c.version);
        ExpectError(error, "620900", kNotFound);
        EXPECT_EQ(c.packer, error.pack.version);
    }
}

// The reply packer keeps the fields of its last pack: a quote's reply is the same bytes
// whatever pack the packer made before it.
TEST_F(Query389Test, QuoteReplyIsTheSameBytesAfterAnyOtherReply) {
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
    Start();
    Reply first = Ask("00700");
    ExpectQuote(first, "312.400");
    // Copied because the next query through this packer replaces the bytes that first points at.
    const std::string bytes(first.bytes, static_cast<size_t>(first.length));
    // The packs made in between are the same quote, another quote, an error, a 392 reply, and both
    // kinds of query through the version 1 packer. Fields left over from one of them would change
    // the bytes compared below.
    const struct {
        const char* before;
        int function;
        int version;
    } cases[] = {{"00700", 389, 33}, {"00005", 389, 33}, {"09999", 389, 33},
                 {"00700", 392, 33}, {"00700", 389, 1},  {"00700", 392, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + std::to_string(c.function) + " v" +
                     std::to_string(c.version));
        // The 392 queries have to produce bytes too, though no file of that query is configured
        // here.
        ASSERT_NE(nullptr, Ask(c.before, c.function, c.version).bytes);
        Reply again = Ask("00700");
        ASSERT_NE(nullptr, again.bytes);
        EXPECT_EQ(bytes, std::string(again.bytes, static_cast<size_t>(again.length)));
    }
}

TEST_F(Query389Test, NoQueryIsAnsweredOutsideTheScan) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    // Initialised but not scanning: both queries are refused here, and again after StopScan.
    Prepare();
    auto expectNoReply = [](int function) {
        int inout = function;
        EXPECT_EQ(nullptr, DemandStock(0, "00700", &inout, 33));
        EXPECT_EQ(function, inout);
    };
    expectNoReply(389);
    expectNoReply(392);

    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    ExpectQuote(Ask("00700"), "312.400");
    StopScan();
    expectNoReply(389);
    expectNoReply(392);
}

TEST_F(Query389Test, CodeMissingFromTheProductDataIsNotFound) {
    // 01810 has a quote row but is not among the default products, so the miss comes from the
    // product data and not from the quote index.
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("01810", "18.500")});
    Start();
    rec.Clear();
    ExpectError(Ask("01810"), "620900", kNotFound);
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::Deal389] 在港股产品信息(hkexreff04)文件中,"
                               "找不到匹配的代码:01810!",
                               8));
}

TEST_F(Query389Test, UnknownCodeRebuildsTheIndexOnlyOutsideQuickMode) {
    for (int quick : {0, 1}) {
        SCOPED_TRACE(quick);
        // Each mode starts from a fresh plug-in, and WriteHkhq below drops the row that the round
        // before appended.
        ResetPlugin();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        WriteHkhq({QuoteOf("00700", "312.400")});
        Start(quick);
        DbfFile file(hkhqPath);
        // The index was built over two records and the file now has three. 00388 is among the
        // default products, so only the quote index can miss it.
        ASSERT_TRUE(file.AppendRows({QuoteRow(QuoteOf("00388", "250.000"))}));
        rec.Clear();
        Reply reply = Ask("00388");
        if (quick == 0) {
            ExpectQuote(reply, "250.000");
        } else {
            ExpectError(reply, "620900", kNotFound);
        }
        // The first lookup misses in both modes and logs once, even where the rebuild then finds
        // the code.
        EXPECT_EQ(1, rec.CountLogs("[CDealSgt::Get389IndexByStk] 在SJSHKHQ.DBF中查询不到对应的"
                                   "证券代码，请检查! 代码：00388!",
                                   8));
    }
}

TEST_F(Query389Test, UnchangedRecordCountLeavesTheIndexAlone) {
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
    Start();
    DbfFile file(hkhqPath);
    // Record 3 held 00005. The file still has three records, which is what the rebuild compares.
    ASSERT_TRUE(file.SetValue(3, "HQZQDM", "00388"));
    // 00388 is in the file now, but the rebuild on the miss sees the old record count.
    ExpectError(Ask("00388"), "620900", kNotFound);
    ExpectQuote(Ask("00700"), "312.400");
}

// A row that changed code makes the index be built from scratch, so the moved code is
// answered from its new row whether the record count stayed or grew.
TEST_F(Query389Test, MovedCodeIsAnsweredFromItsNewRow) {
    const struct {
        const char* name;
        bool append;
    } cases[] = {{"moved within the rows", false}, {"moved to an appended row", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
        WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
        Start();
        ExpectQuote(Ask("00700"), "312.400");

        DbfFile file(hkhqPath);
        // The index still sends 00700 to record 2, where 00388 now stands; that mismatch is what
        // sets off the full build. In the first case 00700 takes record 3 from 00005 and the count
        // stays at three. In the second it is appended as record 4 and 00005 keeps its place.
        ASSERT_TRUE(file.RewriteRow(2, QuoteRow(QuoteOf("00388", "250.000"))));
        if (c.append)
            ASSERT_TRUE(file.AppendRows({QuoteRow(QuoteOf("00700", "313.000"))}));
        else
            ASSERT_TRUE(file.RewriteRow(3, QuoteRow(QuoteOf("00700", "313.000"))));

        ExpectQuote(Ask("00700"), "313.000");
        ExpectQuote(Ask("00388"), "250.000");
        if (!c.append) {
            // 00005 left the file with the move.
            ExpectError(Ask("00005"), "620900", kNotFound);
        } else {
            ExpectQuote(Ask("00005"), "61.250");
        }
    }
}

TEST_F(Query389Test, FileDatedYesterdayFailsEveryQueryWithTheDateMessage) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Start();
    ExpectQuote(Ask("00700"), "312.400");
    DbfFile file(hkhqPath);
    // Field HQJYLB of record 1 is the file's date. The clock stays at 5 January.
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240104"));
    rec.Clear();
    const std::string message =
        "[CDealSgt::Deal389]行情文件:" + hkhqPath + "日期：20240104与系统日期：20240105不匹配!";
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        ExpectError(Ask("00700"), "620900", kNotFound);
        // The message is logged for each refused query, while the caller sees the same error as
        // for an unknown code.
        EXPECT_EQ(call, rec.CountLogs(message, 8));
    }
}

// A build refused for the file's date must not remember the record count, or the file
// would stay unindexed after its date is put right in place.
TEST_F(Query389Test, FileRefusedForItsDateIsIndexedOnceItsDateIsRight) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Start();
    DbfFile file(hkhqPath);
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240104"));
    ASSERT_TRUE(file.AppendRows({QuoteRow(QuoteOf("00388", "250.000"))}));
    ExpectError(Ask("00388"), "620900", kNotFound);
    // Changes the date but not the count. Had the refused build stored the count of three, the
    // next miss would see nothing new and leave 00388 out of the index.
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", Today()));
    ExpectQuote(Ask("00388"), "250.000");
}

// Of two rows with one code the first is answered.
TEST_F(Query389Test, CodeOfTwoRowsIsAnsweredFromTheFirst) {
    // The two rows are records 2 and 3. If the later one replaced the earlier in the index, the
    // answer would be 1.000.
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00700", "1.000")});
    Start();
    ExpectQuote(Ask("00700"), "312.400");
}

// A build that found no memory for its codes does not count as one: the next miss reads the
// rows again, though the record count stayed.
TEST_F(Query389Test, IndexBuiltWithoutMemoryIsBuiltAgainAtTheNextMiss) {
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
    Start();
    DealSgt().ReleaseQuery389();
    mdtest::OsFaults faults;
    faults.allocFailNth = 1;
    faults.always = true;
    mdtest::SetOsFaults(faults);
    DealSgt().UpDate389Map();
    // Shows that the build did ask for memory and was refused, so the empty map below is the
    // result of that.
    EXPECT_GT(mdtest::OsFaultsFired(), 0);
    EXPECT_TRUE(DealSgt().m_map389Index.empty());
    mdtest::SetOsFaults(mdtest::OsFaults());
    // The file still has its three records, so an answer here means the failed build left no count
    // behind to compare with.
    ExpectQuote(Ask("00005"), "61.250");
}

TEST_F(Query389Test, UnpreparedQuoteStreamGivesNoReply) {
    config.Set("LNKMD", "SJSHKHQ", "");
    // Init and StartScan are called directly because Prepare asserts that the quote stream is
    // ready. Both still succeed without it; the query alone is refused, with a null reply and not
    // an error pack.
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    ASSERT_FALSE(DealSgt().m_bHkhqReady);
    int inout = 389;
    EXPECT_EQ(nullptr, DemandStock(0, "00700", &inout, 33));
    EXPECT_EQ(389, inout);
}

// The build's own day step: a new day's file with as many rows as the last build saw is
// still read. (A day roll resets the counts too; this is the build seeing the date first.)
TEST_F(Query389Test, IndexBuildOnANewDayReadsAFileOfTheSameRecordCount) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Prepare();
    // Record 1 is the date row, so the only quote is at row 2.
    ASSERT_EQ(2, DealSgt().Get389IndexByStk("00700"));

    SetDate(2024, 1, 6);
    DbfFile file(hkhqPath);
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240106"));
    // The file has two records before and after, so only the new date can make the builds read it
    // again.
    ASSERT_TRUE(file.SetValue(2, "HQZQDM", "00388"));
    DealSgt().UpDate389Map();
    // Query 389 and the last-price lookup keep separate indexes, each with its own build. Both
    // have to drop 00700 and find 00388 at row 2; a code without a row gives -1.
    DealSgt().UpDateHkhqCodeMap();
    EXPECT_EQ(2, DealSgt().Get389IndexByStk("00388"));
    EXPECT_EQ(2, DealSgt().GetHkhqRowByStk("00388"));
    EXPECT_EQ(-1, DealSgt().GetHkhqRowByStk("00700"));
}

// ---- The last price that the product publication takes -------------------------------

class LastPriceTest : public Query389Test {};

TEST_F(LastPriceTest, ProductMessagesCarryTheLastPriceOfTheQuoteFile) {
    WriteHkhq({QuoteOf("00005", "61.250"), QuoteOf("00700", "312.400")});
    WriteProducts({{"00005", "HSBC"}, {"00700", "TENCENT"}, {"01810", "XIAOMI"}});
    Prepare();
    // Each call sends one product message and returns 0, so three calls cover the three products
    // in file order. 01810 has no quote row and goes out with a last price of "0".
    for (int call = 0; call < 3; ++call) ASSERT_EQ(0, TimeCall(0));
    std::vector<mdtest::DataEvent> sent = rec.Data(1, 112211);
    ASSERT_EQ(3u, sent.size());
    const char* expected[][2] = {{"00005", "61.250"}, {"00700", "312.400"}, {"01810", "0"}};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(sent[i].hasPack);
        EXPECT_EQ(expected[i][0], sent[i].pack.Text(0, "stock_code"));
        EXPECT_EQ(expected[i][1], sent[i].pack.Text(0, "last_price"));
    }
}

TEST_F(LastPriceTest, CopiesThePriceBoundedByTheCallersBuffer) {
    Quote q = QuoteOf("00700", "312.400");
    q.last = "  312.400";
    WriteHkhq({QuoteOf("00005", "61.250"), q});
    Prepare();
    // The size counts the terminator. "312.400" without its leading blanks is seven characters, so
    // 8 just holds it, 4 leaves "312" and 1 leaves an empty string.
    const struct {
        int size;
        const char* expected;
    } cases[] = {{64, "312.400"}, {32, "312.400"}, {8, "312.400"}, {4, "312"}, {1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char out[80];
        memset(out, 'X', sizeof(out));
        ASSERT_EQ(0, DealSgt().GetLastPriceFromHKhq("00700", out, c.size));
        EXPECT_STREQ(c.expected, out);
        // The bytes from the given size onward must still hold the fill character.
        for (int i = c.size; i < static_cast<int>(sizeof(out)); ++i)
            ASSERT_EQ('X', out[i]) << "byte " << i << " written";
    }
}

TEST_F(LastPriceTest, RefusesBadArgumentsAndUnknownCodes) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Prepare();
    char out[32];
    rec.Clear();
    EXPECT_EQ(-1, DealSgt().GetLastPriceFromHKhq(nullptr, out, 32));
    EXPECT_EQ(-1, DealSgt().GetLastPriceFromHKhq("00700", nullptr, 32));
    EXPECT_EQ(-1, DealSgt().GetLastPriceFromHKhq("00700", out, 0));
    // One message for each of the three refused calls. The unknown code below has a message of its
    // own.
    EXPECT_EQ(3, rec.CountLogs("[CDealSgt::GetLastPriceFromHKhq] 入参为空!", 8));
    EXPECT_EQ(-1, DealSgt().GetLastPriceFromHKhq("09999", out, 32));
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::GetLastPriceFromHKhq] 转代码时，在SJSHKHQ.DBF中查询"
                               "不到对应的证券代码：09999!",
                               1));
}

// The same move that query 389 mends would otherwise give another security's price.
TEST_F(LastPriceTest, MovedCodeGivesThePriceOfItsNewRow) {
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
    Prepare();
    char out[32];
    ASSERT_EQ(0, DealSgt().GetLastPriceFromHKhq("00700", out, sizeof(out)));
    EXPECT_STREQ("312.400", out);
    DbfFile file(hkhqPath);
    // The two codes trade places and the count stays at three. The old index would send 00700 to
    // record 2 and return 61.300, the price of 00005.
    ASSERT_TRUE(file.RewriteRow(2, QuoteRow(QuoteOf("00005", "61.300"))));
    ASSERT_TRUE(file.RewriteRow(3, QuoteRow(QuoteOf("00700", "313.000"))));
    ASSERT_EQ(0, DealSgt().GetLastPriceFromHKhq("00700", out, sizeof(out)));
    EXPECT_STREQ("313.000", out);
    ASSERT_EQ(0, DealSgt().GetLastPriceFromHKhq("00005", out, sizeof(out)));
    EXPECT_STREQ("61.300", out);
}

TEST_F(LastPriceTest, IndexBuildWarnsOnceAboutAFileOfAnotherDay) {
    WriteHkhq({QuoteOf("00700", "312.400")});
    Prepare();
    DbfFile file(hkhqPath);
    ASSERT_TRUE(file.SetValue(1, "HQJYLB", "20240104"));
    // The count grows from two to three, so the build has a reason to read the file and meets the
    // wrong date.
    ASSERT_TRUE(file.AppendRows({QuoteRow(QuoteOf("00388", "250.000"))}));
    rec.Clear();
    char out[32];
    for (int call = 0; call < 3; ++call) {
        DealSgt().UpDateHkhqCodeMap();
        EXPECT_EQ(-1, DealSgt().GetLastPriceFromHKhq("00388", out, sizeof(out)));
    }
    // The build warns once over its three calls, while the lookup logs its own message on each of
    // them.
    EXPECT_EQ(1, rec.CountLogs("[CDealSgt::UpDateHkhqCodeMap]SJSHKHQ.DBF日期:20240104与系统日期："
                               "20240105不匹配！",
                               4));
    EXPECT_EQ(3, rec.CountLogs("[CDealSgt::GetLastPriceFromHKhq]行情文件:" + hkhqPath +
                                   "日期：20240104与系统日期：20240105不匹配!",
                               8));
}

// ---- Queries beside the ticks and a day roll ---------------------------------------

class QueryConcurrencyTest : public Query389Test {};

// Two host threads query (each through its own reply packer, whose bytes only its own next
// query replaces) while a third calls the ticks and the date moves on.
TEST_F(QueryConcurrencyTest, QueriesBesideTicksAndADayRoll) {
    WriteHkhq({QuoteOf("00700", "312.400"), QuoteOf("00005", "61.250")});
    Start();
    std::atomic<int> queries{0};
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    auto asker = [&](int version) {
        for (int i = 0; i < 400; ++i) {
            // Every fifth query is a 392, so each thread sends 80 of those and 320 of query 389.
            int inout = i % 5 == 0 ? 392 : 389;
            const char* bytes = DemandStock(0, i % 2 ? "00700" : "00005", &inout, version);
            // A null reply is allowed here. What counts as broken is a reply that does not decode
            // or that comes from the other thread's packer.
            if (bytes != nullptr) {
                msgbus::Pack pack;
                std::string error;
                if (!msgbus::DecodePack(bytes, static_cast<size_t>(inout), &pack, &error) ||
                    pack.version != (version == 1 ? 1 : 33))
                    ++broken;
            }
            ++queries;
        }
    };
    std::thread ticks([&] {
        while (!stop) {
            RealCall();
            TimeCall(0);
        }
    });
    std::thread first(asker, 1);
    std::thread second(asker, 33);
    // Moves the date only once 200 of the 800 queries are done, so that the roll meets running
    // threads. The checks up to the joins are EXPECT and not ASSERT: returning early would destroy
    // joinable threads, which ends the process.
    EXPECT_TRUE(mdtest::Recorder::WaitFor([&] { return queries >= 200; }));
    // The next day's files, so that the roll the threads meet succeeds.
    std::filesystem::copy_file(dir.File("hkexreff04_20240105.txt"),
                               dir.File("hkexreff04_20240106.txt"));
    SetDate(2024, 1, 6);
    EXPECT_TRUE(DbfFile(hkhqPath).SetValue(1, "HQJYLB", "20240106"));
    first.join();
    second.join();
    // Set after both joins, so the ticks run beside the queries to the last one.
    stop = true;
    ticks.join();
    EXPECT_EQ(800, queries.load());
    EXPECT_EQ(0, broken.load());
    // With the threads gone, a plain query has to be answered from the new day's files.
    ExpectQuote(Ask("00700"), "312.400");
}

}  // namespace

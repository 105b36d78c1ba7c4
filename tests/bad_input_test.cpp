// Bad inputs through the exports, one case a row: each file the exchange could hand over
// damaged, cut, of the wrong kind or not readable at all. Each case gives its messages, its
// result, and publishes nothing from the bad part (the good sources beside it go on, unless
// the bad one fails the preparation, which stops every tick until it is mended).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/msgbus/msgdecode.h"
#include "src/frame/deal_sgt.h"
#include "src/os/os.h"
#include "tests/all_sources_fixture.h"
#include "tests/support/test_os.h"
#include "tools/common/platform.h"

namespace {

using allsources::kReference;
using allsources::kStream;
using allsources::kUdp;
using allsources::PublicationCounts;
using mdtools::DbfDamage;
using mdtools::DbfRow;

const char kInitFailed[] = "[CDealSgt::Init]配置的文件没有全部加载成功，请核实！";
const char kRollFailed[] = "[CDealSgt::CheckIsDiffDate]配置的文件没有全部加载成功，请核实！";

class BadInputTest : public allsources::AllSourcesTest {
  public:
    // The rows of each file as WriteDbfFiles writes them.
    std::vector<DbfRow> HkhqAll() const {
        std::vector<DbfRow> rows = {HkhqRowOne(Today())};
        for (const DbfRow& row : allsources::HkhqRows()) rows.push_back(row);
        return rows;
    }
    std::vector<DbfRow> ScxxAll() const { return {{Today(), "0"}, allsources::ScxxRow()}; }
    std::vector<DbfRow> ZqxxAll() const {
        std::vector<DbfRow> rows = {{"00000", Today(), ""}};
        for (const DbfRow& row : allsources::ZqxxRows()) rows.push_back(row);
        return rows;
    }
    std::string Xml(const char* stem) const {
        return folder->File(std::string(stem) + "_" + Today() + ".xml");
    }
    std::string Text(const char* stem) const {
        return folder->File(std::string(stem) + "_" + Today() + ".txt");
    }
    void WriteFile(const std::string& path, const std::string& content) const {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), out));
        ASSERT_EQ(0, fclose(out));
    }
    // The product file: two good products around the given lines.
    void WriteProducts(const std::string& middle, const std::string& end = "") const {
        WriteFile(Text("hkexreff04"), allsources::ProductLine("00700") + middle +
                                          allsources::ProductLine("00005") + end);
    }

    std::vector<mdtest::DataEvent> Products() const { return rec.Data(kReference, 112211); }
};

using Messages = std::vector<std::pair<std::string, int>>;

// What a case does to the good files, and what must follow.
struct BadInput {
    const char* what;
    std::function<void(BadInputTest&)> damage;  // after every file was written good
    // The messages InitHQScan logs, once each (they name the case's own files).
    std::function<Messages(BadInputTest&)> messages;
    // Publications of one cycle of each tick and two scan passes; empty when the
    // preparation fails, which holds every tick back.
    PublicationCounts published;
    std::function<void(BadInputTest&)> after = nullptr;  // after InitHQScan: a file change
    std::function<void(BadInputTest&)> check = nullptr;  // what else must hold at the end
};

PublicationCounts Plus(PublicationCounts counts, const PublicationCounts& more) {
    for (const auto& entry : more) counts[entry.first] += entry.second;
    for (auto it = counts.begin(); it != counts.end();)
        it = it->second == 0 ? counts.erase(it) : ++it;
    return counts;
}

const std::pair<std::string, int> kInitFailedMessage = {kInitFailed, 8};

// The reader's open failure, with the code the OS gives for opening the path now (a
// directory or a refused open gives another number on each OS).
std::pair<std::string, int> OpenFailed(const std::string& path) {
    int error = 0;
    mdos::FileHandle probe = mdos::OpenShared(path.c_str(), &error);
    mdos::CloseFile(&probe);
    return {"[CProcessDBF::Open]打开文件" + path + "失败 返回错误信息：" + std::to_string(error),
            8};
}

// The source check's open failure: file "HKHQ", "SCXX" or "ZQXX".
std::pair<std::string, int> CheckFailed(const std::string& file, const std::string& path) {
    return {"[CDealSgt::Check" + file + "Dbf] 打开 SJS" + file + ".DBF文件" + path + "失败！", 8};
}

std::pair<std::string, int> BadCount() {
    return {"[CProcessDBF::Open] m_iFieldCount<1||m_iFieldCount>254 字段个数无效!", 8};
}

std::pair<std::string, int> TooShort(int length) {
    return {"[CProcessDBF::Open] 字段总长度超出记录长度! 记录长度: " + std::to_string(length), 8};
}

// The texts of one XML file's failed preparation.
Messages XmlFailed(const std::string& loadText, int level, const std::string& prepareName,
                   const std::string& path) {
    return {{loadText, level},
            {"[CDealSGT::Prepare] 加载" + prepareName + "文件失败,文件路径：" + path, 8},
            kInitFailedMessage};
}

const char kBDLoad[] = "[CDealSGT::LoadBDFile] 加载国际市场互联标的信息文件失败!";
const char kRateLoad[] = "[CDealSGT::LoadRateFile] 加载国际市场互联汇率信息文件失败！";

Messages NoMessages(BadInputTest&) {
    return {};
}

void WriteDamaged(const std::string& path, const std::vector<mdtools::DbfField>& fields,
                  const std::vector<DbfRow>& rows, DbfDamage damage) {
    ASSERT_TRUE(mdtools::WriteDamagedDbf(path, fields, rows, damage));
}

TEST_F(BadInputTest, EveryDamagedFileGivesItsMessageAndPublishesNothingFromIt) {
    const PublicationCounts all = FullCycle();
    const PublicationCounts none;
    const PublicationCounts oneQuoteLess = {
        {{kStream, 112202}, -1}, {{kStream, 112211}, -1}, {{kUdp, 620025}, -1}};
    using T = BadInputTest;
    const std::vector<BadInput> cases = {
        {"DBF shorter than its header",
         [](T& t) {
             WriteDamaged(t.hkhqPath, mdtools::HkhqFields(), t.HkhqAll(), DbfDamage::kShortHeader);
         },
         [](T& t) -> Messages {
             return {{"[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0", 8},
                     {"[CProcessDBF::Open] ReadHead() fail! return -2", 8},
                     CheckFailed("HKHQ", t.hkhqPath),
                     kInitFailedMessage};
         },
         none},
        {"header length giving 0 descriptors",
         [](T& t) {
             WriteDamaged(t.scxxPath, mdtools::ScxxFields(), t.ScxxAll(),
                          DbfDamage::kNoDescriptors);
         },
         [](T& t) -> Messages {
             return {BadCount(), CheckFailed("SCXX", t.scxxPath), kInitFailedMessage};
         },
         none},
        {"header length giving 255 descriptors",
         [](T& t) {
             WriteDamaged(t.zqxxPath, mdtools::ZqxxFields(), t.ZqxxAll(),
                          DbfDamage::kTooManyDescriptors);
         },
         [](T& t) -> Messages {
             return {BadCount(), CheckFailed("ZQXX", t.zqxxPath), kInitFailedMessage};
         },
         none},
        {"record length 0",
         [](T& t) {
             WriteDamaged(t.hkhqPath, mdtools::HkhqFields(), t.HkhqAll(),
                          DbfDamage::kRecordLengthZero);
         },
         [](T& t) -> Messages {
             return {TooShort(0), CheckFailed("HKHQ", t.hkhqPath), kInitFailedMessage};
         },
         none},
        {"record length the fields do not fit",
         [](T& t) {
             // 1 + 5 + 8 + 8 bytes are needed: the control would be cut off.
             WriteDamaged(t.zqxxPath, mdtools::ZqxxFields(), t.ZqxxAll(),
                          DbfDamage::kRecordLengthTooShort);
         },
         [](T& t) -> Messages {
             return {TooShort(21), CheckFailed("ZQXX", t.zqxxPath), kInitFailedMessage};
         },
         none},
        {"record count far beyond the file",
         [](T& t) {
             WriteDamaged(t.hkhqPath, mdtools::HkhqFields(), t.HkhqAll(),
                          DbfDamage::kCountBeyondFile);
         },
         NoMessages, all},
        {"file shrinking between header and row", nullptr, NoMessages, Plus(all, oneQuoteLess),
         [](T& t) {
             // The last row is cut in half; the header still counts it.
             mdtools::DbfFile file(t.hkhqPath);
             ASSERT_TRUE(file.ok());
             int end = file.HeaderLength() + 2 * file.RecordLength() + file.RecordLength() / 2;
             std::filesystem::resize_file(t.hkhqPath, static_cast<uintmax_t>(end));
         },
         [](T& t) {
             for (const mdtest::DataEvent& e : t.rec.Data(kStream, 112202))
                 EXPECT_EQ("00700", e.pack.Text(0, "stock_code"));
         }},
        {"field name without NUL",
         [](T& t) {
             // An extra first column whose name fills all 11 bytes.
             std::vector<mdtools::DbfField> fields = mdtools::HkhqFields();
             fields.insert(fields.begin(), {"EXTRA", 'C', 4, 0});
             std::vector<DbfRow> rows = t.HkhqAll();
             for (DbfRow& row : rows) row.insert(row.begin(), "XX");
             WriteDamaged(t.hkhqPath, fields, rows, DbfDamage::kNameWithoutNul);
         },
         NoMessages, all, nullptr,
         [](T& t) {
             std::vector<mdtest::DataEvent> quotes = t.rec.Data(kStream, 112202);
             ASSERT_EQ(2u, quotes.size());
             EXPECT_EQ("00700", quotes[0].pack.Text(0, "stock_code"));
             EXPECT_EQ("301.4", quotes[0].pack.Text(0, "last_price"));
         }},
        {"GBK values",
         [](T& t) {
             mdtools::DbfFile hkhq(t.hkhqPath), zqxx(t.zqxxPath);
             ASSERT_TRUE(hkhq.SetValue(2, "HQZQDM", mdtools::Utf8ToGbk("深港1")));
             ASSERT_TRUE(hkhq.SetValue(2, "HQZQJC", mdtools::Utf8ToGbk("深港通")));
             ASSERT_TRUE(zqxx.SetValue(2, "ZQZQDM", mdtools::Utf8ToGbk("深港1")));
             ASSERT_TRUE(zqxx.SetValue(2, "ZQYWKZ", mdtools::Utf8ToGbk("深港")));
         },
         NoMessages, all, nullptr,
         [](T& t) {
             // Delivered byte for byte.
             std::vector<mdtest::DataEvent> quotes = t.rec.Data(kStream, 112202);
             ASSERT_EQ(2u, quotes.size());
             EXPECT_EQ("深港1", mdtools::GbkToUtf8(quotes[0].pack.Text(0, "stock_code")));
             std::vector<mdtest::DataEvent> controls = t.rec.Data(kStream, 112230);
             ASSERT_EQ(2u, controls.size());
             EXPECT_EQ("深港", mdtools::GbkToUtf8(controls[0].pack.Text(0, "stkcode_ctrlstr")));
             int udp = 0;
             for (const mdtest::DataEvent& e : t.rec.Data(kUdp, 620025))
                 udp += mdtools::GbkToUtf8(e.Item8()).find(",深港1,") != std::string::npos;
             EXPECT_EQ(1, udp);
         }},
        {"directory in place of a file",
         [](T& t) {
             ASSERT_TRUE(std::filesystem::remove(t.hkhqPath));
             ASSERT_TRUE(std::filesystem::create_directory(t.hkhqPath));
         },
         [](T& t) -> Messages {
             return {OpenFailed(t.hkhqPath), CheckFailed("HKHQ", t.hkhqPath), kInitFailedMessage};
         },
         none},
        {"unreadable file",
         [](T& t) {
             // Only the quote file, so that every open the fault refuses is its own.
             for (const char* key : {"SJSSCXX", "SJSZQXX", "reff04", "zxjc", "rate", "imcparams",
                                     "imcsecurityparams", "securityswitch"})
                 t.config.Erase("LNKMD", key);
             mdtest::OsFaults faults;
             faults.openFailNth = 1;
             faults.always = true;
             mdtest::SetOsFaults(faults);
         },
         [](T& t) -> Messages {
             return {OpenFailed(t.hkhqPath), CheckFailed("HKHQ", t.hkhqPath), kInitFailedMessage};
         },
         none},
        {"XML empty", [](T& t) { t.WriteFile(t.Xml("imcsecurityparams"), ""); },
         [](T& t) {
             return XmlFailed(kBDLoad, 8, "imcsecurityparams", t.Xml("imcsecurityparams"));
         },
         none},
        {"XML truncated",
         [](T& t) {
             t.WriteFile(t.Xml("imcexchangerate"),
                         std::string(allsources::XmlDeclaration()) +
                             "<imcexchangerate><exchangerate><FromCurrency>HK");
         },
         [](T& t) { return XmlFailed(kRateLoad, 4, "imcexchangerate", t.Xml("imcexchangerate")); },
         none},
        {"XML without root",
         [](T& t) {
             t.WriteFile(t.Xml("imcparams"),
                         std::string(allsources::XmlDeclaration()) + "<!-- none -->\n");
         },
         [](T& t) {
             return XmlFailed("[CDealSGT::LoadStatusFile] 国际市场互联状态信息文件RootElement为空",
                              8, "imcparams", t.Xml("imcparams"));
         },
         none},
        {"XML without element",
         [](T& t) {
             t.WriteFile(t.Xml("securityswitch"),
                         std::string(allsources::XmlDeclaration()) +
                             "<securityswitch><Other/></securityswitch>\n");
         },
         [](T& t) {
             return XmlFailed("[CDealSGT::LoadSwitchFile] 证券业务开关信息文件SecurityElement为空!",
                              8, "securityswitch", t.Xml("securityswitch"));
         },
         none},
        {"XML deeply nested",
         [](T& t) {
             std::string deep;
             for (int i = 0; i < 100000; ++i) deep += "<security>";
             t.WriteFile(t.Xml("imcsecurityparams"),
                         std::string(allsources::XmlDeclaration()) + deep);
         },
         [](T& t) {
             return XmlFailed(kBDLoad, 8, "imcsecurityparams", t.Xml("imcsecurityparams"));
         },
         none},
        {"not XML",
         [](T& t) { t.WriteFile(t.Xml("imcexchangerate"), allsources::ProductLine("00700")); },
         [](T& t) { return XmlFailed(kRateLoad, 4, "imcexchangerate", t.Xml("imcexchangerate")); },
         none},
        {"text file with unknown record types",
         [](T& t) { t.WriteProducts("R0499|00009|X\nR0000\n"); }, NoMessages, all},
        {"text file with short lines", [](T& t) { t.WriteProducts("R0401|00009\nR0401\n"); },
         NoMessages, Plus(all, {{{kReference, 112211}, 2}}), nullptr,
         [](T& t) {
             // The missing values are the design's defaults.
             std::vector<mdtest::DataEvent> products = t.Products();
             ASSERT_EQ(4u, products.size());
             EXPECT_EQ("00009", products[1].pack.Text(0, "stock_code"));
             EXPECT_EQ("", products[1].pack.Text(0, "stock_name"));
             EXPECT_EQ("0", products[1].pack.Text(0, "issue_date"));
             EXPECT_EQ("", products[2].pack.Text(0, "stock_code"));
         }},
        {"text file with a long line",
         [](T& t) { t.WriteProducts("R0401|" + std::string(70000, 'x') + "\n"); },
         [](T& t) -> Messages {
             return {
                 {"[CDealSGT::LoadRefXml]基础信息文件[" + t.Text("hkexreff04") + "]初始化失败!", 8},
                 kInitFailedMessage};
         },
         none},
        {"text file with lone GBK lead bytes",
         [](T& t) {
             // Before a separator (which it takes as its second byte), before a line end, and
             // as the very last byte of the file.
             t.WriteProducts("R0401|00009|X|AB\xC9|EN\nR0401|00008|\xC9\n", "R0401|00007|\xC9");
         },
         NoMessages, Plus(all, {{{kReference, 112211}, 3}}), nullptr,
         [](T& t) {
             std::vector<mdtest::DataEvent> products = t.Products();
             ASSERT_EQ(5u, products.size());
             EXPECT_EQ("00009", products[1].pack.Text(0, "stock_code"));
             EXPECT_EQ("00008", products[2].pack.Text(0, "stock_code"));
             EXPECT_EQ("00007", products[4].pack.Text(0, "stock_code"));
         }},
    };

    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPlugin();
        mdtest::SetOsFaults(mdtest::OsFaults());
        mdtest::TempDir caseDir;
        UseFolder(caseDir);
        WriteAllSources();
        if (c.damage) c.damage(*this);

        EXPECT_EQ(0, Init());
        Messages messages = c.messages(*this);
        for (const auto& message : messages)
            EXPECT_EQ(1, rec.CountLogs("mdlink.dll..." + message.first, message.second))
                << message.first;
        if (messages.empty()) {
            EXPECT_EQ(0, rec.CountLogs("", 8) + rec.CountLogs("", 16));
        }
        if (c.after) c.after(*this);

        bool prepared = !c.published.empty();
        EXPECT_EQ(prepared ? 0 : 1, RealCall());
        EXPECT_TRUE(RunCycles());
        for (int pass = 0; pass < 2; ++pass) {
            DealSgt().ScanHKHQJLZT();
            DealSgt().ScanScxxForUdp();
        }
        EXPECT_EQ(c.published, Published());
        EXPECT_EQ(prepared ? 0 : 1, rec.CountLogs(kRollFailed, 8));
        if (c.check) c.check(*this);
        mdtest::SetOsFaults(mdtest::OsFaults());
        ReleaseHQScan();
    }
    UseFolder(dir);
}

}  // namespace

// A code index built while the file held fewer rows than its header counts was taken as
// complete for as long as the count stayed: a code of the missing rows was never found,
// neither by query 389 nor for the product's last price, until the count changed.
TEST_F(BadInputTest, AnIndexCutShortByMissingRowsIsCompletedWhenTheRowsArrive) {
    std::vector<DbfRow> rows = HkhqAll();
    DbfRow late = rows[1];
    late[0] = "00388";
    late[3] = "88.8";
    rows.push_back(late);
    WriteAllSources();
    ASSERT_TRUE(mdtools::WriteDbf(hkhqPath, mdtools::HkhqFields(), rows));
    WriteProducts("", allsources::ProductLine("00388"));
    // The last row is not there yet; the header counts it already.
    mdtools::DbfFile file(hkhqPath);
    ASSERT_TRUE(file.ok());
    std::filesystem::resize_file(
        hkhqPath, static_cast<uintmax_t>(file.HeaderLength() + 3 * file.RecordLength()));
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    auto query = [&](const char* code) {
        int inout = 389;
        const char* reply = DemandStock(0, code, &inout, 33);
        msgbus::Pack pack;
        std::string error;
        if (reply == nullptr ||
            !msgbus::DecodePack(reply, static_cast<size_t>(inout), &pack, &error))
            return std::string("<none>");
        return pack.FieldIndex("error_no") >= 0 ? pack.Text(0, "error_no")
                                                : pack.Text(0, "last_price");
    };
    EXPECT_EQ("301.4", query("00700"));
    EXPECT_EQ("620900", query("00388"));

    // The row arrives, written in place behind the others; the record count is the same.
    ASSERT_TRUE(file.RewriteRow(4, late));
    EXPECT_EQ("88.8", query("00388"));
    rec.Clear();
    EXPECT_TRUE(RunCycles());
    std::vector<mdtest::DataEvent> products = Products();
    ASSERT_EQ(3u, products.size());
    EXPECT_EQ("00388", products[2].pack.Text(0, "stock_code"));
    EXPECT_EQ("88.8", products[2].pack.Text(0, "last_price"));
    StopScan();
}

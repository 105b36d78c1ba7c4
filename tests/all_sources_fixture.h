// A plug-in with every source configured: the three real-time DBF files and the six
// reference files of one trading day, small enough that one cycle of each tick publishes
// everything. Shared by the robustness tests (fault loops, bad inputs, concurrency).
#ifndef MDLINK_TESTS_ALL_SOURCES_FIXTURE_H
#define MDLINK_TESTS_ALL_SOURCES_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugin_fixture.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"

namespace allsources {

// (kind, function number) of a publication.
using Publication = std::pair<int, int>;
using PublicationCounts = std::map<Publication, int>;

const int kStream = 0;
const int kReference = 1;
const int kUdp = 2;

// The Hong Kong quote rows after row 1, in the HkhqFields order.
inline std::vector<mdtools::DbfRow> HkhqRows() {
    return {{"00700", "TENCENT", "300.2", "301.4", "305", "299", "1000", "301400.5", "S", "T",
             "330", "270", "1", "0", "301.2", "301.6", "100", "200"},
            {"00005", "HSBC", "60.1", "60.2", "61", "59", "2000", "120400", "S", "E", "66", "54",
             "2", "0", "60.1", "60.3", "400", "500"}};
}

// The market status row of the Hong Kong market (row 2).
inline mdtools::DbfRow ScxxRow() {
    return {"S", "XHKG", "1", "OCALL", "42000000000", "41999000000", "1"};
}

inline std::vector<mdtools::DbfRow> ZqxxRows() {
    return {{"00700", "S", "1122"}, {"00005", "S", "2122"}};
}

// One R0401 line of the product file: every field after the type.
inline std::string ProductLine(const std::string& id) {
    return "R0401|" + id +
           "|KYG875721634|NAME|ENGLISH|DESC|00000|XHKG|EQTY|HKD|0|0.00002|HKD|0.5|" +
           "20040616|100|300.5|Y\n";
}

inline const char* XmlDeclaration() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

// Members are public: table-driven tests reach them from the lambdas of their cases.
class AllSourcesTest : public PluginTest {
  public:
    using PluginTest::config;
    using PluginTest::dir;
    using PluginTest::rec;
    using PluginTest::Today;

    void SetUp() override {
        PluginTest::SetUp();
        UseFolder(dir);
    }

    // Writes and configures the files in another folder from now on (a test whose cases
    // leave a folder behind in place of a file gives each case its own).
    void UseFolder(const mdtest::TempDir& other) {
        folder = &other;
        hkhqPath = folder->File("SJSHKHQ.DBF");
        scxxPath = folder->File("SJSSCXX.DBF");
        zqxxPath = folder->File("SJSZQXX.DBF");
    }

    // Writes every source for the fixture's date and configures it: the DBF files under
    // fixed names, the reference files under dated names.
    void WriteAllSources() {
        WriteDbfFiles(Today());
        WriteReferenceFiles(Today());
        ConfigureAll();
    }

    void ConfigureAll() {
        config.Set("LNKMD", "SJSHKHQ", hkhqPath);
        config.Set("LNKMD", "SJSSCXX", scxxPath);
        config.Set("LNKMD", "SJSZQXX", zqxxPath);
        config.Set("LNKMD", "reff04", folder->File("hkexreff04_YYYYMMDD.txt"));
        config.Set("LNKMD", "zxjc", folder->File("hkexzxjc_YYYYMMDD.txt"));
        config.Set("LNKMD", "imcsecurityparams", folder->File("imcsecurityparams_YYYYMMDD.xml"));
        config.Set("LNKMD", "rate", folder->File("imcexchangerate_YYYYMMDD.xml"));
        config.Set("LNKMD", "imcparams", folder->File("imcparams_YYYYMMDD.xml"));
        config.Set("LNKMD", "securityswitch", folder->File("securityswitch_YYYYMMDD.xml"));
    }

    // The three real-time files, row 1 carrying `date`.
    void WriteDbfFiles(const std::string& date) {
        std::vector<mdtools::DbfRow> hkhq = {HkhqRowOne(date)};
        for (const mdtools::DbfRow& row : HkhqRows()) hkhq.push_back(row);
        ASSERT_TRUE(mdtools::WriteDbf(hkhqPath, mdtools::HkhqFields(), hkhq));
        ASSERT_TRUE(mdtools::WriteDbf(scxxPath, mdtools::ScxxFields(), {{date, "0"}, ScxxRow()}));
        std::vector<mdtools::DbfRow> zqxx = {{"00000", date, ""}};
        for (const mdtools::DbfRow& row : ZqxxRows()) zqxx.push_back(row);
        ASSERT_TRUE(mdtools::WriteDbf(zqxxPath, mdtools::ZqxxFields(), zqxx));
    }

    static mdtools::DbfRow HkhqRowOne(const std::string& date) {
        mdtools::DbfRow row(mdtools::HkhqFields().size());
        row[0] = "00000";
        row[8] = date;
        row[13] = "0";
        return row;
    }

    // The six reference files under their names for `date`.
    void WriteReferenceFiles(const std::string& date) {
        folder->Write("hkexreff04_" + date + ".txt", ProductLine("00700") + ProductLine("00005"));
        folder->Write("hkexzxjc_" + date + ".txt",
                      "R0403|1|01|0.01|9995|0.01|2|0.25|0.001|0.5|0.005\n");
        std::string decl = XmlDeclaration();
        folder->Write("imcsecurityparams_" + date + ".xml",
                      decl +
                          "<imcsecurityparams><security><MarketID>XHKG</MarketID><SecurityID>00700"
                          "</SecurityID><SecurityIDSource>103</SecurityIDSource></security>"
                          "</imcsecurityparams>\n");
        folder->Write("imcexchangerate_" + date + ".xml",
                      decl +
                          "<imcexchangerate><exchangerate><FromCurrency>HKD</FromCurrency>"
                          "<ToCurrency>CNY</ToCurrency><BidRate>0.91</BidRate><OfferRate>0.93"
                          "</OfferRate><MidPointRate>0.92</MidPointRate></exchangerate>"
                          "</imcexchangerate>\n");
        folder->Write("imcparams_" + date + ".xml",
                      decl +
                          "<imcparams><market><MarketID>XHKG</MarketID><OpenFlag>Y</OpenFlag>"
                          "<ThresholdAmount>42000000000</ThresholdAmount></market></imcparams>\n");
        folder->Write("securityswitch_" + date + ".xml",
                      decl +
                          "<securityswitch><Security><SecurityID>00700</SecurityID>"
                          "<SecurityIDSource>103</SecurityIDSource><SecuritySwitch><Setting>"
                          "<Switch>28</Switch><Status>Y</Status></Setting></SecuritySwitch>"
                          "</Security><Security><SecurityID>00005</SecurityID><SecurityIDSource>103"
                          "</SecurityIDSource></Security></securityswitch>\n");
    }

    // One cycle of each tick: RealCall until it returns 1, then TimeCall until it returns 1
    // (bounded). False when either did not end its cycle.
    bool RunCycles() {
        bool realEnded = false, timeEnded = false;
        for (int i = 0; i < 100 && !realEnded; ++i) realEnded = RealCall() == 1;
        for (int i = 0; i < 100 && !timeEnded; ++i) timeEnded = TimeCall(0) == 1;
        return realEnded && timeEnded;
    }

    // What one cycle of each tick publishes from the files above (stream and reference),
    // and what the first scan passes push (UDP).
    static PublicationCounts FullCycle() {
        return {{{kStream, 112202}, 2},    {{kStream, 112211}, 2},    {{kStream, 112230}, 2},
                {{kStream, 112214}, 1},    {{kReference, 112211}, 2}, {{kReference, 112212}, 1},
                {{kReference, 112213}, 1}, {{kReference, 112214}, 1}, {{kReference, 112230}, 2},
                {{kUdp, 620025}, 3}};
    }

    // The publications the recorder holds, by kind and function number.
    PublicationCounts Published() const {
        PublicationCounts counts;
        for (const mdtest::DataEvent& event : rec.Data())
            ++counts[{event.kind, event.FunctionNo()}];
        return counts;
    }

    // The publications of one kind only.
    PublicationCounts Published(int kind) const {
        PublicationCounts counts;
        for (const auto& entry : Published())
            if (entry.first.first == kind) counts.insert(entry);
        return counts;
    }

    static PublicationCounts OfKind(const PublicationCounts& all, int kind) {
        PublicationCounts counts;
        for (const auto& entry : all)
            if (entry.first.first == kind) counts.insert(entry);
        return counts;
    }

    const mdtest::TempDir* folder = nullptr;
    std::string hkhqPath, scxxPath, zqxxPath;
};

}  // namespace allsources

#endif  // MDLINK_TESTS_ALL_SOURCES_FIXTURE_H

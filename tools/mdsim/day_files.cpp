/*
 * Writes the folder of input files for one simulated trading day: three DBF tables, two text files
 * with "|" between fields, four XML files and the host.ini that points to them. The builders make
 * rows or text without touching the disk; WriteDayFiles prepares the folder and hands their
 * results to WriteTable and WriteText, stopping at the first that fails. Several files draw on the
 * same Security fields, so they agree with each other because they come from one TradingDay. Table
 * values go by position, so rows must keep the order of the field lists in mdtools.
 */
#include "day_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"
#include "tools/common/platform.h"

namespace mdsim {

namespace {

bool WriteText(const std::string& path, const std::string& content, std::string* error) {
    // Binary mode keeps line ends as the builders wrote them: in text mode on Windows the "\r\n"
    // of the text files would become "\r\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // One test after close is enough: a failed open or write leaves the stream's error state set,
    // and close adds a failed flush of the last buffered bytes.
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteTable(const std::string& path, const std::vector<mdtools::DbfField>& fields,
                const std::vector<mdtools::DbfRow>& rows, std::string* error) {
    // The writer's reason is joined on only when it gave one, so that the message does not end in
    // a bare colon.
    std::string reason;
    if (mdtools::WriteDbf(path, fields, rows, &reason)) return true;
    *error = "cannot write " + path + (reason.empty() ? std::string() : ": " + reason);
    return false;
}

// The product record's "Text": "Y" while the security trades, "N" while it is closed.
std::string ProductText(const Security& s) {
    // Only the exact string "E" gives "N"; any other value, an empty one included, counts as
    // trading.
    return s.tradingControl == "E" ? "N" : "Y";
}

// hkexreff04: a header line, then one R0401 line per security, CRLF as the exchange writes.
std::string Reff04Text(const TradingDay& day) {
    std::ostringstream out;
    // The header ends with the number of R0401 lines that follow, so three securities give "|3".
    out << "HEADER|hkexreff04|" << day.date << "|" << day.securities.size() << "\r\n";
    for (const Security& s : day.securities) {
        // The two Chinese texts are converted to GBK one by one, and the ASCII around them has the
        // same bytes in both encodings. nameEn goes out as it is.
        out << "R0401|" << s.code << "|" << s.isin << "|" << mdtools::Utf8ToGbk(s.name) << "|"
            << s.nameEn << "|" << mdtools::Utf8ToGbk("普通股") << "||XHKG|EQTY|HKD|0|" << s.parValue
            << "|HKD||" << s.issueDate << "|" << s.lot << "|" << Fixed(s.prevClose, 3) << "|"
            << ProductText(s) << "\r\n";
    }
    return out.str();
}

// hkexzxjc: the three spread tables, bands as (upper end, step) pairs.
std::string ZxjcText(const TradingDay& day) {
    struct Table {
        const char* type;
        std::vector<std::pair<const char*, const char*>> bands;
    };
    // Kept as strings so that "0.010" is written with its trailing zero. Upper ends rise within a
    // table: in "01" the step is 0.001 up to 0.25, then 0.005 up to 0.50. The last band ends at
    // 9995.00, a figure that the R0403 line also carries in front of its bands.
    const Table tables[] = {
        {"01",
         {{"0.25", "0.001"},
          {"0.50", "0.005"},
          {"10.00", "0.010"},
          {"20.00", "0.020"},
          {"100.00", "0.050"},
          {"200.00", "0.100"},
          {"500.00", "0.200"},
          {"1000.00", "0.500"},
          {"2000.00", "1.000"},
          {"5000.00", "2.000"},
          {"9995.00", "5.000"}}},
        {"02",
         {{"1.00", "0.001"},
          {"5.00", "0.002"},
          {"10.00", "0.005"},
          {"20.00", "0.010"},
          {"100.00", "0.020"},
          {"200.00", "0.050"},
          {"500.00", "0.100"},
          {"1000.00", "0.200"},
          {"2000.00", "0.500"},
          {"5000.00", "1.000"},
          {"9995.00", "2.000"}}},
        {"03", {{"9995.00", "0.001"}}},
    };
    std::ostringstream out;
    // The 3 is the number of tables and must change with them.
    out << "HEADER|hkexzxjc|" << day.date << "|3\r\n";
    int number = 0;
    for (const Table& table : tables) {
        // The number of bands stands before the pairs, since it differs from table to table and
        // tells a reader how many follow. The third line comes out as
        // R0403|3|03|0.01|9995.00|0.01|1|9995.00|0.001.
        out << "R0403|" << ++number << "|" << table.type << "|0.01|9995.00|0.01|"
            << table.bands.size();
        for (const auto& band : table.bands) out << "|" << band.first << "|" << band.second;
        out << "\r\n";
    }
    return out.str();
}

std::string RateXml() {
    // HKD to CNY is not the first element, so a reader must search for it.
    struct Rate {
        const char *from, *to, *bid, *offer, *mid;
    };
    // Each mid rate lies halfway between bid and offer, as in (0.91230 + 0.93070) / 2 = 0.92150;
    // keep that when changing a rate. The rates do not depend on the trading day, only the file's
    // name does.
    const Rate rates[] = {{"HKD", "USD", "0.12780", "0.12820", "0.12800"},
                          {"HKD", "CNY", "0.91230", "0.93070", "0.92150"},
                          {"USD", "CNY", "7.12000", "7.26000", "7.19000"}};
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<exchangerates>\n";
    for (const Rate& r : rates) {
        out << "  <exchangerate>\n    <FromCurrency>" << r.from << "</FromCurrency>\n"
            << "    <ToCurrency>" << r.to << "</ToCurrency>\n    <BidRate>" << r.bid
            << "</BidRate>\n    <OfferRate>" << r.offer << "</OfferRate>\n    <MidPointRate>"
            << r.mid << "</MidPointRate>\n  </exchangerate>\n";
    }
    out << "</exchangerates>\n";
    return out.str();
}

// The XHKG amount comes from the same initialQuota as the quota rows of SJSSCXX.DBF, so the two
// files agree. The XSHE amount is a constant.
std::string ParamsXml(const TradingDay& day) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markets>\n"
        << "  <market>\n    <MarketID>XSHE</MarketID>\n    <OpenFlag>Y</OpenFlag>\n"
        << "    <ThresholdAmount>52000000000</ThresholdAmount>\n  </market>\n"
        << "  <market>\n    <MarketID>XHKG</MarketID>\n    <OpenFlag>Y</OpenFlag>\n"
        << "    <ThresholdAmount>" << Fixed(day.initialQuota, 0)
        << "</ThresholdAmount>\n  </market>\n</markets>\n";
    return out.str();
}

std::string SecurityParamsXml(const TradingDay& day) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<securities>\n";
    // An entry of the other market, which the plug-in leaves out.
    out << "  <security>\n    <MarketID>XSHE</MarketID>\n    <SecurityID>000001</SecurityID>\n"
        << "    <SecurityIDSource>102</SecurityIDSource>\n  </security>\n";
    for (const Security& s : day.securities) {
        // Securities left out here still appear in SJSHKHQ.DBF, SJSZQXX.DBF, hkexreff04 and
        // securityswitch, so a reader meets codes there that have no entry in this list.
        if (!s.connected) continue;
        out << "  <security>\n    <MarketID>XHKG</MarketID>\n    <SecurityID>" << s.code
            << "</SecurityID>\n    <SecurityIDSource>103</SecurityIDSource>\n  </security>\n";
    }
    out << "</securities>\n";
    return out.str();
}

std::string SwitchXml(const TradingDay& day) {
    static const char* const kTypes[] = {"28", "29", "30", "31"};
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Securities>\n";
    // This entry has no SecuritySwitch element, so a reader cannot count on finding one in each
    // Security.
    out << "  <Security>\n    <SecurityID>000001</SecurityID>\n"
        << "    <SecurityIDSource>102</SecurityIDSource>\n  </Security>\n";
    for (const Security& s : day.securities) {
        out << "  <Security>\n    <SecurityID>" << s.code << "</SecurityID>\n"
            << "    <SecurityIDSource>103</SecurityIDSource>\n    <SecuritySwitch>\n";
        // Character k of businessControl sets the switch kTypes[k], so the string needs at least
        // four characters: "1010" gives 28 Y, 29 N, 30 Y and 31 N. Anything but '1' counts as N.
        // SJSZQXX.DBF carries the same string undivided.
        for (int k = 0; k < 4; ++k) {
            out << "      <Setting><Switch>" << kTypes[k] << "</Switch><Status>"
                << (s.businessControl[static_cast<size_t>(k)] == '1' ? "Y" : "N")
                << "</Status></Setting>\n";
        }
        out << "    </SecuritySwitch>\n  </Security>\n";
    }
    out << "</Securities>\n";
    return out.str();
}

// The date pattern stays in these names, while WriteDayFiles puts day.date into the real ones, so
// the two meet only when the plug-in resolves the pattern to day.date. The paths hold from any
// working folder because WriteDayFiles passes an absolute dir.
std::string HostIni(const std::string& dir) {
    std::ostringstream out;
    out << "; mdhost configuration for the simulated exchange in " << dir << "\n"
        << "; The reference file names carry the date pattern YYYYMMDD, resolved to the local\n"
        << "; date by the plug-in.\n"
        << "[LNKMD]\n"
        << "SJSHKHQ=" << dir << "/SJSHKHQ.DBF\n"
        << "SJSSCXX=" << dir << "/SJSSCXX.DBF\n"
        << "SJSZQXX=" << dir << "/SJSZQXX.DBF\n"
        << "reff04=" << dir << "/hkexreff04_YYYYMMDD.txt\n"
        << "zxjc=" << dir << "/hkexzxjc_YYYYMMDD.txt\n"
        << "rate=" << dir << "/imcexchangerate_YYYYMMDD.xml\n"
        << "imcparams=" << dir << "/imcparams_YYYYMMDD.xml\n"
        << "imcsecurityparams=" << dir << "/imcsecurityparams_YYYYMMDD.xml\n"
        << "securityswitch=" << dir << "/securityswitch_YYYYMMDD.xml\n"
        << "\n[miscconfig]\nenable_quick=0\n"
        << "\n[exchange_enable]\nmdlink.dll_S_enable=1\n";
    return out.str();
}

}  // namespace

// The 18 values must stand in the order of mdtools::HkhqFields(), with which WriteDayFiles pairs
// them; a new column has to go into the same place in both.
std::vector<std::string> HkhqRow(const Security& s) {
    return {s.code,
            mdtools::Utf8ToGbk(s.name),
            Fixed(s.prevClose, 3),
            Fixed(s.last, 3),
            Fixed(s.high, 3),
            Fixed(s.low, 3),
            std::to_string(s.volume),
            Fixed(s.turnover, 3),
            "S",
            s.tradingControl,
            Fixed(s.upLimit, 3),
            Fixed(s.downLimit, 3),
            std::to_string(s.recordNo),
            "0",
            Fixed(s.bid, 3),
            Fixed(s.ask, 3),
            std::to_string(s.bidQty),
            std::to_string(s.askQty)};
}

bool WriteDayFiles(const std::string& dirIn, const TradingDay& day, std::string* error) {
    std::error_code ec;
    // The outcome is not tested here, because the is_directory test below settles it for a new
    // folder and for one that was there already. The error_code overloads report file system
    // errors without throwing.
    std::filesystem::create_directories(dirIn, ec);
    std::string dir = std::filesystem::absolute(dirIn, ec).lexically_normal().string();
    // A trailing separator survives lexically_normal and would double the slash in the paths built
    // below. The size test spares the root "/", which would otherwise become an empty string.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!std::filesystem::is_directory(dir, ec)) {
        *error = "cannot create the folder " + dirIn;
        return false;
    }

    // Row 1 of each file carries the trading date; the upstream-UDP switches stay off.
    std::vector<mdtools::DbfRow> hkhq = {
        {"00000", "", "", "", "", "", "", "", day.date, "", "", "", "0", "0"}};
    // In this table the date takes the second place, where the rows of the securities have "S"; in
    // hkhq it takes the ninth, again where they have "S".
    std::vector<mdtools::DbfRow> zqxx = {{"00000", day.date, ""}};
    for (const Security& s : day.securities) {
        hkhq.push_back(HkhqRow(s));
        zqxx.push_back({s.code, "S", s.businessControl});
    }
    std::string quota = Fixed(day.initialQuota, 2);
    std::string left = Fixed(day.remainingQuota, 2);
    // The two XHKG rows share one quota, but only the row with "1" shows the remaining quota; the
    // row with "2" repeats the full amount, as if none of it were used.
    std::vector<mdtools::DbfRow> scxx = {{day.date, "0", "", "", "", "", ""},
                                         {"S", "XHKG", "1", "T", quota, left, "1"},
                                         {"S", "XHKG", "2", "T", quota, quota, "1"}};

    const std::string& d = day.date;
    // The chain stops at the first failure, whose message is then in *error, and files written
    // before it stay in the folder. host.ini comes last, so in a folder that was empty before, its
    // presence means that the files it names were written.
    return WriteTable(dir + "/SJSHKHQ.DBF", mdtools::HkhqFields(), hkhq, error) &&
           WriteTable(dir + "/SJSSCXX.DBF", mdtools::ScxxFields(), scxx, error) &&
           WriteTable(dir + "/SJSZQXX.DBF", mdtools::ZqxxFields(), zqxx, error) &&
           WriteText(dir + "/hkexreff04_" + d + ".txt", Reff04Text(day), error) &&
           WriteText(dir + "/hkexzxjc_" + d + ".txt", ZxjcText(day), error) &&
           WriteText(dir + "/imcexchangerate_" + d + ".xml", RateXml(), error) &&
           WriteText(dir + "/imcparams_" + d + ".xml", ParamsXml(day), error) &&
           WriteText(dir + "/imcsecurityparams_" + d + ".xml", SecurityParamsXml(day), error) &&
           WriteText(dir + "/securityswitch_" + d + ".xml", SwitchXml(day), error) &&
           WriteText(dir + "/host.ini", HostIni(dir), error);
}

}  // namespace mdsim

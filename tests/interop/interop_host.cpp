// A host that loads the plug-in at run time, as the market-data server does, and writes a
// canonical text of everything the plug-in published. Built for Linux and for Windows: the
// Windows build of the script runs the 32-bit and 64-bit DLLs under Wine and compares their
// texts with the Linux library's on the same files.
//
//   interop_host write DIR                    writes the exchange's files into DIR
//   interop_host run LIBRARY DIR OUT WRITER   drives the plug-in over DIR, text into OUT
//   interop_host share LIBRARY DIR WRITER     proves the plug-in's files stay writable
//
// WRITER is interop_writer: every edit of a file the plug-in holds open is made by that
// other process, as the exchange's writer would make it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/api/pluginapi.h"
#include "host/msgbus/msgdecode.h"
#include "platform.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/exchange_layouts.h"
#include "tests/support/test_host.h"

namespace {

using mdtest::DataEvent;
using mdtest::Recorder;

// The ten entry points, found by their plain names as the host finds them.
struct Plugin {
    PfnInitHQScan InitHQScan = nullptr;
    PfnReleaseHQScan ReleaseHQScan = nullptr;
    PfnStartScan StartScan = nullptr;
    PfnStopScan StopScan = nullptr;
    PfnCallbackRegister CallbackRegister = nullptr;
    PfnRealCall RealCall = nullptr;
    PfnTimeCall TimeCall = nullptr;
    PfnGetNewProperty GetNewProperty = nullptr;
    PfnSpecialDeal SpecialDeal = nullptr;
    PfnDemandStock DemandStock = nullptr;
};

template <typename T>
bool Resolve(const interop::Library& library, const char* name, T* out) {
    *out = reinterpret_cast<T>(library.Find(name));
    if (*out == nullptr) fprintf(stderr, "interop_host: the library does not export %s\n", name);
    return *out != nullptr;
}

bool Load(interop::Library* library, const std::string& path, Plugin* p) {
    std::string error;
    if (!library->Open(path, &error)) {
        fprintf(stderr, "interop_host: cannot load %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    bool ok = Resolve(*library, "InitHQScan", &p->InitHQScan);
    ok = Resolve(*library, "ReleaseHQScan", &p->ReleaseHQScan) && ok;
    ok = Resolve(*library, "StartScan", &p->StartScan) && ok;
    ok = Resolve(*library, "StopScan", &p->StopScan) && ok;
    ok = Resolve(*library, "CallbackRegister", &p->CallbackRegister) && ok;
    ok = Resolve(*library, "RealCall", &p->RealCall) && ok;
    ok = Resolve(*library, "TimeCall", &p->TimeCall) && ok;
    ok = Resolve(*library, "GetNewProperty", &p->GetNewProperty) && ok;
    ok = Resolve(*library, "SpecialDeal", &p->SpecialDeal) && ok;
    ok = Resolve(*library, "DemandStock", &p->DemandStock) && ok;
    return ok;
}

std::string Today() {
    time_t now = time(nullptr);
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", localtime(&now));
    return text;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

// --- The exchange's files ------------------------------------------------------------

// Row 1 of each file carries the date; the upstream-UDP mode is off, so the scan thread
// pushes UDP copies.
bool WriteExchangeFiles(const std::string& dir) {
    const std::string date = Today();
    std::string error;
    bool ok =
        mdtest::WriteDbf(Join(dir, "SJSHKHQ.DBF"), mdtest::HkhqFields(),
                         {
                             {"00000", "", "", "", "", "", "", "", date, "", "", "", "", "0"},
                             {"00700", mdtest::Utf8ToGbk("腾讯控股"), "368.200", "370.000",
                              "372.400", "366.000", "12345600", "4567890123.450", "S", "",
                              "405.000", "331.400", "1", "0", "369.800", "370.000", "1000", "2000"},
                             {"00005", mdtest::Utf8ToGbk("汇丰控股"), "61.250", "61.400", "61.800",
                              "60.950", "2233000", "136000000.000", "S", "C", "67.350", "55.150",
                              "2", "0", "61.350", "61.400", "800", "400"},
                             {"09988", mdtest::Utf8ToGbk("阿里巴巴-SW"), "80.100", "79.850",
                              "81.000", "79.500", "9988000", "797000000.500", "S", "E", "88.100",
                              "72.100", "3", "0", "79.800", "79.850", "600", "900"},
                         },
                         &error);
    ok =
        ok && mdtest::WriteDbf(Join(dir, "SJSSCXX.DBF"), mdtest::ScxxFields(),
                               {
                                   {date, "0", "", "", "", "", ""},
                                   {"S", "XHKG", "1", "T", "42000000000.00", "41234567890.12", "1"},
                               },
                               &error);
    ok = ok && mdtest::WriteDbf(Join(dir, "SJSZQXX.DBF"), mdtest::ZqxxFields(),
                                {
                                    {"00000", date, ""},
                                    {"00700", "S", "N"},
                                    {"00005", "S", "S"},
                                },
                                &error);
    if (!ok) {
        fprintf(stderr, "interop_host: %s\n", error.c_str());
        return false;
    }
    // The day's fixed-format reference files, read through the template beside the host's
    // executable. One line of another record type sits among the products.
    const std::string products =
        "R0401|00700|KYG875721634|" + mdtest::Utf8ToGbk("腾讯控股") +
        "|TENCENT|ORD SHS|||ES|HKD|0|0.00002|HKD|0|20040616|100|368.2|N\n"
        "R0401|00005|GB0005405286|" +
        mdtest::Utf8ToGbk("汇丰控股") +
        "|HSBC HOLDINGS|ORD SHS|||ES|HKD|2|0.5|USD||19910101|400|0.6125|Y\n"
        "R0499|comment line of another record type\n"
        "R0401|09988|KYG017191142|" +
        mdtest::Utf8ToGbk("阿里巴巴-SW") +
        "|BABA-SW|ORD SHS|||ES|HKD|1|0.000003125|USD|1.5|20191126||8.01|\n"
        "R0401|01810|KYG9830T1067||XIAOMI-W|CL B|||ES|HKD|0|||||200|17.1|N\n";
    const std::string spreads =
        "R0403|01|01|0.01|0.25|0.01|2|0.25|0.001|0.5|0.005\n"
        "R0403|02|02|0.25|9995|0.25|1|9995|5\n";
    // The day's XML reference files.
    const std::string connected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<securities>\n"
        "  <security><MarketID>XHKG</MarketID><SecurityID>00700</SecurityID>"
        "<SecurityIDSource>103</SecurityIDSource></security>\n"
        "  <security><MarketID>XSHE</MarketID><SecurityID>00005</SecurityID>"
        "<SecurityIDSource>102</SecurityIDSource></security>\n"
        "  <security><MarketID>XHKG</MarketID><SecurityID>01810</SecurityID>"
        "<SecurityIDSource>103</SecurityIDSource></security>\n"
        "</securities>\n";
    const std::string rates =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rates>\n"
        "  <exchangerate><FromCurrency>HKD</FromCurrency><ToCurrency>USD</ToCurrency>"
        "<BidRate>0.1279</BidRate><OfferRate>0.1281</OfferRate>"
        "<MidPointRate>0.1280</MidPointRate></exchangerate>\n"
        "  <exchangerate><FromCurrency>HKD</FromCurrency><ToCurrency>CNY</ToCurrency>"
        "<BidRate> 0.90120 </BidRate><OfferRate>0.93180</OfferRate>"
        "<MidPointRate>0.91650</MidPointRate></exchangerate>\n"
        "</rates>\n";
    const std::string status =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markets>\n"
        "  <market><MarketID>XSHG</MarketID><OpenFlag>N</OpenFlag>"
        "<ThresholdAmount>1</ThresholdAmount></market>\n"
        "  <market><MarketID>XHKG</MarketID><OpenFlag>Y</OpenFlag>"
        "<ThresholdAmount>42000000000</ThresholdAmount></market>\n"
        "</markets>\n";
    const std::string switches =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<switches>\n"
        "  <Security><SecurityID>00700</SecurityID><SecurityIDSource>103</SecurityIDSource>"
        "<SecuritySwitch><Setting><Switch>28</Switch><Status>Y</Status></Setting>"
        "<Setting><Switch>30</Switch><Status>N</Status></Setting></SecuritySwitch></Security>\n"
        "  <Security><SecurityID>00005</SecurityID><SecurityIDSource>103</SecurityIDSource>"
        "</Security>\n"
        "  <Security><SecurityID>09988</SecurityID><SecurityIDSource>102</SecurityIDSource>"
        "</Security>\n"
        "</switches>\n";
    for (const auto& file : {std::make_pair("hkexreff04_" + date + ".txt", products),
                             std::make_pair("hkexzxjc_" + date + ".txt", spreads),
                             std::make_pair("imcsecurityparams_" + date + ".xml", connected),
                             std::make_pair("imcexchangerate_" + date + ".xml", rates),
                             std::make_pair("imcparams_" + date + ".xml", status),
                             std::make_pair("securityswitch_" + date + ".xml", switches)}) {
        std::ofstream out(Join(dir, file.first), std::ios::binary | std::ios::trunc);
        out << file.second;
        if (!out) {
            fprintf(stderr, "interop_host: cannot write %s\n", file.first.c_str());
            return false;
        }
    }
    return true;
}

void Configure(mdtest::IniConfig* config, const std::string& dir, bool allSources) {
    config->Set("LNKMD", "SJSHKHQ", Join(dir, "SJSHKHQ.DBF"));
    if (allSources) {
        config->Set("LNKMD", "SJSSCXX", Join(dir, "SJSSCXX.DBF"));
        config->Set("LNKMD", "SJSZQXX", Join(dir, "SJSZQXX.DBF"));
    }
    if (allSources) {
        config->Set("LNKMD", "reff04", Join(dir, "hkexreff04_YYYYMMDD.txt"));
        config->Set("LNKMD", "zxjc", Join(dir, "hkexzxjc_YYYYMMDD.txt"));
        config->Set("LNKMD", "imcsecurityparams", Join(dir, "imcsecurityparams_YYYYMMDD.xml"));
        config->Set("LNKMD", "rate", Join(dir, "imcexchangerate_YYYYMMDD.xml"));
        config->Set("LNKMD", "imcparams", Join(dir, "imcparams_YYYYMMDD.xml"));
        config->Set("LNKMD", "securityswitch", Join(dir, "securityswitch_YYYYMMDD.xml"));
    }
    config->Set("miscconfig", "enable_quick", "0");
    config->Set("exchange_enable", "mdlink.dll_S_enable", "1");
}

// Edits a file through the writer program; true when it exited with 0.
bool Edit(const std::string& writer, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {writer};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = interop::RunProgram(argv);
    if (code != 0) fprintf(stderr, "interop_host: %s exited with %d\n", writer.c_str(), code);
    return code == 0;
}

// --- The canonical text ----------------------------------------------------------------

// Printable ASCII as it is, every other byte as \xNN: the texts compare byte for byte.
std::string Escape(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

uint32_t Fnv1a(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    return hash;
}

// A pack's fields and rows; a raw value that is a pack itself is written nested below its
// row, in place of its bytes.
void DumpPack(std::ostream& out, const msgbus::Pack& pack, const std::string& indent) {
    out << indent << "pack version " << pack.version << " fields";
    for (const msgbus::FieldDef& f : pack.fields)
        out << ' ' << f.name << ':' << f.type << ':' << f.width << ':' << f.scale;
    out << '\n';
    for (size_t r = 0; r < pack.rows.size(); ++r) {
        out << indent << "row " << r + 1 << ':';
        std::vector<msgbus::Pack> nested;
        for (size_t i = 0; i < pack.rows[r].size(); ++i) {
            const msgbus::Value& v = pack.rows[r][i];
            char type = i < pack.fields.size() ? pack.fields[i].type : 'S';
            msgbus::Pack inner;
            std::string error;
            if (type == 'I') {
                out << " [" << v.integer << ']';
            } else if (type == 'R' && msgbus::LooksLikePack(v.text.data(), v.text.size()) &&
                       msgbus::DecodePack(v.text.data(), v.text.size(), &inner, &error)) {
                out << " [pack " << nested.size() + 1 << ']';
                nested.push_back(inner);
            } else {
                out << " [" << Escape(v.text) << ']';
            }
        }
        out << '\n';
        for (size_t n = 0; n < nested.size(); ++n) {
            out << indent << "  nested " << n + 1 << ":\n";
            DumpPack(out, nested[n], indent + "    ");
        }
    }
}

void DumpBytesAsPack(std::ostream& out, const std::string& bytes, const std::string& indent) {
    msgbus::Pack pack;
    std::string error;
    if (msgbus::LooksLikePack(bytes.data(), bytes.size()) &&
        msgbus::DecodePack(bytes.data(), bytes.size(), &pack, &error))
        DumpPack(out, pack, indent);
    else
        out << indent << "raw [" << Escape(bytes) << "]\n";
}

void DumpEvent(std::ostream& out, const DataEvent& e) {
    out << "data kind " << e.kind << " function " << e.FunctionNo() << " bytes " << e.bytes.size()
        << " fnv " << std::hex << Fnv1a(e.bytes) << std::dec << '\n';
    if (!e.decoded) {
        out << "  undecodable [" << Escape(e.bytes) << "]\n";
        return;
    }
    for (const msgbus::Item& item : e.message.items) {
        out << "  item " << item.tag;
        if (!item.raw) {
            out << " int " << item.integer << '\n';
            continue;
        }
        out << '\n';
        DumpBytesAsPack(out, item.bytes, "    ");
    }
}

// Writes the events from `from` on: the UDP pushes, or all the others. Returns the count.
size_t DumpNewEvents(std::ostream& out, size_t from, bool udp) {
    std::vector<DataEvent> events = Recorder::Get().Data();
    for (size_t i = from; i < events.size(); ++i)
        if ((events[i].kind == kDataKindUdp) == udp) DumpEvent(out, events[i]);
    return events.size();
}

// Calls a tick until it says that its cycle is over (1), twice, so that a cycle that ends
// on a skipped stage is closed too; every result is part of the text.
void Drain(std::ostream& out, const char* name, const std::function<int()>& tick) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        out << name << ':';
        for (int i = 0; i < 10000; ++i) {
            int r = tick();
            out << ' ' << r;
            if (r == 1) break;
        }
        out << '\n';
    }
}

// Waits until the scan thread has published nothing new for a while (bounded), so that the
// next edit is seen by a pass of its own.
void WaitForQuietScan() {
    size_t last = Recorder::Get().DataCount();
    auto quietSince = std::chrono::steady_clock::now();
    auto until = quietSince + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t now = Recorder::Get().DataCount();
        if (now != last) {
            last = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(600)) {
            return;
        }
    }
}

void DumpReply(std::ostream& out, const Plugin& p, int function, const char* code, int version) {
    int inout = function;
    const char* reply = p.DemandStock(0, code, &inout, version);
    out << "DemandStock " << function << " [" << code << "] version " << version << ": ";
    if (reply == nullptr) {
        out << "NULL\n";
        return;
    }
    out << "length " << inout << '\n';
    if (inout < 0 || inout > (64 << 20)) return;
    DumpBytesAsPack(out, std::string(reply, static_cast<size_t>(inout)), "  ");
}

void DumpProperties(std::ostream& out, const Plugin& p) {
    std::vector<char> name(256), file(256), version(256), exchange(256), functions(100),
        section(100), table(kPropertyRecordSize * kPropertyRecordCount);
    int r = p.GetNewProperty(name.data(), file.data(), version.data(), exchange.data(),
                             functions.data(), section.data(), table.data());
    out << "GetNewProperty " << r << ": [" << Escape(name.data()) << "] [" << Escape(file.data())
        << "] [" << Escape(version.data()) << "] [" << Escape(exchange.data()) << "] ["
        << Escape(functions.data()) << "] [" << Escape(section.data()) << "]\n";
    for (int i = 0; i < kPropertyRecordCount; ++i) {
        const char* record = table.data() + i * kPropertyRecordSize;
        out << "  [" << Escape(record) << "] [" << Escape(record + kPropertyKeySize) << "] ["
            << Escape(record + kPropertyKeySize + kPropertyDescriptionSize) << "]\n";
    }
}

void PrintLogs() {
    for (const mdtest::LogEvent& log : Recorder::Get().Logs())
        fprintf(stderr, "  log %d: %s\n", log.level, log.text.c_str());
}

bool Register(const Plugin& p, std::ostream& out) {
    int data = p.CallbackRegister(kCallbackData, reinterpret_cast<void*>(&Recorder::OnData));
    int message =
        p.CallbackRegister(kCallbackMessage, reinterpret_cast<void*>(&Recorder::OnMessage));
    int unknown = p.CallbackRegister(3, reinterpret_cast<void*>(&Recorder::OnData));
    out << "CallbackRegister: " << data << ' ' << message << ' ' << unknown << '\n';
    return data == 0 && message == 0;
}

// --- The modes -------------------------------------------------------------------------

int Run(const std::string& libraryPath, const std::string& dir, const std::string& outPath,
        const std::string& writer) {
    interop::Library library;
    Plugin p;
    if (!Load(&library, libraryPath, &p)) return 2;
    std::ostringstream out;
    mdtest::IniConfig config;
    Configure(&config, dir, true);

    DumpProperties(out, p);
    out << "SpecialDeal: " << p.SpecialDeal(7) << '\n';
    Register(p, out);
    out << "InitHQScan: " << p.InitHQScan("", 0, 0, &config) << '\n';
    out << "StartScan: " << p.StartScan(0, 1, 0, 0) << '\n';
    WaitForQuietScan();

    size_t seen = 0;
    auto phase = [&](const char* title) {
        out << "== " << title << '\n';
        Drain(out, "RealCall", [&] { return p.RealCall(); });
        Drain(out, "TimeCall", [&] { return p.TimeCall(0); });
        DumpReply(out, p, 389, "00700", 33);
        DumpReply(out, p, 389, "00005", 1);
        DumpReply(out, p, 389, "99999", 33);
        DumpReply(out, p, 392, "", 33);
        seen = DumpNewEvents(out, seen, false);
    };
    phase("initial files");

    // The exchange's writer changes prices and statuses in place and appends a row (ASCII
    // only: a command line passes through the ANSI code page on Windows).
    bool edited =
        Edit(writer, {Join(dir, "SJSHKHQ.DBF"), "set", "2", "HQAPCJ", "371.200", "set", "3",
                      "HQJYKZ", "E", "append",
                      "01810|XIAOMI-W|17.100|17.300|17.500|16.900|5000000|86500000.000|S||18.800|"
                      "15.400|4|0|17.280|17.300|100|200"}) &&
        Edit(writer, {Join(dir, "SJSSCXX.DBF"), "set", "2", "SCSYED", "41000000000.00", "set", "2",
                      "SCEDZT", "2"}) &&
        Edit(writer, {Join(dir, "SJSZQXX.DBF"), "set", "3", "ZQYWKZ", "N"});
    out << "edits: " << (edited ? "done" : "FAILED") << '\n';
    WaitForQuietScan();
    phase("after in-place edits");

    p.StopScan();
    out << "StopScan\n";
    p.ReleaseHQScan();
    out << "ReleaseHQScan\n";
    out << "== UDP pushes in order\n";
    DumpNewEvents(out, 0, true);

    std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        fprintf(stderr, "interop_host: cannot write %s\n", outPath.c_str());
        return 2;
    }
    if (!edited) {
        PrintLogs();
        return 1;
    }
    return 0;
}

// The plug-in holds SJSHKHQ.DBF open between ticks; another process rewrites a row in place
// and the next tick publishes the new value. As a control, a reader that does not share
// writing (where the OS has one) makes the same edit fail: the proof is not vacuous.
int Share(const std::string& libraryPath, const std::string& dir, const std::string& writer) {
    interop::Library library;
    Plugin p;
    if (!Load(&library, libraryPath, &p)) return 2;
    std::ostringstream ignored;
    mdtest::IniConfig config;
    Configure(&config, dir, false);
    const std::string path = Join(dir, "SJSHKHQ.DBF");
    Register(p, ignored);
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
        if (!ok) ++failures;
    };
    check(p.InitHQScan("", 0, 0, &config) == 0, "InitHQScan");
    check(p.StartScan(0, 0, 0, 0) == 0, "StartScan without UDP");
    Drain(ignored, "RealCall", [&] { return p.RealCall(); });
    size_t before = Recorder::Get().Data(kDataKindStream, 112202).size();
    check(before > 0, "the quotes were published");

    bool supported = false;
    bool held = interop::IsHeldOpen(path, &supported);
    if (supported) check(held, "the plug-in holds the file open between ticks");
    check(Edit(writer, {path, "set", "2", "HQAPCJ", "375.600"}),
          "another process rewrites a row while the plug-in holds the file");
    Drain(ignored, "RealCall", [&] { return p.RealCall(); });
    bool seen = false;
    for (const DataEvent& e : Recorder::Get().Data(kDataKindStream, 112202))
        if (e.hasPack && !e.pack.rows.empty())
            for (const msgbus::Value& v : e.pack.rows[0]) seen = seen || v.text == "375.600";
    check(seen, "the next tick publishes the rewritten value");

    void* holder = interop::HoldWithoutWriteSharing(path, &supported);
    if (supported) {
        check(holder != nullptr, "control: a reader without write sharing opens the file");
        check(!Edit(writer, {path, "set", "2", "HQAPCJ", "376.600"}),
              "control: that reader blocks the writer");
        interop::ReleaseFile(holder);
    } else {
        printf("skip: control (this OS never blocks a writer for an open reader)\n");
    }
    p.StopScan();
    p.ReleaseHQScan();
    if (failures != 0) PrintLogs();
    printf("%s\n", failures == 0 ? "share: passed" : "share: FAILED");
    return failures == 0 ? 0 : 1;
}

int Usage() {
    fprintf(stderr,
            "usage: interop_host write DIR\n"
            "       interop_host run LIBRARY DIR OUT WRITER\n"
            "       interop_host share LIBRARY DIR WRITER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string mode = argv[1];
    if (mode == "write" && argc == 3) return WriteExchangeFiles(argv[2]) ? 0 : 2;
    if (mode == "run" && argc == 6) return Run(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "share" && argc == 5) return Share(argv[2], argv[3], argv[4]);
    return Usage();
}

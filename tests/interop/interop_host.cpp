// A host that loads the plug-in at run time, as the market-data server does, and writes a
// canonical text of everything the plug-in published. Built for Linux and for Windows: the
// script scripts/windows.sh runs the 32-bit and 64-bit DLLs under Wine and compares their
// texts with the Linux library's on the same files (a trading day written by mdsim).
//
//   interop_host run LIBRARY DIR OUT WRITER MDSIM   drives the plug-in over DIR, text to OUT
//   interop_host share LIBRARY DIR WRITER           proves the plug-in's files stay writable
//
// Every edit of a file the plug-in holds open is made by another process, as the exchange's
// writer would make it: WRITER (interop_writer) for single edits and MDSIM ("mdsim run")
// for a simulated stretch of trading.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/api/pluginapi.h"
#include "host/msgbus/msgdecode.h"
#include "tests/support/test_host.h"
#include "tools/common/child_process.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/entry_points.h"
#include "tools/common/platform.h"

namespace {

using mdtest::DataEvent;
using mdtest::Recorder;

using Plugin = mdtools::EntryPoints;

// Loads the library and finds the ten entry points by their plain names, as the host does.
std::unique_ptr<mdtools::SharedLibrary> Load(const std::string& path, Plugin* p) {
    std::string error;
    std::unique_ptr<mdtools::SharedLibrary> library = mdtools::LoadSharedLibrary(path, &error);
    if (library == nullptr) {
        fprintf(stderr, "interop_host: cannot load %s: %s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    std::vector<std::string> missing = mdtools::ResolveEntryPoints(library.get(), p);
    for (const std::string& name : missing)
        fprintf(stderr, "interop_host: the library does not export %s\n", name.c_str());
    return missing.empty() ? std::move(library) : nullptr;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

void Configure(mdtools::IniConfig* config, const std::string& dir, bool allSources) {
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
    // The program's own output goes on to this one's, after it.
    mdtools::ProgramResult result = mdtools::RunProgram(argv, 10 * 60 * 1000);
    for (const std::string& line : result.lines) printf("%s\n", line.c_str());
    fputs(result.err.c_str(), stderr);
    int code = result.code;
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

// The key of a UDP push: its function and the values of the pack in item 54 (exchange and
// code for a quote).
std::string UdpKey(const DataEvent& e) {
    std::string key = std::to_string(e.FunctionNo());
    const msgbus::Item* item = e.message.Find(54);
    msgbus::Pack pack;
    std::string error;
    if (item != nullptr &&
        msgbus::DecodePack(item->bytes.data(), item->bytes.size(), &pack, &error))
        for (const auto& row : pack.rows)
            for (const msgbus::Value& v : row) key += "|" + v.text;
    return key;
}

// The UDP pushes from `from` on, the last one of each key in key order. A stretch of edits
// may reach the scan thread in one pass or in several, so how many pushes it makes varies;
// its last push of each code carries the final values, which do not.
void DumpLastUdpPerKey(std::ostream& out, size_t from) {
    std::vector<DataEvent> events = Recorder::Get().Data();
    std::map<std::string, size_t> last;
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == kDataKindUdp) last[UdpKey(events[i])] = i;
    for (const auto& entry : last) DumpEvent(out, events[entry.second]);
}

// The codes of the first rows of the quote file after its date row, for the queries.
std::vector<std::string> QuoteCodes(const std::string& dir, size_t count) {
    mdtools::DbfTable table;
    std::vector<std::string> codes;
    if (!mdtools::ReadDbfTable(Join(dir, "SJSHKHQ.DBF"), &table)) return codes;
    for (int row = 2; row <= static_cast<int>(table.rows.size()) && codes.size() < count; ++row)
        codes.push_back(table.Value(row, "HQZQDM"));
    return codes;
}

int Run(const std::string& libraryPath, const std::string& dir, const std::string& outPath,
        const std::string& writer, const std::string& mdsim) {
    Plugin p;
    std::unique_ptr<mdtools::SharedLibrary> library = Load(libraryPath, &p);
    if (library == nullptr) return 2;
    std::vector<std::string> codes = QuoteCodes(dir, 2);
    if (codes.size() < 2) {
        fprintf(stderr, "interop_host: %s holds fewer than two quotes\n", dir.c_str());
        return 2;
    }
    std::ostringstream out;
    mdtools::IniConfig config;
    Configure(&config, dir, true);

    DumpProperties(out, p);
    out << "SpecialDeal: " << p.SpecialDeal(7) << '\n';
    Register(p, out);
    out << "InitHQScan: " << p.InitHQScan("", 0, 0, &config) << '\n';
    out << "StartScan: " << p.StartScan(0, 1, 0, 0) << '\n';
    WaitForQuietScan();
    out << "== UDP pushes of the first scan, in order\n";
    size_t udpSeen = DumpNewEvents(out, 0, true);

    size_t seen = 0;
    auto phase = [&](const char* title) {
        out << "== " << title << '\n';
        Drain(out, "RealCall", [&] { return p.RealCall(); });
        Drain(out, "TimeCall", [&] { return p.TimeCall(0); });
        DumpReply(out, p, 389, codes[0].c_str(), 33);
        DumpReply(out, p, 389, codes[1].c_str(), 1);
        DumpReply(out, p, 389, "99999", 33);
        DumpReply(out, p, 392, "", 33);
        seen = DumpNewEvents(out, seen, false);
    };
    phase("the day's files");

    // Single edits (ASCII only: a command line passes through the ANSI code page on
    // Windows): a security closes, one is added, the quota and a status change; then a
    // stretch of simulated trading.
    bool edited =
        Edit(writer, {Join(dir, "SJSHKHQ.DBF"), "set", "3", "HQJYKZ", "E", "append",
                      "08888|INTEROP-W|17.100|17.300|17.500|16.900|5000000|86500000.000|S||18.800|"
                      "15.400|4|0|17.280|17.300|100|200"}) &&
        Edit(writer, {Join(dir, "SJSSCXX.DBF"), "set", "2", "SCSYED", "41000000000.00", "set", "2",
                      "SCEDZT", "2"}) &&
        Edit(writer, {Join(dir, "SJSZQXX.DBF"), "set", "2", "ZQYWKZ", "0000"}) &&
        Edit(mdsim, {"run", dir, "--seconds", "3", "--fast", "--seed", "9"});
    out << "edits: " << (edited ? "done" : "FAILED") << '\n';
    WaitForQuietScan();
    phase("after in-place edits");
    out << "== UDP pushes after the edits, the last of each code\n";
    DumpLastUdpPerKey(out, udpSeen);

    p.StopScan();
    out << "StopScan\n";
    p.ReleaseHQScan();
    out << "ReleaseHQScan\n";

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
    Plugin p;
    std::unique_ptr<mdtools::SharedLibrary> library = Load(libraryPath, &p);
    if (library == nullptr) return 2;
    std::ostringstream ignored;
    mdtools::IniConfig config;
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
    bool held = mdtools::IsHeldOpen(path, &supported);
    if (supported) check(held, "the plug-in holds the file open between ticks");
    check(Edit(writer, {path, "set", "2", "HQAPCJ", "123.456"}),
          "another process rewrites a row while the plug-in holds the file");
    Drain(ignored, "RealCall", [&] { return p.RealCall(); });
    bool seen = false;
    for (const DataEvent& e : Recorder::Get().Data(kDataKindStream, 112202))
        if (e.hasPack && !e.pack.rows.empty())
            for (const msgbus::Value& v : e.pack.rows[0]) seen = seen || v.text == "123.456";
    check(seen, "the next tick publishes the rewritten value");

    void* holder = mdtools::HoldWithoutWriteSharing(path, &supported);
    if (supported) {
        check(holder != nullptr, "control: a reader without write sharing opens the file");
        printf("      (the writer's refusal that follows is the expected result)\n");
        fflush(stdout);
        check(!Edit(writer, {path, "set", "2", "HQAPCJ", "124.456"}),
              "control: that reader blocks the writer");
        mdtools::ReleaseFile(holder);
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
            "usage: interop_host run LIBRARY DIR OUT WRITER MDSIM\n"
            "       interop_host share LIBRARY DIR WRITER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string mode = argv[1];
    if (mode == "run" && argc == 7) return Run(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (mode == "share" && argc == 5) return Share(argv[2], argv[3], argv[4]);
    return Usage();
}

/*
 * Drives the plug-in through one session and emits events for the calls it makes and for what
 * comes back through the callbacks. A script reaches it through Run, one command at a time, while
 * HostLoop plays the fixed sequence of a server; both use the same small wrappers and the same
 * Ticks and Drain. The callbacks find the printer and the UDP sender in file-level pointers that
 * the constructor sets and the destructor clears. m_started and m_initialised remember what is
 * still open, so that Finish can close it.
 */
#include "session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "events.h"

namespace mdhost {

namespace {

// The plug-in's callbacks carry no context, so they reach the session through these.
Printer* g_printer = nullptr;
mdtools::UdpSender* g_udp = nullptr;
// Atomic, so that a callback can count on one thread while Summary reads on another. The counters
// belong to the process and are not reset, so udp_sent is a running total.
std::atomic<long> g_udpSent{0};
std::atomic<long> g_udpFailed{0};

// Sends first and emits after, so a failed send still leaves its event in the output. The length
// test must come before the cast, as a negative length would turn into a huge size_t.
int MDCALL OnData(const char* data, int length, int, int, int kind) {
    // A host forwards its UDP pushes as they are: one encoded message, one datagram.
    if (kind == kDataKindUdp && g_udp != nullptr && data != nullptr && length > 0) {
        std::string error;
        // Only the first failure is printed: the post-increment gives 0 just once, and later
        // failures are merely counted.
        if (g_udp->Send(data, static_cast<size_t>(length), &error)) {
            ++g_udpSent;
        } else if (g_udpFailed++ == 0) {
            fprintf(stderr, "mdhost: sending a datagram failed: %s\n", error.c_str());
        }
    }
    if (g_printer != nullptr) g_printer->Emit(DataEvent(kind, data, length));
    return 0;
}

int MDCALL OnMessage(const char* text, int level, int third) {
    if (g_printer != nullptr) g_printer->Emit(LogEvent(text, level, third));
    return 0;
}

// The steady clock does not jump when the system time is set, so measured lengths hold.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

Session::Session(Plugin* plugin, IHostConfig* config, Printer* printer, mdtools::UdpSender* udp,
                 const HostSettings& settings)
    : m_plugin(plugin), m_config(config), m_printer(printer), m_settings(settings) {
    g_printer = printer;
    g_udp = udp;
}

Session::~Session() {
    // From here on a callback finds null pointers and only returns 0.
    g_printer = nullptr;
    g_udp = nullptr;
}

// The plug-in call stands in the caller's argument list, so it has returned before this body runs.
// What its callbacks emit during the call therefore comes ahead of the event for the call itself.
int Session::Call(const char* fn, int result, const std::string& human, bool showHuman) {
    m_printer->Emit(CallEvent(fn, result), human + " = " + std::to_string(result), showHuman);
    return result;
}

void Session::Register(int type) {
    // Both callbacks travel as void*, since CallbackRegister takes one pointer for either
    // signature. A type other than kCallbackMessage gets OnData, so "register 7" passes 7 with the
    // data callback.
    void* fn = type == kCallbackMessage ? reinterpret_cast<void*>(&OnMessage)
                                        : reinterpret_cast<void*>(&OnData);
    const char* what = type == kCallbackMessage ? "message callback" : "data callback";
    Call("CallbackRegister", m_plugin->CallbackRegister(type, fn),
         "CallbackRegister(" + std::to_string(type) + ", " + what + ")");
}

void Session::Init(bool withConfig) {
    IHostConfig* config = withConfig ? m_config : nullptr;
    // Set whatever InitHQScan returns, so that an interrupted run is released even after an init
    // that reported an error.
    m_initialised = true;
    Call("InitHQScan", m_plugin->InitHQScan("", 0, 0, config),
         std::string("InitHQScan(\"\", 0, 0, ") + (config ? "config" : "NULL") + ")");
}

void Session::Start(int udp) {
    int result = m_plugin->StartScan(0, udp, 0, 0);
    // Set without looking at the result, so that Finish calls StopScan after any start that was
    // not followed by a stop.
    m_started = true;
    Call("StartScan", result, "StartScan(0, " + std::to_string(udp) + ", 0, 0)");
}

void Session::Stop() {
    m_plugin->StopScan();
    m_started = false;
    m_printer->Emit(CallEvent("StopScan", nullptr), "StopScan()");
}

void Session::Release() {
    m_plugin->ReleaseHQScan();
    m_initialised = false;
    m_printer->Emit(CallEvent("ReleaseHQScan", nullptr), "ReleaseHQScan()");
}

int Session::Drain(bool real, int max, bool showHuman, std::map<int, int>* results) {
    int calls = 0;
    // The limit bounds a cycle in which 1 never comes. The count includes the call that ended the
    // cycle: results 0, 0, 1 give 3 calls and the map {0: 2, 1: 1}.
    while (calls < max && !mdtools::Interrupted()) {
        ++calls;
        int result = real ? Call("RealCall", m_plugin->RealCall(), "RealCall()", showHuman)
                          : Call("TimeCall", m_plugin->TimeCall(0), "TimeCall(0)", showHuman);
        if (results != nullptr) ++(*results)[result];
        // 0 and -1 both leave more in the cycle: -1 is also what a skipped row gives.
        if (result == 1) break;
    }
    return calls;
}

void Session::Pause(int milliseconds) {
    // The deadline is fixed once, so sleeps that run over do not add up. Slices of at most 20 ms
    // let Ctrl-C be noticed soon; a pause of 50 ms takes slices of about 20, 20 and 10.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!mdtools::Interrupted()) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

long Session::Ticks(double seconds, bool showHuman) {
    auto start = std::chrono::steady_clock::now();
    long ticks = 0;
    while (!mdtools::Interrupted()) {
        // Tested only between ticks, so the drains of a tick that has begun are not cut short by
        // the time limit and the loop may run past it.
        if (seconds > 0 && SecondsSince(start) >= seconds) break;
        Drain(true, m_settings.maxCalls, showHuman);
        Drain(false, m_settings.maxCalls, showHuman);
        ++ticks;
        int pause = m_settings.intervalMs;
        if (seconds > 0) {
            // The last pause is cut to the time left: at an interval of 100 ms with 30 ms to go it
            // is 30. Less than one millisecond becomes 0, and another tick may then start at once.
            double left = (seconds - SecondsSince(start)) * 1000.0;
            if (left < pause) pause = left > 0 ? static_cast<int>(left) : 0;
        }
        Pause(pause);
    }
    return ticks;
}

void Session::Summary(double seconds, long ticks, bool hasTicks, bool brief) {
    json summary = m_printer->Summary(seconds);
    if (hasTicks) summary["ticks"] = ticks;
    if (m_settings.hasUdp) summary["udp_sent"] = g_udpSent.load();
    std::string human;
    if (brief) {
        // The data counts are nested two deep, by kind and then by function: {A: {x: 5, y: 3}, B:
        // {x: 2}} adds up to 10 messages.
        long messages = 0;
        for (auto& kind : summary["data"].items())
            for (auto& fn : kind.value().items()) messages += fn.value().get<long>();
        char line[160];
        snprintf(line, sizeof(line), "loop of %.1f s: %ld ticks; %ld messages so far", seconds,
                 ticks, messages);
        human = line;
    }
    m_printer->Emit(summary, human);
}

bool Session::Run(const Command& c) {
    // The branches below index the arguments without arity tests, so a command must have come
    // through ParseCommands.
    const std::vector<std::string>& a = c.args;
    if (c.name == "register") {
        int type = a[0] == "data"      ? kCallbackData
                   : a[0] == "message" ? kCallbackMessage
                                       : IntArg(c, 0, 0);
        Register(type);
    } else if (c.name == "init") {
        Init(a.empty());
    } else if (c.name == "start") {
        Start(IntArg(c, 0, 1));
    } else if (c.name == "stop") {
        Stop();
    } else if (c.name == "release") {
        Release();
    } else if (c.name == "real" || c.name == "time") {
        int n = IntArg(c, 0, 1);
        for (int i = 0; i < n && !mdtools::Interrupted(); ++i) {
            if (c.name == "real")
                Call("RealCall", m_plugin->RealCall(), "RealCall()");
            else
                Call("TimeCall", m_plugin->TimeCall(0), "TimeCall(0)");
        }
    } else if (c.name == "drain") {
        // Readably one line for the whole drain, "RealCall x12: 0 x11, 1 x1"; as JSON every
        // call, as always.
        bool real = a[0] == "real";
        std::map<int, int> results;
        int calls = Drain(real, IntArg(c, 1, 100000), false, &results);
        std::string line =
            std::string(real ? "RealCall" : "TimeCall") + " x" + std::to_string(calls) + ":";
        const char* separator = " ";
        for (const auto& result : results) {
            line += separator + std::to_string(result.first) + " x" + std::to_string(result.second);
            separator = ", ";
        }
        m_printer->Note(line);
    } else if (c.name == "query") {
        int function = IntArg(c, 0, 0);
        std::string code = a.size() > 1 ? a[1] : std::string();
        int version = IntArg(c, 2, 33);
        // DemandStock takes the function number in and gives the reply's length back through this
        // one variable, so the number is kept apart in function for the text and for ReplyEvent.
        int inout = function;
        const char* reply = m_plugin->DemandStock(0, code.c_str(), &inout, version);
        std::string human = "DemandStock(0, " + Quoted(code) + ", " + std::to_string(function) +
                            ", " + std::to_string(version) + ")";
        if (reply == nullptr) {
            m_printer->Emit(CallEvent("DemandStock", nullptr), human + " = NULL");
        } else {
            m_printer->Emit(CallEvent("DemandStock", inout),
                            human + " = reply of " + std::to_string(inout) + " bytes");
        }
        // Emitted for a NULL reply too, so a query gives a call event and a reply event in either
        // case.
        m_printer->Emit(ReplyEvent(function, version, reply, inout));
    } else if (c.name == "property") {
        std::unique_ptr<PropertyBuffers> b(new PropertyBuffers());
        int result = m_plugin->GetNewProperty(b->name, b->file, b->version, b->exchange,
                                              b->functions, b->section, b->table);
        Call("GetNewProperty", result, "GetNewProperty(…)");
        m_printer->Emit(PropertyEvent(result, *b));
    } else if (c.name == "special") {
        int x = IntArg(c, 0, 0);
        Call("SpecialDeal", m_plugin->SpecialDeal(x), "SpecialDeal(" + std::to_string(x) + ")");
    } else if (c.name == "sleep") {
        Pause(IntArg(c, 0, 0));
    } else if (c.name == "loop") {
        auto start = std::chrono::steady_clock::now();
        long ticks = Ticks(NumberArg(c, 0, 1), false);
        // Reports the time measured, including any overrun of the last tick, not the seconds asked
        // for.
        Summary(SecondsSince(start), ticks, true, true);
    } else if (c.name == "summary") {
        Summary(SecondsSince(m_start), 0, false, false);
    }
    return !mdtools::Interrupted();
}

int Session::HostLoop(double seconds) {
    auto start = std::chrono::steady_clock::now();
    Register(kCallbackData);
    Register(kCallbackMessage);
    Init(true);
    Start(1);
    // The watch encloses only the ticks, not the start or the shutdown. After Ctrl-C, Ticks
    // returns and the stop, the release and the summary still run; the summary comes last so that
    // it can take in what those calls bring.
    m_printer->StartWatch();
    long ticks = Ticks(seconds, false);
    m_printer->StopWatch();
    Stop();
    Release();
    Summary(SecondsSince(start), ticks, true, false);
    return 0;
}

// After HostLoop both flags are false and nothing is left to do. Otherwise the scan is stopped
// before the plug-in is released, the same order as in HostLoop.
void Session::Finish(bool interrupted) {
    if (m_started) Stop();
    if (interrupted && m_initialised) Release();
}

}  // namespace mdhost

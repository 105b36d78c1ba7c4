// One life of the plug-in inside mdhost: the commands of a script, or the host loop that a
// market-data server runs (register, init, start, tick until told to stop, stop, release).
#ifndef MDLINK_TOOLS_MDHOST_SESSION_H
#define MDLINK_TOOLS_MDHOST_SESSION_H

#include <chrono>
#include <map>
#include <string>

#include "host/api/hostapi.h"
#include "plugin.h"
#include "printer.h"
#include "script.h"
#include "tools/common/platform.h"

namespace mdhost {

struct HostSettings {
    int intervalMs = 100;   // sleep between two ticks of the host loop
    int maxCalls = 100000;  // calls of RealCall or TimeCall per tick (and per drain)
    bool hasUdp = false;    // datagrams are sent (for the summary)
};

class Session {
  public:
    // The configuration may be null (then only "init null" can be run); `udp` may be null.
    // Registers itself as the target of the plug-in's callbacks: one session per process.
    Session(Plugin* plugin, IHostConfig* config, Printer* printer, mdtools::UdpSender* udp,
            const HostSettings& settings);
    ~Session();

    // Runs one checked command. False once Ctrl-C was pressed.
    bool Run(const Command& command);
    // The host loop on its own, as a server runs the plug-in: both callbacks, InitHQScan,
    // StartScan with UDP on, ticks for `seconds` (0: until Ctrl-C), StopScan, ReleaseHQScan
    // and the summary. Returns the exit code.
    int HostLoop(double seconds);
    // Ends a scripted run. The scan thread must not outlive the process's unloading of the
    // library, so a running scan is stopped; after Ctrl-C the plug-in is also released.
    void Finish(bool interrupted);

  private:
    int Call(const char* fn, int result, const std::string& human, bool showHuman = true);
    // RealCall (or TimeCall) until it returns 1, at most `max` times; the calls made, and in
    // `results`, when given, how often each result came.
    int Drain(bool real, int max, bool showHuman, std::map<int, int>* results = nullptr);
    // Ticks of the host loop until `seconds` pass (0: until Ctrl-C); the number of ticks.
    long Ticks(double seconds, bool showHuman);
    // The summary event; `brief` gives it one readable line (a loop inside a script).
    void Summary(double seconds, long ticks, bool hasTicks, bool brief);
    void Register(int type);
    void Init(bool withConfig);
    void Start(int udp);
    void Stop();
    void Release();
    // Sleeps, waking early on Ctrl-C.
    static void Pause(int milliseconds);

    Plugin* m_plugin;
    IHostConfig* m_config;
    Printer* m_printer;
    HostSettings m_settings;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_started = false;
    bool m_initialised = false;
};

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_SESSION_H

// Where mdhost's events go: one JSON line each (--json), one readable line each, or a live
// table redrawn once a second (--watch). Every event is also counted for the summary.
#ifndef MDLINK_TOOLS_MDHOST_PRINTER_H
#define MDLINK_TOOLS_MDHOST_PRINTER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "events.h"

namespace mdhost {

enum class OutputMode { kHuman, kJson, kWatch };

class Printer {
  public:
    Printer(OutputMode mode, FILE* out);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    OutputMode Mode() const { return m_mode; }
    // Readable output of changes only: a message is shown when it differs from the last one
    // of its kind, function and code, a log text the first time it comes. Counting and JSON
    // are not affected.
    void SetChangesOnly(bool on) { m_changesOnly = on; }
    // Readable log lines end with the English meaning of their text from docs/messages.md.
    void SetExplain(bool on) { m_explain = on; }

    // Reports one event: written and flushed at once, counted, and kept for the live table.
    // `human` replaces the generated readable line; `showHuman` false keeps the event out
    // of the readable output (the host loop's tick calls would drown everything else).
    // Safe from any thread: the scan thread reports its pushes through here.
    void Emit(const json& event, const std::string& human = std::string(), bool showHuman = true);
    // A remark for a person (not shown with --json or --watch).
    void Note(const std::string& text);

    // {"event":"summary","seconds",…,"calls":{fn:n},"data":{kind:{function:n}},
    //  "logs":{level:n}} over everything reported so far.
    json Summary(double seconds) const;

    // The live table: a thread redraws it once a second until StopWatch.
    void StartWatch();
    void StopWatch();

  private:
    struct Quote {
        std::string last, close, amount, balance, flag;
    };
    std::string HumanLine(const json& event);
    static std::string Gloss(const std::string& text);
    bool IsRepeat(const json& event);
    void Learn(const json& event);
    void WriteLine(const std::string& line);
    void DrawTable();

    OutputMode m_mode;
    FILE* m_out;
    bool m_changesOnly = false;
    bool m_explain = false;
    std::map<std::string, std::string> m_lastShown;  // per kind, function and code
    std::map<std::string, bool> m_logsShown;
    mutable std::mutex m_mutex;
    // Counts for the summary.
    std::map<std::string, long> m_calls;
    std::map<int, std::map<std::string, long>> m_data;
    std::map<int, long> m_logs;
    // What the readable lines and the table show: names from the product messages, the
    // latest quote of each code, the quota, the last log line.
    std::map<std::string, std::string> m_names;
    std::map<std::string, Quote> m_quotes;
    std::map<std::string, std::string> m_quota;
    std::string m_lastLog;
    std::map<int, long> m_window;  // data events per kind since the last redraw
    std::map<int, long> m_rates;   // … per second, as last drawn
    // The live table's thread.
    std::thread m_watch;
    std::condition_variable m_wake;
    bool m_stopWatch = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_PRINTER_H

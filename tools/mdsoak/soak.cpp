#include "soak.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tools/common/child_process.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/platform.h"

namespace mdsoak {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How the soak runs its children: each output line to `onLine` as it comes, nothing kept,
// standard error appended to `errorFile`, no input.
mdtools::ChildProcess::Streams SoakStreams(const mdtools::ChildProcess::LineHandler& onLine,
                                           const std::string& errorFile) {
    mdtools::ChildProcess::Streams streams;
    streams.onLine = onLine;
    streams.errorFile = errorFile;
    streams.input = false;
    return streams;
}

// Runs a program to its end, its output dropped; its exit code or -1.
int RunToEnd(const std::vector<std::string>& argv, const std::string& errorFile, int timeoutMs) {
    mdtools::ChildProcess child;
    std::string error;
    if (!child.Start(argv, SoakStreams([](const std::string&) {}, errorFile), &error)) return -1;
    return child.Wait(timeoutMs);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// What a path should show, or shows, of the three files.
struct MarketView {
    std::map<std::string, Quote> quotes;          // by code (the UDP path carries only `last`)
    std::string quota, quotaStatus;               // the Hong Kong quota row
    std::map<std::string, std::string> controls;  // security status, stream path only
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

double NowNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count());
}

// What mdhost reported (its --json lines), the last value of each row on each path.
class Published {
  public:
    void OnLine(const std::string& line) {
        double receivedNs = NowNs();
        ++m_lines;
        if (StartsWith(line, "{\"event\":\"data\",\"kind\":1,")) {
            ++m_reference;
            return;
        }
        if (line == "{\"event\":\"call\",\"fn\":\"RealCall\",\"result\":1}") {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cycleEnds.push_back(Clock::now());
            return;
        }
        bool data = StartsWith(line, "{\"event\":\"data\",");
        bool log = StartsWith(line, "{\"event\":\"log\",");
        if (!data && !log) return;
        try {
            json event = json::parse(line);
            if (data)
                OnData(event, receivedNs);
            else
                OnLog(event);
        } catch (const std::exception&) {
            ++m_unreadable;
        }
    }

    MarketView Stream() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stream;
    }
    MarketView Udp() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_udp;
    }
    // The quote publications of each path by code, in the order they came.
    std::map<std::string, std::vector<QuoteEvent>> StreamShown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streamShown;
    }
    std::map<std::string, std::vector<QuoteEvent>> UdpShown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_udpShown;
    }
    // From now on the first publication of the remaining quota `text` on a path keeps a copy
    // of what that path shows with it, and when it came.
    void AwaitQuota(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_awaitedQuota = text;
        m_streamMark = PathMark();
        m_udpMark = PathMark();
    }
    // Whether the awaited quota came on a path; if so, what the path showed then and when.
    bool QuotaCame(bool udp, MarketView* view, Clock::time_point* when) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const PathMark& mark = udp ? m_udpMark : m_streamMark;
        if (!mark.came) return false;
        if (view != nullptr) *view = mark.view;
        if (when != nullptr) *when = mark.when;
        return true;
    }
    // The mean time between the ends of two RealCall cycles after `from`, in ms.
    double TickMs(Clock::time_point from) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Clock::time_point> ends;
        for (auto t : m_cycleEnds)
            if (t >= from) ends.push_back(t);
        if (ends.size() < 2) return 0;
        return std::chrono::duration<double, std::milli>(ends.back() - ends.front()).count() /
               static_cast<double>(ends.size() - 1);
    }
    void Fill(SoakReport* report) {
        std::lock_guard<std::mutex> lock(m_mutex);
        report->streamMessages = m_streamMessages;
        report->udpMessages = m_udpMessages;
        report->referenceMessages = m_reference.load();
        report->warnings = m_warnings;
        for (const auto& entry : m_warningTexts)
            report->warningTexts.push_back(std::to_string(entry.second) + " x " + entry.first);
        if (m_unreadable > 0)
            report->warningTexts.push_back(std::to_string(m_unreadable.load()) +
                                           " event lines that did not parse");
    }

  private:
    static std::string Text(const json& row, const char* name) {
        auto found = row.find(name);
        return found != row.end() && found->is_string() ? found->get<std::string>() : "";
    }

    void OnData(const json& event, double receivedNs) {
        int kind = event.value("kind", -1);
        int function = event["function"].is_number() ? event["function"].get<int>() : -1;
        const json& items = event["items"];
        if (!items.is_object()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (kind == 0) {
            ++m_streamMessages;
            auto pack = items.find("8");
            if (pack == items.end() || !pack->is_object()) return;
            const json& rows = (*pack)["rows"];
            if (!rows.is_array() || rows.empty()) return;
            const json& row = rows[0];
            if (function == 112202) {
                Quote& q = m_stream.quotes[Text(row, "stock_code")];
                q.last = Text(row, "last_price");
                q.amount = Text(row, "business_amount");
                q.balance = Text(row, "business_balance");
                m_streamShown[Text(row, "stock_code")].push_back({receivedNs, q});
            } else if (function == 112214) {
                m_stream.quota = Text(row, "surplus_quota");
                m_stream.quotaStatus = Text(row, "hkquota_status");
                Mark(m_stream, &m_streamMark);
            } else if (function == 112230) {
                m_stream.controls[Text(row, "stock_code")] = Text(row, "stkcode_ctrlstr");
            }
        } else if (kind == 2 && function == 620025) {
            ++m_udpMessages;
            auto text = items.find("8");
            if (text == items.end() || !text->is_string()) return;
            std::string record = text->get<std::string>();
            if (record.size() < 7) return;
            std::vector<std::string> body = Split(record.substr(6), ',');
            // "0..." heads a quote record: S, code, last, previous close, close flag.
            if (record[0] == '0' && body.size() >= 3) {
                m_udp.quotes[body[1]].last = body[2];
                QuoteEvent shown;
                shown.ns = receivedNs;
                shown.quote.last = body[2];
                m_udpShown[body[1]].push_back(shown);
            }
            // "8..." the quota record: S, initial, remaining, status, flags, market, date.
            if (record[0] == '8' && body.size() >= 4) {
                m_udp.quota = body[2];
                m_udp.quotaStatus = body[3];
                Mark(m_udp, &m_udpMark);
            }
        }
    }

    struct PathMark {
        bool came = false;
        MarketView view;
        Clock::time_point when;
    };
    // Called with the mutex held, after a quota publication.
    void Mark(const MarketView& view, PathMark* mark) {
        if (mark->came || m_awaitedQuota.empty() || view.quota != m_awaitedQuota) return;
        mark->came = true;
        mark->view = view;
        mark->when = Clock::now();
    }

    void OnLog(const json& event) {
        int level = event.value("level", -1);
        if (level < 4 || level == 31) return;
        std::string text = event.value("text", std::string());
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_warnings;
        if (m_warningTexts.size() < 20 || m_warningTexts.count(text)) ++m_warningTexts[text];
    }

    std::mutex m_mutex;
    std::atomic<long> m_lines{0}, m_reference{0}, m_unreadable{0};
    long m_streamMessages = 0, m_udpMessages = 0, m_warnings = 0;
    std::map<std::string, long> m_warningTexts;
    std::vector<Clock::time_point> m_cycleEnds;
    MarketView m_stream, m_udp;
    std::string m_awaitedQuota;
    PathMark m_streamMark, m_udpMark;
    std::map<std::string, std::vector<QuoteEvent>> m_streamShown, m_udpShown;
};

// The watched values of the quote rows of a quote file, by code.
std::map<std::string, Quote> QuoteRows(const mdtools::DbfTable& hkhq) {
    std::map<std::string, Quote> quotes;
    for (int row = 2; row <= static_cast<int>(hkhq.rows.size()); ++row) {
        if (!StartsWith(hkhq.Value(row, "HQJYLB"), "S")) continue;
        quotes[hkhq.Value(row, "HQZQDM")] = {hkhq.Value(row, "HQAPCJ"), hkhq.Value(row, "HQCJSL"),
                                             hkhq.Value(row, "HQCJJE")};
    }
    return quotes;
}

// The row of the Hong Kong quota in a market file, or 0.
int QuotaRow(const mdtools::DbfTable& scxx) {
    for (int row = 2; row <= static_cast<int>(scxx.rows.size()); ++row) {
        if (StartsWith(scxx.Value(row, "SCJYLB"), "S") &&
            StartsWith(scxx.Value(row, "SCSCDM"), "XHKG") &&
            StartsWith(scxx.Value(row, "SCJYHH"), "1"))
            return row;
    }
    return 0;
}

// The files' content once the writer has stopped: what both paths must show last.
bool ReadFinal(const std::string& dir, MarketView* view, std::string* error) {
    mdtools::DbfTable hkhq, scxx, zqxx;
    if (!mdtools::ReadDbfTable(dir + "/SJSHKHQ.DBF", &hkhq, error) ||
        !mdtools::ReadDbfTable(dir + "/SJSSCXX.DBF", &scxx, error) ||
        !mdtools::ReadDbfTable(dir + "/SJSZQXX.DBF", &zqxx, error))
        return false;
    view->quotes = QuoteRows(hkhq);
    if (int row = QuotaRow(scxx)) {
        view->quota = scxx.Value(row, "SCSYED");
        view->quotaStatus = scxx.Value(row, "SCEDZT");
    }
    for (int row = 2; row <= static_cast<int>(zqxx.rows.size()); ++row) {
        if (!StartsWith(zqxx.Value(row, "ZQJYLB"), "S")) continue;
        view->controls[zqxx.Value(row, "ZQZQDM")] = zqxx.Value(row, "ZQYWKZ").substr(0, 4);
    }
    return true;
}

// The first difference between what a path shows and the files, or "".
std::string Difference(const MarketView& want, const MarketView& got, bool udp,
                       bool withQuota = true) {
    for (const auto& entry : want.quotes) {
        auto found = got.quotes.find(entry.first);
        if (found == got.quotes.end()) return "quote " + entry.first + " never published";
        bool same = udp ? found->second.last == entry.second.last : found->second == entry.second;
        if (!same)
            return "quote " + entry.first + ": last " + found->second.last + " published, " +
                   entry.second.last + " in the file";
    }
    if (withQuota && (got.quota != want.quota || got.quotaStatus != want.quotaStatus))
        return "quota " + got.quota + "/" + got.quotaStatus + " published, " + want.quota + "/" +
               want.quotaStatus + " in the file";
    if (udp) return "";
    for (const auto& entry : want.controls) {
        auto found = got.controls.find(entry.first);
        if (found == got.controls.end() || found->second != entry.second)
            return "control of " + entry.first + " not published as " + entry.second;
    }
    return "";
}

// Resident memory and open files of a process.
ResourceSample SampleProcess(long pid, double second) {
    ResourceSample sample;
    sample.second = second;
    mdtools::SampleProcessResources(pid, &sample.rssKb, &sample.openFiles);
    return sample;
}

// Samples a process once a second on a thread of its own.
class Sampler {
  public:
    Sampler(long pid, Clock::time_point start) {
        m_thread = std::thread([this, pid, start] {
            while (!m_stop.load()) {
                ResourceSample sample = SampleProcess(pid, MsSince(start) / 1000.0);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_samples.push_back(sample);
                }
                for (int i = 0; i < 10 && !m_stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Sampler() { Finish(); }
    std::vector<ResourceSample> Finish() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

  private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<ResourceSample> m_samples;
    std::thread m_thread;
};

// Receives the host's UDP datagrams on a local port and counts them.
class DatagramCounter {
  public:
    bool Open(std::string* error) {
        std::string reason;
        m_socket = mdtools::OpenUdpReceiver(200, &reason);
        if (m_socket == nullptr) {
            *error = "cannot open a UDP port: " + reason;
            return false;
        }
        m_thread = std::thread([this] {
            char buffer[65536];
            while (!m_stop.load())
                if (m_socket->Receive(buffer, sizeof(buffer)) > 0) ++m_count;
        });
        return true;
    }
    ~DatagramCounter() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int Port() const { return m_socket->Port(); }
    long Count() const { return m_count.load(); }

  private:
    std::unique_ptr<mdtools::UdpReceiver> m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_count{0};
    std::thread m_thread;
};

// mdsim run, restarted after every kill with the next seed; counts the updates it reports
// and hands each to the log.
class Writer {
  public:
    Writer(const SoakSettings& settings, const std::string& dir, UpdateLog& log)
        : m_settings(settings), m_dir(dir), m_seed(settings.seed), m_log(log) {}
    bool Start(std::string* error) {
        std::vector<std::string> argv = {m_settings.binDir + "mdsim",
                                         "run",
                                         m_dir,
                                         "--rate",
                                         std::to_string(m_settings.rate),
                                         "--seed",
                                         std::to_string(m_seed++),
                                         "--report-updates"};
        m_startNs = static_cast<long long>(NowNs());
        m_lastReportNs = 0;
        auto countUpdates = [this](const std::string& line) {
            if (m_log.AddLine(line)) {
                long long ns = 0;
                if (sscanf(line.c_str(), "update %lld", &ns) == 1) m_lastReportNs = ns;
                return;
            }
            long second = 0, updates = 0;
            if (sscanf(line.c_str(), "second %ld: %ld quote updates", &second, &updates) == 2)
                m_updates += updates;
        };
        return m_child.Start(argv, SoakStreams(countUpdates, m_dir + "/mdsim.err"), error);
    }
    // Kills it wherever it is.
    void Kill() {
        m_child.Kill();
        m_child.Wait(10000);
    }
    // Lets the update in hand finish.
    int Stop() {
        m_child.Terminate();
        int code = m_child.Wait(10000);
        if (code < 0) {
            m_child.Kill();
            code = m_child.Wait(10000);
        }
        return code;
    }
    bool Running() { return m_child.Running(); }
    long Updates() const { return m_updates.load(); }
    // Once the run has ended: when it may have begun a write it never reported, that is,
    // after its last report (or its start).
    double UnreportedFromNs() const {
        return static_cast<double>(std::max(m_startNs, m_lastReportNs.load()));
    }

  private:
    const SoakSettings& m_settings;
    std::string m_dir;
    uint64_t m_seed;
    UpdateLog& m_log;
    mdtools::ChildProcess m_child;
    std::atomic<long> m_updates{0};
    long long m_startNs = 0;
    std::atomic<long long> m_lastReportNs{0};
};

// Shrinks a file by a few rows and grows it back with the same rows, so that a row number
// keeps its security.
class Resizer {
  public:
    // The quote rows cut off and put back are told to `log`.
    Resizer(const std::string& path, UpdateLog* log) : m_path(path), m_log(log) {}
    bool Toggle(std::mt19937_64& random, bool* grew) {
        mdtools::DbfFile file(m_path);
        if (!file.ok()) return false;
        if (!m_removed.empty()) {
            *grew = true;
            double fromNs = NowNs();
            bool ok = file.AppendRows(m_removed);
            if (ok && m_log != nullptr) {
                double toNs = NowNs();
                for (const auto& entry : m_quotes)
                    m_log->Restore(entry.first, fromNs, toNs, entry.second);
            }
            m_removed.clear();
            return ok;
        }
        *grew = false;
        // Before the rows are read: whatever is written to them from here on may go with
        // them, since the rows put back are the ones read now.
        double cutNs = NowNs();
        mdtools::DbfTable table;
        if (!mdtools::ReadDbfTable(m_path, &table)) return false;
        size_t count = table.rows.size();
        if (count < 3) return true;
        size_t most = std::max<size_t>(1, (count - 1) / 10);
        size_t cut = 1 + static_cast<size_t>(random() % most);
        m_removed.assign(table.rows.end() - static_cast<long>(cut), table.rows.end());
        m_quotes.clear();
        if (m_log != nullptr) {
            std::map<std::string, Quote> quotes = QuoteRows(table);
            for (int row = static_cast<int>(count - cut) + 1; row <= static_cast<int>(count);
                 ++row) {
                auto quote = quotes.find(table.Value(row, "HQZQDM"));
                if (StartsWith(table.Value(row, "HQJYLB"), "S") && quote != quotes.end())
                    m_quotes.push_back(*quote);
            }
        }
        if (!file.Shrink(static_cast<int>(count - cut))) return false;
        if (m_log != nullptr) {
            std::vector<std::string> codes;
            for (const auto& entry : m_quotes) codes.push_back(entry.first);
            m_log->Cut(codes, cutNs);
        }
        return true;
    }

  private:
    std::string m_path;
    UpdateLog* m_log;
    std::vector<mdtools::DbfRow> m_removed;
    std::vector<std::pair<std::string, Quote>> m_quotes;  // the quote rows among them
};

// Writes the first two of the seven columns mdsim moves in an update of a random quote row
// (last price and volume), as a writer killed after them leaves the row.
bool TearRow(const std::string& path, std::mt19937_64& random, UpdateLog& log) {
    mdtools::DbfTable table;
    if (!mdtools::ReadDbfTable(path, &table) || table.rows.size() < 2) return false;
    int row = 2 + static_cast<int>(random() % (table.rows.size() - 1));
    double last = atof(table.Value(row, "HQAPCJ").c_str()) + 0.001;
    long long volume = atoll(table.Value(row, "HQCJSL").c_str()) + 100;
    char lastText[32];
    snprintf(lastText, sizeof(lastText), "%.3f", last);
    mdtools::DbfFile file(path);
    double writtenNs = NowNs();
    bool ok = file.ok() && file.SetValue(row, "HQAPCJ", lastText) &&
              file.SetValue(row, "HQCJSL", std::to_string(volume));
    if (ok && table.Value(row, "HQJYLB").compare(0, 1, "S") == 0)
        log.AddUpdate(table.Value(row, "HQZQDM"),
                      {writtenNs, {lastText, std::to_string(volume), table.Value(row, "HQCJJE")}});
    return ok;
}

// Tells `log` what the quote file holds from `ns` on (nobody writes it now).
bool HoldQuoteFile(const std::string& path, double ns, UpdateLog& log) {
    mdtools::DbfTable table;
    if (!mdtools::ReadDbfTable(path, &table)) return false;
    for (const auto& entry : QuoteRows(table)) log.AddHeld(entry.first, {ns, entry.second});
    return true;
}

// Replaces a file by a complete copy written beside it and renamed over it; for a quote
// file, tells `log` when the copy was read and renamed and what it holds.
bool ReplaceByRename(const std::string& path, UpdateLog* log) {
    mdtools::DbfTable table;
    if (!mdtools::ReadDbfTable(path, &table)) return false;
    double readNs = NowNs();
    if (!mdtools::WriteDbf(path, table.fields, table.rows)) return false;
    if (log != nullptr) log->Replaced(readNs, NowNs(), QuoteRows(table));
    return true;
}

// The remaining quota of the market file moved by `add`, as its row and the new text.
bool NextQuota(const std::string& path, double add, int* row, std::string* text) {
    mdtools::DbfTable scxx;
    if (!mdtools::ReadDbfTable(path, &scxx)) return false;
    *row = QuotaRow(scxx);
    if (*row == 0) return false;
    char value[64];
    snprintf(value, sizeof(value), "%.2f", atof(scxx.Value(*row, "SCSYED").c_str()) + add);
    *text = value;
    return true;
}

double Uniform(std::mt19937_64& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

long Median(std::vector<long> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Progress(const SoakSettings& settings, const std::string& text) {
    if (settings.progress == nullptr) return;
    fprintf(settings.progress, "mdsoak: %s\n", text.c_str());
    fflush(settings.progress);
}

// Seconds from now to the next local midnight.
double SecondsToMidnight() {
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 86400;
    return 86400.0 - (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
}

// mdsim dates its files with the local day it starts on, as the exchange does, and the
// plug-in publishes no file of another day: a run crossing local midnight would find every
// update after it unpublished. Such a run waits for the new day first. The run takes its
// seconds, the wait for the last values (at most 60 s) and the starts and stops around them.
void WaitForADayLongEnough(const SoakSettings& settings) {
    const double needed = settings.seconds + 120;
    const double left = SecondsToMidnight();
    if (left >= needed) return;
    Progress(settings, "waiting " + std::to_string(static_cast<long>(left) + 2) +
                           " s for the new local day: a run crossing midnight would find the "
                           "files of the day before");
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(left * 1000) + 2000));
}

// Judges the run once every figure is in. Every bound counts what the plug-in did (passes,
// updates, files, memory), none how soon the machine let it.
void Judge(SoakReport* r) {
    if (r->hostExit != 0) r->failures.push_back("mdhost ended with " + std::to_string(r->hostExit));
    if (!r->hostStderr.empty()) r->failures.push_back("mdhost wrote to standard error");
    if (r->streamTwoPassesMs >= 0 && !r->streamAtTwoPasses.empty())
        r->failures.push_back(
            "the stream path did not show the last values within two passes after the writer "
            "stopped: " +
            r->streamAtTwoPasses);
    if (r->udpTwoPassesMs >= 0 && !r->udpAtTwoPasses.empty())
        r->failures.push_back(
            "the UDP path did not show the last values within two passes after the writer "
            "stopped: " +
            r->udpAtTwoPasses);
    // Flat: the end of the run holds no more than the first samples after the warm-up, up
    // to allocator noise; a leak of one record per update would be hundreds of megabytes.
    long rssSlackKb = std::max<long>(4096, r->rssBaselineKb / 20);
    if (r->rssEndKb > r->rssBaselineKb + rssSlackKb)
        r->failures.push_back("resident memory grew after the warm-up");
    if (r->filesEndLeast > r->filesEarlyLeast + 2)
        r->failures.push_back("open files grew after the warm-up");
    if (r->samples.size() < 3) r->failures.push_back("too few resource samples");
    if (r->streamLatency.missing > 0)
        r->failures.push_back(std::to_string(r->streamLatency.missing) +
                              " updates were never followed by a stream publication of their row");
    if (r->udpLatency.missing > 0)
        r->failures.push_back(std::to_string(r->udpLatency.missing) +
                              " updates were never followed by a UDP publication of their row");
    if (r->streamLatency.measured == 0 || r->udpLatency.measured == 0)
        r->failures.push_back("no update was seen published on a path");
    r->passed = r->failures.empty();
}

}  // namespace

SoakReport RunSoak(const SoakSettings& settings) {
    SoakReport report;
    WaitForADayLongEnough(settings);
    std::string error;
    std::string dir = settings.dir;
    bool temporary = dir.empty();
    if (temporary) {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/mdsoak-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            report.failures.push_back("cannot make a working folder");
            return report;
        }
        dir = buffer.data();
    }
    auto fail = [&](const std::string& why) {
        report.failures.push_back(why);
        return report;
    };
    std::vector<std::string> init = {settings.binDir + "mdsim",
                                     "init",
                                     dir,
                                     "--securities",
                                     std::to_string(settings.securities),
                                     "--seed",
                                     std::to_string(settings.seed)};
    if (RunToEnd(init, dir + "/mdsim.err", 60000) != 0) return fail("mdsim init failed in " + dir);

    DatagramCounter datagrams;
    if (!datagrams.Open(&error)) return fail(error);
    Published published;
    mdtools::ChildProcess host;
    std::vector<std::string> hostArgs = {settings.binDir + "mdhost",
                                         "--config",
                                         dir + "/host.ini",
                                         "--json",
                                         "--interval",
                                         std::to_string(settings.intervalMs),
                                         "--udp",
                                         "127.0.0.1:" + std::to_string(datagrams.Port())};
    std::string hostErr = dir + "/mdhost.err";
    auto onHostLine = [&](const std::string& line) { published.OnLine(line); };
    if (!host.Start(hostArgs, SoakStreams(onHostLine, hostErr), &error))
        return fail("cannot start mdhost: " + error);

    UpdateLog updates;
    Writer writer(settings, dir, updates);
    if (!writer.Start(&error)) return fail("cannot start mdsim run: " + error);

    auto start = Clock::now();
    Sampler sampler(host.Id(), start);

    std::mt19937_64 random(settings.seed);
    const std::string hkhqPath = dir + "/SJSHKHQ.DBF", scxxPath = dir + "/SJSSCXX.DBF";
    Resizer hkhq(hkhqPath, &updates), zqxx(dir + "/SJSZQXX.DBF", nullptr);
    const char* const kFiles[] = {"/SJSHKHQ.DBF", "/SJSSCXX.DBF", "/SJSZQXX.DBF"};
    double nextKill = Uniform(random, 4, 10), nextResize = Uniform(random, 3, 7);
    double nextRename = Uniform(random, 4, 8);
    double lastEventNs = 0;  // the end of the soak's last change of the quote file
    int renameTurn = 0, lastReport = 0;
    while (MsSince(start) < settings.seconds * 1000.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double now = MsSince(start) / 1000.0;
        if (!host.Running()) return fail("mdhost ended during the run");
        if (!writer.Running()) {
            if (!writer.Start(&error)) return fail("cannot restart mdsim: " + error);
        }
        if (now >= nextKill) {
            writer.Kill();
            ++report.kills;
            // The write mdsim was killed in, if any, is in the file and in no report.
            if (!HoldQuoteFile(hkhqPath, std::max(writer.UnreportedFromNs(), lastEventNs), updates))
                return fail("cannot read " + hkhqPath);
            // mdsim writes an update one column at a time, so a kill often lands inside a
            // row; every other kill makes sure of it: the first columns of an update are
            // written and the rest never comes.
            if (report.kills % 2 == 0) {
                if (!TearRow(hkhqPath, random, updates))
                    return fail("cannot write half a row in " + dir);
                ++report.tornRows;
                lastEventNs = NowNs();
            }
            if (!writer.Start(&error)) return fail("cannot restart mdsim: " + error);
            nextKill = now + Uniform(random, 4, 10);
        }
        if (now >= nextResize) {
            bool grew = false;
            if (!hkhq.Toggle(random, &grew) || !zqxx.Toggle(random, &grew))
                return fail("cannot resize a file in " + dir);
            lastEventNs = NowNs();
            ++(grew ? report.grows : report.shrinks);
            nextResize = now + Uniform(random, 3, 7);
        }
        if (now >= nextRename) {
            bool quotes = renameTurn % 3 == 0;
            if (!ReplaceByRename(dir + kFiles[renameTurn % 3], quotes ? &updates : nullptr))
                return fail(std::string("cannot replace ") + kFiles[renameTurn % 3]);
            if (quotes) lastEventNs = NowNs();
            ++renameTurn;
            ++report.renames;
            nextRename = now + Uniform(random, 4, 8);
        }
        if (static_cast<int>(now) / 10 > lastReport) {
            lastReport = static_cast<int>(now) / 10;
            Progress(settings, std::to_string(lastReport * 10) +
                                   " s: " + std::to_string(writer.Updates()) + " updates, " +
                                   std::to_string(report.kills) + " kills");
        }
    }

    // The writer stops; from now on the files stand still but for the two changes of the
    // remaining quota that count the passes of each path.
    writer.Stop();
    auto stopped = Clock::now();
    report.seconds = MsSince(start) / 1000.0;
    report.updates = writer.Updates();
    MarketView final;
    if (!ReadFinal(dir, &final, &error)) return fail("cannot read the final files: " + error);
    auto changeQuota = [&](double add) {
        int row = 0;
        std::string text;
        if (!NextQuota(scxxPath, add, &row, &text)) return false;
        published.AwaitQuota(text);
        mdtools::DbfFile file(scxxPath);
        return file.ok() && file.SetValue(row, "SCSYED", text);
    };
    if (!changeQuota(1)) return fail("cannot change the quota row of " + scxxPath);
    // Generous: on a machine that lets the plug-in run at all, two passes take seconds.
    const double kPassesWaitMs = 60000;
    int change = 1;
    bool bothCame = false;
    while (MsSince(stopped) < kPassesWaitMs) {
        if (report.streamSettleMs < 0 &&
            Difference(final, published.Stream(), false, false).empty())
            report.streamSettleMs = MsSince(stopped);
        if (report.udpSettleMs < 0 && Difference(final, published.Udp(), true, false).empty())
            report.udpSettleMs = MsSince(stopped);
        bothCame = published.QuotaCame(false, nullptr, nullptr) &&
                   published.QuotaCame(true, nullptr, nullptr);
        if (bothCame && change == 2) break;
        if (bothCame) {
            change = 2;
            if (!changeQuota(2)) return fail("cannot change the quota row of " + scxxPath);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (bothCame && change == 2) {
        if (!ReadFinal(dir, &final, &error)) return fail("cannot read the final files: " + error);
        MarketView shown;
        Clock::time_point when;
        published.QuotaCame(false, &shown, &when);
        report.streamTwoPassesMs =
            std::chrono::duration<double, std::milli>(when - stopped).count();
        report.streamAtTwoPasses = Difference(final, shown, false);
        published.QuotaCame(true, &shown, &when);
        report.udpTwoPassesMs = std::chrono::duration<double, std::milli>(when - stopped).count();
        report.udpAtTwoPasses = Difference(final, shown, true);
    } else {
        for (bool udp : {false, true}) {
            if (published.QuotaCame(udp, nullptr, nullptr)) continue;
            report.failures.push_back(std::string("the ") + (udp ? "UDP" : "stream") +
                                      " path did not publish the remaining quota changed after "
                                      "the writer stopped (change " +
                                      std::to_string(change) + ") within 60 s");
        }
    }
    // Shown at two passes and not seen by the polls (5 ms apart): shown by then.
    if (report.streamSettleMs < 0 && report.streamTwoPassesMs >= 0 &&
        report.streamAtTwoPasses.empty())
        report.streamSettleMs = report.streamTwoPassesMs;
    if (report.udpSettleMs < 0 && report.udpTwoPassesMs >= 0 && report.udpAtTwoPasses.empty())
        report.udpSettleMs = report.udpTwoPassesMs;

    report.samples = sampler.Finish();
    host.Interrupt();
    report.hostExit = host.Wait(60000);
    report.hostStderr = ReadText(hostErr);
    report.udpDatagrams = datagrams.Count();
    published.Fill(&report);

    // Two scan periods: the host's tick as measured (its interval and one pass over every
    // source) for the stream path, the scan thread's 50 ms for the UDP path; both get
    // kDeliveryMs more for a pass of the scan thread and the way through mdhost's output.
    const double kDeliveryMs = 100;
    report.tickMs = published.TickMs(start);
    report.streamSettleTargetMs =
        2 * std::max(report.tickMs, static_cast<double>(settings.intervalMs)) + kDeliveryMs;
    report.udpSettleTargetMs = 2 * 50 + kDeliveryMs;
    WriteHistory written = updates.History();
    report.streamLatency = MeasureLatency(written, published.StreamShown(), false);
    report.udpLatency = MeasureLatency(written, published.UdpShown(), true);
    report.streamLatencyTargetMs =
        std::max(report.tickMs, static_cast<double>(settings.intervalMs)) + 10;

    report.warmupSeconds = std::max(10.0, settings.seconds / 4);
    std::vector<long> early, late;
    auto least = [](int* kept, int files) {
        if (files > 0 && (*kept == 0 || files < *kept)) *kept = files;
    };
    for (const ResourceSample& s : report.samples) {
        if (s.second <= report.warmupSeconds) {
            report.filesWarmupMax = std::max(report.filesWarmupMax, s.openFiles);
            continue;
        }
        report.filesAfterMax = std::max(report.filesAfterMax, s.openFiles);
        if (s.second <= report.warmupSeconds + 10) {
            early.push_back(s.rssKb);
            least(&report.filesEarlyLeast, s.openFiles);
        }
        if (s.second >= report.seconds - 10) {
            late.push_back(s.rssKb);
            least(&report.filesEndLeast, s.openFiles);
        }
    }
    report.rssBaselineKb = Median(early);
    report.rssEndKb = Median(late);
    Judge(&report);
    if (temporary && !settings.keep && report.passed) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    } else {
        Progress(settings, "the files are in " + dir);
    }
    return report;
}

void PrintReport(const SoakReport& r, FILE* out) {
    fprintf(out, "mdsoak: %s after %.1f s\n", r.passed ? "PASSED" : "FAILED", r.seconds);
    fprintf(out,
            "  writer: %ld row updates counted (%.0f a second), %d kills (%d leaving half a row "
            "written), %d shrinks, %d grows, %d renames\n",
            r.updates, r.seconds > 0 ? r.updates / r.seconds : 0.0, r.kills, r.tornRows, r.shrinks,
            r.grows, r.renames);
    fprintf(out,
            "  host: %ld stream, %ld UDP (%ld datagrams), %ld reference messages; "
            "tick %.1f ms\n",
            r.streamMessages, r.udpMessages, r.udpDatagrams, r.referenceMessages, r.tickMs);
    fprintf(out,
            "  after the writer stopped, two passes took: stream %.1f ms, UDP %.1f ms; the last "
            "values %s\n",
            r.streamTwoPassesMs, r.udpTwoPassesMs,
            r.streamTwoPassesMs >= 0 && r.udpTwoPassesMs >= 0 && r.streamAtTwoPasses.empty() &&
                    r.udpAtTwoPasses.empty()
                ? "were shown by then on both paths"
                : "were NOT shown by then on both paths");
    fprintf(out,
            "  the last values were shown after: stream %.1f ms (target %.1f, %s), UDP %.1f ms "
            "(target %.1f, %s)\n",
            r.streamSettleMs, r.streamSettleTargetMs,
            r.streamSettleMs >= 0 && r.streamSettleMs <= r.streamSettleTargetMs ? "met" : "not met",
            r.udpSettleMs, r.udpSettleTargetMs,
            r.udpSettleMs >= 0 && r.udpSettleMs <= r.udpSettleTargetMs ? "met" : "not met");
    fprintf(out,
            "  after a %.0f s warm-up: resident %ld kB -> %ld kB; open files at least %d -> %d "
            "(at most %d, warm-up %d)\n",
            r.warmupSeconds, r.rssBaselineKb, r.rssEndKb, r.filesEarlyLeast, r.filesEndLeast,
            r.filesAfterMax, r.filesWarmupMax);
    fprintf(out,
            "  latency from an update's write to its publication (ms; targets on a quiet "
            "machine, reported, not asserted):\n");
    fprintf(out,
            "    | path | updates | p50 | p99 | max | p99 target | superseded | hidden | "
            "missing |\n");
    fprintf(out, "    |---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const struct {
        const char* name;
        const LatencyFigures& figures;
        double target;
    } paths[] = {{"stream", r.streamLatency, r.streamLatencyTargetMs},
                 {"UDP", r.udpLatency, r.udpLatencyTargetMs}};
    for (const auto& path : paths)
        fprintf(out, "    | %s | %ld | %.1f | %.1f | %.1f | %.1f (%s) | %ld | %ld | %ld |\n",
                path.name, path.figures.measured, path.figures.p50Ms, path.figures.p99Ms,
                path.figures.maxMs, path.target,
                path.figures.p99Ms <= path.target ? "met" : "not met", path.figures.superseded,
                path.figures.hidden, path.figures.missing);
    fprintf(out, "  messages at level 4 and above: %ld\n", r.warnings);
    for (const std::string& text : r.warningTexts) fprintf(out, "    %s\n", text.c_str());
    if (!r.hostStderr.empty()) fprintf(out, "  mdhost standard error:\n%s\n", r.hostStderr.c_str());
    for (const std::string& failure : r.failures) fprintf(out, "  FAILED: %s\n", failure.c_str());
}

}  // namespace mdsoak

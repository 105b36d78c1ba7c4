/*
 * Replays a recording against the plug-in and writes what comes back as a run, one JSON line at a
 * time. Run applies the first step to a folder, starts the plug-in's scan and waits until its
 * thread stands still; RunStep then lets that thread make its passes, makes the host's own calls
 * and sends the queries. The callbacks put events into g_collector under its mutex, and
 * WriteEvents takes them from there, names their source and writes them. The files of the next
 * step are put in place only while the scan thread waits.
 */
#include "replay.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "host/corert/krt.h"
#include "plugin.h"
#include "run_format.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/ini_config.h"
#include "tools/common/mdrec.h"
#include "tools/common/platform.h"

namespace mdhost {

namespace {

const int kExitDone = 0;
const int kExitFailure = 1;
// Also returned for a faulty script line and for a recording that cannot be opened or holds no
// step.
const int kExitUsage = 2;

// ---- What the plug-in hands the host, tagged with the step -------------------------------

struct Collector {
    // The callbacks can run on the plug-in's scan thread while the replay's own thread takes the
    // events out.
    std::mutex mutex;
    Normaliser norm;
    // Stamped on events as they arrive, so SetStep has to come before the calls whose output
    // belongs to a step.
    long step = 0;
    long long ms = 0;
    std::vector<json> events;  // since the last Take
};
// A global, because the callbacks are plain functions and get no pointer to the replay.
Collector g_collector;

int MDCALL OnReplayData(const char* data, int length, int, int, int kind) {
    // Decoding needs nothing shared, so it is done before the lock is taken.
    json decoded = DataEvent(kind, data, length);
    std::lock_guard<std::mutex> lock(g_collector.mutex);
    // Nested values become flat names, such as the "8.stock_code" that SourceOf looks up.
    json fields = json::object();
    if (decoded["items"].is_object()) {
        for (auto it = decoded["items"].begin(); it != decoded["items"].end(); ++it)
            Flatten(it.key(), it.value(), g_collector.norm, &fields);
    } else {
        // A message that cannot be decoded still leaves an event, with its error and length as the
        // fields.
        fields["error"] = decoded.value("error", "");
        fields["length"] = length;
    }
    // Entries of a braced list are evaluated left to right, so RecordKey reads the fields before
    // the last entry moves them away. The source stays empty because the row index belongs to the
    // replay's own thread; WriteEvents fills it in.
    json event = {{"step", g_collector.step},
                  {"ms", g_collector.ms},
                  {"ch", ChannelOf(kind)},
                  {"fn", decoded["function"].is_number() ? decoded["function"].get<int>() : 0},
                  {"key", RecordKey(fields)},
                  {"src", ""},
                  {"f", std::move(fields)}};
    g_collector.events.push_back(std::move(event));
    return 0;
}

int MDCALL OnReplayMessage(const char* text, int level, int) {
    std::string utf8 = mdtools::GbkToUtf8(text != nullptr ? std::string(text) : std::string());
    // A text dropped here appears neither in the run nor in its event count.
    if (IsWallClockText(utf8)) return 0;
    std::lock_guard<std::mutex> lock(g_collector.mutex);
    // A log event has no "f", so WriteEvent writes it in full even when it repeats.
    g_collector.events.push_back({{"step", g_collector.step},
                                  {"ms", g_collector.ms},
                                  {"ch", "log"},
                                  {"level", level},
                                  {"text", g_collector.norm.Text(utf8)}});
    return 0;
}

std::vector<json> TakeEvents() {
    std::lock_guard<std::mutex> lock(g_collector.mutex);
    std::vector<json> events;
    // The swap empties the collector, so an event is handed out once, and the lock is held just
    // for an exchange of pointers.
    events.swap(g_collector.events);
    return events;
}

// Both values change under one lock, so an event cannot carry the new step with the old time.
void SetStep(long step, long long ms) {
    std::lock_guard<std::mutex> lock(g_collector.mutex);
    g_collector.step = step;
    g_collector.ms = ms;
}

// ---- Where a publication comes from -----------------------------------------------------

// The rows of the real-time files by code, read again after a step changed the file.
class RowIndex {
  public:
    void Refresh(const std::string& key, const std::string& path, const char* codeColumn) {
        std::map<std::string, int>& rows = m_rows[key];
        rows.clear();
        mdtools::DbfTable table;
        if (!mdtools::ReadDbfTable(path, &table)) return;
        // Rows are counted from 1 and the index begins at row 2. emplace keeps the first entry, so
        // of two rows with the same code the earlier one is named as the source.
        for (int row = 2; row <= static_cast<int>(table.rows.size()); ++row)
            rows.emplace(table.Value(row, codeColumn), row);
        m_codes[key].clear();
        // The list begins with row 2, so row 7 is found at position 5; CodeAt does this
        // subtraction.
        for (int row = 2; row <= static_cast<int>(table.rows.size()); ++row)
            m_codes[key].push_back(table.Value(row, codeColumn));
    }
    // Gives text such as "SJSHKHQ row 5", or the bare key when the file or the code is not in the
    // index.
    std::string Source(const std::string& key, const std::string& code) const {
        auto file = m_rows.find(key);
        if (file == m_rows.end()) return key;
        auto row = file->second.find(code);
        if (row == file->second.end()) return key;
        return key + " row " + std::to_string(row->second);
    }
    // The code in a row (1-based), "" when there is none.
    std::string CodeAt(const std::string& key, int row) const {
        auto codes = m_codes.find(key);
        // The lower bound keeps row - 2 from going negative; the upper one covers a row beyond the
        // last one read.
        if (codes == m_codes.end() || row < 2 || row - 2 >= static_cast<int>(codes->second.size()))
            return std::string();
        return codes->second[static_cast<size_t>(row - 2)];
    }
    // Counts from row 2 on, so valid rows run from 2 to this count plus 1.
    size_t RowCount(const std::string& key) const {
        auto codes = m_codes.find(key);
        return codes == m_codes.end() ? 0 : codes->second.size();
    }

  private:
    std::map<std::string, std::map<std::string, int>> m_rows;
    std::map<std::string, std::vector<std::string>> m_codes;
};

// The channel has to be looked at first, because the same function can have different sources:
// 112211 comes from SJSHKHQ on the stream and from reff04 as ref.
std::string SourceOf(const json& event, const RowIndex& index) {
    std::string ch = event.value("ch", "");
    int fn = event.value("fn", 0);
    const json& f = event["f"];
    std::string code;
    if (f.contains("8.stock_code") && f["8.stock_code"].is_string())
        code = f["8.stock_code"].get<std::string>();
    else if (f.contains("54.stock_code") && f["54.stock_code"].is_string())
        code = f["54.stock_code"].get<std::string>();
    // True for an empty code as well as for one made of blanks; on the udp channel this marks a
    // message that belongs to no single row.
    bool blank = code.find_first_not_of(' ') == std::string::npos;
    if (ch == "stream") {
        if (fn == 112202 || fn == 112211) return index.Source("SJSHKHQ", code);
        if (fn == 112230) return index.Source("SJSZQXX", code);
        if (fn == 112214) return "SJSSCXX";
    } else if (ch == "udp") {
        return blank ? std::string("SJSSCXX") : index.Source("SJSHKHQ", code);
    } else if (ch == "ref") {
        switch (fn) {
            case 112211:
                return "reff04 " + code;
            case 112212:
                return "zxjc";
            case 112213:
                return "rate";
            case 112214:
                return "imcparams";
            case 112230:
                return "securityswitch " + code;
            default:
                break;
        }
    }
    // A pair of channel and function not listed above gets an empty source.
    return std::string();
}

// For these kinds RunStep queries every code in the file instead of the rows the step lists.
bool WholeFile(mdrec::ChangeKind kind) {
    return kind == mdrec::ChangeKind::kInitial || kind == mdrec::ChangeKind::kCreated ||
           kind == mdrec::ChangeKind::kReplaced;
}

// Cuts at either kind of slash, so the run's first line does not depend on the folders used:
// "a/b.dll" and "c\b.dll" both give "b.dll".
std::string Basename(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadText(const std::string& path, std::string* text) {
    // Binary mode keeps the bytes as they are; a carriage return at a line's end disappears later,
    // when Words splits at white space.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

bool ParseWhole(const std::string& text, long min, long max, long* out) {
    // strtol would accept leading blanks and a plus sign, so other characters are refused first. A
    // misplaced minus passes this test, but strtol stops at it: "1-2" leaves "-2" unread and fails
    // below.
    if (text.empty() || text.find_first_not_of("0123456789-") != std::string::npos) return false;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// ---- One replay ---------------------------------------------------------------------------

class Replay {
  public:
    Replay(const ReplayOptions& options, FILE* err) : m_o(options), m_err(err) {}

    int Run();

  private:
    // Returns the code it is given, so a caller can report and leave in one statement.
    int Fail(int code, const std::string& message) {
        fprintf(m_err, "mdhost: %s\n", message.c_str());
        return code;
    }
    bool RunStep(const mdrec::StepInfo& info, std::string* error);
    void Drain(bool real);
    void Query(int function, const std::string& code, int version);
    void Write(const json& line) {
        std::string text = RunLine(line);
        m_out << text << '\n';
        ++m_lines;
    }
    // An event whose fields are those of the last event of its channel, function and record
    // is written with "again" in place of them: the reference files are published whole on
    // every tick.
    void WriteEvent(json event) {
        // Log events have no fields and are written whole.
        if (event.contains("f")) {
            // A reply to function 389 for code 00700 in version 33 has the record "reply|389|00700
            // v33", so versions are compared separately.
            std::string record = event.value("ch", "") + "|" +
                                 std::to_string(event.value("fn", 0)) + "|" +
                                 event.value("key", "");
            auto last = m_lastFields.find(record);
            if (last != m_lastFields.end() && last->second == event["f"]) {
                event.erase("f");
                event["again"] = true;
            } else {
                // Remembered just when it differs; after "again" the stored fields are equal
                // anyway.
                m_lastFields[record] = event["f"];
            }
        }
        Write(event);
    }
    void WriteEvents(std::vector<json> events, bool scan);

    // Held by reference, so the options must outlive this object.
    const ReplayOptions& m_o;
    FILE* m_err;
    std::vector<ReplayQuery> m_queries;
    bool m_autoQueries = true;
    mdrec::Player m_player;
    Plugin m_plugin;
    RowIndex m_index;
    std::ofstream m_out;
    long m_lines = 0;
    long m_events = 0;
    std::map<std::string, json> m_lastFields;  // by channel, function and record
};

void Replay::WriteEvents(std::vector<json> events, bool scan) {
    // The scan thread's pushes of a step are a multiset: kept in a stable order of their
    // own, its texts after them in the order they came.
    if (scan) {
        std::vector<std::pair<std::string, json>> pushes;
        std::vector<json> rest;
        for (json& e : events) {
            // The source is set before the line text is made, since that text is the sorting key.
            e["src"] = SourceOf(e, m_index);
            if (e.value("ch", "") == "log")
                rest.push_back(std::move(e));
            else
                pushes.emplace_back(RunLine(e), std::move(e));
        }
        std::stable_sort(pushes.begin(), pushes.end(),
                         [](const std::pair<std::string, json>& a,
                            const std::pair<std::string, json>& b) { return a.first < b.first; });
        // WriteEvent compares with the previous event of a record, so the sorted order also
        // decides which of several pushes in one step is marked "again".
        for (auto& p : pushes) WriteEvent(std::move(p.second));
        for (json& e : rest) WriteEvent(std::move(e));
        // Moving the elements out does not shorten the vector, so its size is still the number of
        // events.
        m_events += static_cast<long>(events.size());
        return;
    }
    for (json& e : events) {
        // A log has no source, and Query has already given a reply its own.
        if (e.value("ch", "") != "log" && e.value("ch", "") != "reply")
            e["src"] = SourceOf(e, m_index);
        WriteEvent(std::move(e));
    }
    m_events += static_cast<long>(events.size());
}

void Replay::Drain(bool real) {
    // Calls go on until the plug-in returns 1; the limit keeps one that never does from holding up
    // the replay.
    for (int calls = 0; calls < m_o.maxCalls; ++calls) {
        int result = real ? m_plugin.RealCall() : m_plugin.TimeCall(0);
        if (result == 1) return;
    }
}

void Replay::Query(int function, const std::string& code, int version) {
    // Carries the function in; what the call leaves in it is passed on to ReplyEvent.
    int inout = function;
    const char* reply = m_plugin.DemandStock(0, code.c_str(), &inout, version);
    json fields = json::object();
    json decoded = ReplyEvent(function, version, reply, inout);
    Flatten("reply", decoded["reply"], g_collector.norm, &fields);
    std::string key = code + " v" + std::to_string(version);
    std::string src = function == 392 ? std::string("SJSSCXX") : m_index.Source("SJSHKHQ", code);
    // Taken after DemandStock has returned: a callback made during that call locks the same mutex,
    // and a second lock on one thread would hang.
    std::lock_guard<std::mutex> lock(g_collector.mutex);
    g_collector.events.push_back({{"step", g_collector.step},
                                  {"ms", g_collector.ms},
                                  {"ch", "reply"},
                                  {"fn", function},
                                  {"key", key},
                                  {"src", src},
                                  {"f", std::move(fields)}});
}

bool Replay::RunStep(const mdrec::StepInfo& info, std::string* error) {
    // Must come before the passes, so that what the scan pushes carries this step's number.
    SetStep(static_cast<long>(info.index), info.msOfDay);
    json files = json::array();
    long rows = 0;
    bool hkhqRowsChanged = false, scxxChanged = false;
    std::vector<int> hkhqRows;
    bool hkhqWhole = false;
    for (const mdrec::FileStepInfo& file : info.files) {
        // Describes one file in words: a changed header and three rows add " header 3 rows" after
        // the key and the kind.
        std::string text = file.key + " " + mdrec::ChangeKindName(file.kind);
        if (file.header) text += " header";
        if (!file.rows.empty()) text += " " + std::to_string(file.rows.size()) + " rows";
        files.push_back(text);
        rows += static_cast<long>(file.rows.size());
        // Read again before the step's events are written, because SourceOf turns their codes into
        // row numbers. These are the two files it looks rows up in.
        if (file.key == "SJSHKHQ" || file.key == "SJSZQXX")
            m_index.Refresh(file.key, file.path, file.key == "SJSHKHQ" ? "HQZQDM" : "ZQZQDM");
        // A removed file leads to no queries.
        if (file.key == "SJSHKHQ" && file.kind != mdrec::ChangeKind::kRemoved) {
            hkhqRowsChanged = true;
            if (WholeFile(file.kind)) hkhqWhole = true;
            for (int32_t row : file.rows) hkhqRows.push_back(row);
        }
        if (file.key == "SJSSCXX") scxxChanged = true;
    }
    // The step's own line goes out before its events, so a reader of the run knows which files
    // caused them.
    Write({{"step", info.index},
           {"ms", info.msOfDay},
           {"clock", info.clock},
           {"files", files},
           {"rows", rows}});
    // Earlier events (init, the start of the scan) belong to this step.
    WriteEvents(TakeEvents(), false);

    // The scan thread waits in the host's library between passes; each grant is one pass.
    long long entered = KRT::WaitsEntered();
    // Counted while the scan thread is already waiting. From a count of 5, the first pass is over
    // when the count reaches 6, the second when it reaches 7.
    for (int pass = 1; pass <= m_o.passes; ++pass) {
        KRT::GrantWake();
        // Each pass is awaited before the next grant, so the passes stay separate. A timeout ends
        // the whole replay, not just this step.
        if (!KRT::AwaitWaitsEntered(entered + pass, m_o.passTimeoutMs)) {
            *error = "the scan thread did not finish pass " + std::to_string(pass) + " of step " +
                     std::to_string(info.index) + " within " +
                     std::to_string(m_o.passTimeoutMs / 1000) + " s";
            return false;
        }
    }
    // The scan thread is waiting again, so its pushes of these passes are complete and can be
    // sorted.
    WriteEvents(TakeEvents(), true);

    // What these calls and the queries produce stays in the collector until the last WriteEvents
    // below, in the order it came.
    Drain(true);
    Drain(false);

    if (m_autoQueries) {
        std::vector<std::string> codes;
        if (hkhqWhole) {
            // Position 0 is row 2, hence the shift by 2.
            for (size_t i = 0; i < m_index.RowCount("SJSHKHQ"); ++i)
                codes.push_back(m_index.CodeAt("SJSHKHQ", static_cast<int>(i) + 2));
        } else {
            for (int row : hkhqRows) {
                // A row outside the index gives "" and is left out.
                std::string code = m_index.CodeAt("SJSHKHQ", row);
                if (!code.empty()) codes.push_back(code);
            }
        }
        // std::unique removes only neighbours, so sorting must come first. Each code is then
        // queried once, in an order that does not depend on the rows.
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        if (hkhqRowsChanged)
            for (const std::string& code : codes) Query(389, code, 33);
        if (scxxChanged) Query(392, "", 33);
    }
    for (ReplayQuery& q : m_queries) {
        bool due = q.when == ReplayQuery::When::kEvery ||
                   (q.when == ReplayQuery::When::kStep && q.step == static_cast<long>(info.index));
        // Due at the first step at or after the time, since a step may not fall exactly on it. "at
        // 09:30" is 34200000 ms, so a step at 34201500 triggers it; -1 then keeps it from running
        // again.
        if (q.when == ReplayQuery::When::kAt && q.msOfDay >= 0 && info.msOfDay >= q.msOfDay) {
            due = true;
            q.msOfDay = -1;  // once
        }
        if (due) Query(q.function, q.code, q.version);
    }
    // Written without sorting: these events come from calls made one after the other here.
    WriteEvents(TakeEvents(), false);
    // A build that ends the process later leaves a run of its whole steps.
    m_out.flush();
    return true;
}

int Replay::Run() {
    // The script and the pass count are checked before a folder is made or the recording opened,
    // so a wrong command leaves nothing behind.
    if (!m_o.script.empty()) {
        std::string text, error;
        if (!ReadText(m_o.script, &text)) return Fail(kExitFailure, "cannot read " + m_o.script);
        bool autoOff = false;
        if (!ParseReplayScript(text, &m_queries, &autoOff, &error))
            return Fail(kExitUsage, m_o.script + ": " + error);
        m_autoQueries = !autoOff;
    }
    if (m_o.passes < 1) return Fail(kExitUsage, "--passes wants at least 1");

    std::string dir = m_o.dir, tempDir;
    if (dir.empty()) {
        tempDir = mdtools::MakeTempDir();
        if (tempDir.empty()) return Fail(kExitFailure, "cannot make a temporary folder");
        dir = tempDir;
    }
    // Removes the folder on each way out of Run. It gets tempDir, which is empty when the caller
    // named a folder, so the caller's files stay.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            if (!dir.empty()) mdtools::RemoveTree(dir);
        }
    } cleanup{tempDir};

    mdrec::PlayOptions play;
    play.dir = dir;
    play.speed = 0;
    play.asToday = true;
    std::string error;
    if (!m_player.Open(m_o.recording, play, &error)) return Fail(kExitUsage, error);
    const mdrec::Session& session = m_player.GetSession();
    mdrec::StepInfo first;
    // Applied before the plug-in starts, so the first files are in place for its first scan. False
    // without an error means the recording has ended, here before its first step.
    if (!m_player.ApplyNextStep(&first)) {
        if (!m_player.Error().empty()) return Fail(kExitFailure, m_player.Error());
        return Fail(kExitUsage, m_o.recording + " holds no step (not even the initial files)");
    }
    if (!m_player.WriteHostIni(&error)) return Fail(kExitFailure, error);
    // The plug-in receives a pointer to this object, so it is declared at the level of the whole
    // run and outlives ReleaseHQScan.
    mdtools::IniConfig config;
    mdtools::IniFault fault;
    std::string ini = dir + "/host.ini";
    if (!config.LoadFile(ini, &fault)) return Fail(kExitFailure, "cannot read " + ini);

    std::string library = PluginPath(m_o.plugin);
    if (!m_plugin.Load(library, &error)) return Fail(kExitFailure, error);

    // An older run under this name is overwritten, but not before the recording, the settings and
    // the plug-in have been accepted.
    m_out.open(m_o.out, std::ios::binary | std::ios::trunc);
    if (!m_out) return Fail(kExitFailure, "cannot write " + m_o.out);
    {
        std::lock_guard<std::mutex> lock(g_collector.mutex);
        // The normaliser and the step are set before the callbacks are registered, because events
        // may arrive from then on.
        g_collector.norm.dir = dir;
        g_collector.norm.today = m_player.PlayedDate();
        g_collector.norm.recordedDate = session.date;
        g_collector.step = static_cast<long>(first.index);
        g_collector.ms = first.msOfDay;
    }
    Write({{"run", "mdhost replay"},
           {"format", kRunFormat},
           {"recording", Basename(m_o.recording)},
           {"date", session.date},
           {"plugin", Basename(library)},
           {"passes", m_o.passes}});

    // Switched on and counted before StartScan, so that the scan thread's very first wait is
    // already held and seen.
    KRT::StepWaits(true);
    long long before = KRT::WaitsEntered();
    // Registered before InitHQScan, so texts it produces are collected and written with the first
    // step.
    m_plugin.CallbackRegister(kCallbackData, reinterpret_cast<void*>(&OnReplayData));
    m_plugin.CallbackRegister(kCallbackMessage, reinterpret_cast<void*>(&OnReplayMessage));
    m_plugin.InitHQScan("", 0, 0, &config);
    m_plugin.StartScan(0, 1, 0, 0);
    // Waits for the scan thread to come to rest, which RunStep relies on. On failure the loop is
    // skipped, but the plug-in is still stopped and released.
    bool ok = KRT::AwaitWaitsEntered(before + 1, m_o.passTimeoutMs);
    if (!ok)
        error =
            "the plug-in's scan thread never waited in the host's thread library "
            "(KRT::CThread::WaitSignal), so its passes cannot be stepped";
    mdrec::StepInfo info = first;
    long steps = 0;
    long lastStep = static_cast<long>(first.index);
    long long lastMs = first.msOfDay;
    while (ok) {
        // The step in info has already been applied to the folder; the next one is applied after
        // this step's passes are over.
        ok = RunStep(info, &error);
        if (!ok) break;
        ++steps;
        lastStep = static_cast<long>(info.index);
        lastMs = info.msOfDay;
        // Checked between steps, so an interrupted run still ends with a whole step.
        if (mdtools::Interrupted()) break;
        // False with an empty error is the normal end of the recording.
        if (!m_player.ApplyNextStep(&info)) {
            if (!m_player.Error().empty()) {
                error = m_player.Error();
                ok = false;
            }
            break;
        }
    }
    // Stopping and releasing: their texts are the last step's.
    SetStep(lastStep + 1, lastMs);
    m_plugin.StopScan();
    m_plugin.ReleaseHQScan();
    KRT::StepWaits(false);
    // A failed or interrupted run gets no "end" line, so a reader can tell it from a complete one.
    if (ok && !mdtools::Interrupted()) {
        Write({{"step", lastStep + 1},
               {"ms", lastMs},
               {"clock", ClockText(lastMs)},
               {"files", json::array({"stop and release"})},
               {"rows", 0}});
        WriteEvents(TakeEvents(), false);
        // Made after the stop events have been written, so the event total includes them; the step
        // total leaves the stop entry out.
        json end = {{"end", true}, {"steps", steps}, {"events", m_events}};
        if (m_player.Cut()) end["cut"] = m_player.CutReason();
        Write(end);
    }
    m_out.close();
    // Stream errors persist, so this one test after closing also catches a write that failed
    // earlier in the run.
    if (!m_out) return Fail(kExitFailure, "cannot write " + m_o.out);
    if (!ok) return Fail(kExitFailure, error);
    if (m_player.Cut())
        fprintf(m_err, "mdhost: the recording is cut (%s); replayed up to its last whole step\n",
                m_player.CutReason().c_str());
    // An interrupted replay counts as failed, while a cut recording replayed to its last whole
    // step counts as done.
    return mdtools::Interrupted() ? kExitFailure : kExitDone;
}

}  // namespace

bool ParseReplayScript(const std::string& text, std::vector<ReplayQuery>* queries, bool* autoOff,
                       std::string* error) {
    std::istringstream in(text);
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the script.
        ++number;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        // Returns false, so a check can fill in the error and leave in one statement. Queries from
        // earlier lines stay in the list.
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (w.size() == 2 && w[0] == "auto" && w[1] == "off") {
            *autoOff = true;
            continue;
        }
        // Words left out at the end of a line keep the defaults of ReplayQuery.
        ReplayQuery q;
        // The position of the word "query", which depends on how many words the timing takes.
        size_t at = 0;
        if (w[0] == "every") {
            q.when = ReplayQuery::When::kEvery;
            at = 1;
        } else if (w[0] == "step" && w.size() > 1) {
            q.when = ReplayQuery::When::kStep;
            if (!ParseWhole(w[1], 0, 2000000000, &q.step)) return fail("step N wants a number");
            at = 2;
        } else if (w[0] == "at" && w.size() > 1) {
            q.when = ReplayQuery::When::kAt;
            int32_t ms = 0;
            if (!mdrec::ParseClock(w[1], &ms)) return fail("at wants HH:MM or HH:MM:SS");
            q.msOfDay = ms;
            at = 2;
        } else {
            return fail("a line starts with every, step N, at HH:MM[:SS] or is \"auto off\"");
        }
        // In "at 10:00 query 389 00700 33" the query word is at position 2, so between 4 and 6
        // words are allowed, and this line has 6.
        if (w.size() < at + 2 || w.size() > at + 4 || w[at] != "query")
            return fail("wants query FUNCTION [CODE [VERSION]]");
        long value = 0;
        if (!ParseWhole(w[at + 1], -2147483647L, 2147483647L, &value))
            return fail("FUNCTION must be a number");
        q.function = static_cast<int>(value);
        // Two quote characters stand for an empty code. Lines are split at white space, so a
        // version could not follow an empty code otherwise, as in: every query 392 "" 33.
        if (w.size() > at + 2) q.code = w[at + 2] == "\"\"" ? std::string() : w[at + 2];
        if (w.size() > at + 3) {
            if (!ParseWhole(w[at + 3], -2147483647L, 2147483647L, &value))
                return fail("VERSION must be a number");
            q.version = static_cast<int>(value);
        }
        queries->push_back(q);
    }
    return true;
}

// The collector is shared by the whole process, so two replays must not run at the same time.
int RunReplay(const ReplayOptions& options, FILE* err) {
    Replay replay(options, err);
    return replay.Run();
}

}  // namespace mdhost

/*
 * Compares two recorded runs and reports where they part. RunCompare takes two run files, or first
 * makes them by replaying one recording with two plugin builds, then opens a RunReader on each and
 * hands both to Comparer. Comparer walks the readers forward together by step number, pairs the
 * events of each channel and gathers differences, a summary per function and counts per minute in
 * one Comparison. The text, JSON and HTML output is made from that Comparison, and its difference
 * list decides the exit code. A reader must be opened before it is stepped and cannot go back, so
 * a comparison needs fresh readers.
 */
#include "compare.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/common/child_process.h"
#include "tools/common/platform.h"

namespace mdhost {

namespace {

// Only a finished comparison gives 0 or 1; runs that cannot be had and a report that cannot be
// written give 2, so a script can tell a difference from a failure.
const int kExitSame = 0;
const int kExitDiffer = 1;
const int kExitUsage = 2;

// The readable output lists this many differences; --json and --html have them all (the
// report up to its own bound).
const size_t kTextDifferences = 200;

// The text two events must share to count as equal. Step, time and source are left out, so events
// of one step that differ only in ms still match; the channel is left out because Pair gets the
// events of a single channel. A log of level 8 has no key and starts with "8||", followed by its
// fields.
std::string Canon(const RunEvent& e) {
    return std::to_string(e.fn) + "|" + e.key + "|" + RunLine(e.f);
}

// Expects the "f" of an "again" line to be filled in already. A log keeps its level in fn and its
// text as the one field "text", so the matching can treat it like the other channels. False when
// "f" is no object or the channel is missing.
bool ParseEvent(const json& line, RunEvent* e) {
    e->step = line.value("step", 0L);
    e->ms = line.value("ms", 0LL);
    e->ch = line.value("ch", "");
    if (e->ch == "log") {
        e->fn = line.value("level", 0);
        e->f = json::object();
        e->f["text"] = line.value("text", "");
    } else {
        e->fn = line.value("fn", 0);
        e->key = line.value("key", "");
        e->src = line.value("src", "");
        e->f = line.contains("f") ? line["f"] : json::object();
        if (!e->f.is_object()) return false;
    }
    e->canon = Canon(*e);
    return !e->ch.empty();
}

std::string ValueText(const json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
    return RunLine(value);
}

struct Pairing {
    std::vector<std::pair<size_t, size_t>> pairs;  // indexes into A's and B's lists
    std::vector<size_t> onlyA, onlyB;
};

// Equal events first (the k-th equal of A with the k-th of B), then the rest by function
// and record in their order.
Pairing Pair(const std::vector<const RunEvent*>& a, const std::vector<const RunEvent*>& b) {
    // With A = x, x, y and B = x, z, x the first pass pairs (0,0) and (1,2) by canon. y and z are
    // left and become (2,1) if they share function and key, else they go to onlyA and onlyB.
    // Without the first pass one inserted event would shift the later pairs of its record, and
    // equal events would be reported as changed.
    Pairing p;
    std::vector<bool> usedA(a.size()), usedB(b.size());
    std::map<std::string, std::vector<size_t>> byCanon;
    for (size_t j = 0; j < b.size(); ++j) byCanon[b[j]->canon].push_back(j);
    std::map<std::string, size_t> nextCanon;
    for (size_t i = 0; i < a.size(); ++i) {
        auto it = byCanon.find(a[i]->canon);
        if (it == byCanon.end()) continue;
        size_t& next = nextCanon[a[i]->canon];
        if (next >= it->second.size()) continue;
        size_t j = it->second[next++];
        usedA[i] = usedB[j] = true;
        p.pairs.emplace_back(i, j);
    }
    std::map<std::string, std::vector<size_t>> byRecord;
    for (size_t j = 0; j < b.size(); ++j)
        if (!usedB[j]) byRecord[std::to_string(b[j]->fn) + "|" + b[j]->key].push_back(j);
    std::map<std::string, size_t> nextRecord;
    for (size_t i = 0; i < a.size(); ++i) {
        if (usedA[i]) continue;
        std::string record = std::to_string(a[i]->fn) + "|" + a[i]->key;
        auto it = byRecord.find(record);
        size_t& next = nextRecord[record];
        // The end test must come first: a record that B lacks has no list to take a size from.
        if (it == byRecord.end() || next >= it->second.size()) {
            p.onlyA.push_back(i);
            continue;
        }
        size_t j = it->second[next++];
        usedA[i] = usedB[j] = true;
        p.pairs.emplace_back(i, j);
    }
    for (size_t j = 0; j < b.size(); ++j)
        if (!usedB[j]) p.onlyB.push_back(j);
    // The second pass put its pairs behind those of the first. Sorting restores A's order, which
    // the order check in CompareChannel relies on.
    std::sort(p.pairs.begin(), p.pairs.end());
    return p;
}

Difference Describe(const RunEvent& e, const std::string& kind) {
    Difference d;
    d.step = e.step;
    d.ms = e.ms;
    d.ch = e.ch;
    d.fn = e.fn;
    d.key = e.key;
    d.src = e.src;
    d.kind = kind;
    return d;
}

// Serves one comparison: Run drives it and the other methods add to *m_c. It owns neither the
// readers nor the result, so they must outlive it.
class Comparer {
  public:
    Comparer(RunReader* a, RunReader* b, Comparison* c) : m_a(*a), m_b(*b), m_c(c) {}

    // A merge by step number that relies on both runs listing their steps in rising order. With
    // steps 1, 2, 4 in A and 1, 3, 4 in B it compares 1 with 1, 2 with nothing, nothing with 3,
    // and 4 with 4. When it returns false, *m_c is left partly filled.
    bool Run(std::string* error) {
        m_c->pathA = m_a.Path();
        m_c->pathB = m_b.Path();
        m_c->pluginA = m_a.Header().value("plugin", "");
        m_c->pluginB = m_b.Header().value("plugin", "");
        CompareHeaders();
        RunStep sa, sb;
        bool hasA = m_a.Next(&sa), hasB = m_b.Next(&sb);
        while (hasA || hasB) {
            RunStep none;
            if (hasA && hasB && sa.number == sb.number) {
                CompareStep(sa, sb);
                hasA = m_a.Next(&sa);
                hasB = m_b.Next(&sb);
            } else if (hasA && (!hasB || sa.number < sb.number)) {
                none.number = sa.number;
                CompareStep(sa, none);
                hasA = m_a.Next(&sa);
            } else {
                // CompareStep takes the step number from its first argument, so the empty step has
                // to carry it.
                none.number = sb.number;
                CompareStep(none, sb);
                hasB = m_b.Next(&sb);
            }
        }
        // Next returns false both at the end of a run and at a bad line; Error() tells the two
        // apart.
        if (!m_a.Error().empty() || !m_b.Error().empty()) {
            *error = !m_a.Error().empty() ? m_a.Error() : m_b.Error();
            return false;
        }
        m_c->stepsA = m_a.Steps();
        m_c->stepsB = m_b.Steps();
        // A run cut short lacks its last steps: that is told once, as "end".
        std::vector<Difference> kept;
        // With A complete to step 500 and B cut after 300, the differences of steps 301 to 500 are
        // dropped here. Only the list is thinned: the counts in summary and per minute stay as
        // CompareStep made them.
        for (Difference& d : m_c->differences) {
            // Run differences carry step 0, which is beyond the LastStep() of a cut run without
            // steps (-1), so they are exempt by kind.
            bool missing = d.kind != "run" && ((!m_a.Ended() && d.step > m_a.LastStep()) ||
                                               (!m_b.Ended() && d.step > m_b.LastStep()));
            if (!missing) kept.push_back(std::move(d));
        }
        m_c->differences.swap(kept);
        if (m_a.Ended() != m_b.Ended()) {
            auto state = [](const RunReader& r) {
                return r.Ended() ? json("complete")
                                 : json("cut after step " + std::to_string(r.LastStep()));
            };
            RunDifference("end", state(m_a), state(m_b));
        }
        // The same division as in Group, so these minutes line up with perMinuteA and perMinuteB:
        // ms 125000 is minute 2. Run differences have no time and would mark minute 0.
        for (const Difference& d : m_c->differences)
            if (d.kind != "run") m_c->differingMinutes.insert(static_cast<long>(d.ms / 60000));
        return true;
    }

  private:
    void Add(Difference d) { m_c->differences.push_back(std::move(d)); }

    void RunDifference(const std::string& field, const json& a, const json& b) {
        Difference d;
        d.kind = "run";
        d.field = field;
        d.a = a;
        d.b = b;
        Add(d);
    }

    // A differing plugin name alone is no difference, as it is not among these fields. A field
    // missing from both headers is null on both sides and counts as equal.
    void CompareHeaders() {
        for (const char* field : {"format", "date", "passes"}) {
            json a = m_a.Header().contains(field) ? m_a.Header()[field] : json();
            json b = m_b.Header().contains(field) ? m_b.Header()[field] : json();
            if (a != b) RunDifference(field, a, b);
        }
    }

    // One step of both runs (a step only one run has comes with an empty other).
    void CompareStep(const RunStep& a, const RunStep& b) {
        // When one run lacks the step its line is null, so this adds a "step" difference, and the
        // other run's events follow below as only_a or only_b.
        if (a.line != b.line) {
            Difference d;
            d.step = a.number;
            d.ms = (a.line.is_null() ? b.line : a.line).value("ms", 0LL);
            d.kind = "step";
            d.field = "step";
            d.a = a.line;
            d.b = b.line;
            Add(d);
        }
        std::map<std::string, std::vector<const RunEvent*>> ca, cb;
        Group(a, &ca, &m_c->perMinuteA);
        Group(b, &cb, &m_c->perMinuteB);
        // The union, so that a channel found in one run only is still compared. The set also fixes
        // the order of differences within a step: log, ref, reply, stream, udp.
        std::set<std::string> channels;
        for (const auto& ch : ca) channels.insert(ch.first);
        for (const auto& ch : cb) channels.insert(ch.first);
        static const std::vector<const RunEvent*> kEmpty;
        for (const std::string& ch : channels) {
            auto la = ca.find(ch);
            auto lb = cb.find(ch);
            CompareChannel(ch, la != ca.end() ? la->second : kEmpty,
                           lb != cb.end() ? lb->second : kEmpty);
        }
    }

    // Splits a step's events by channel, keeping their order, and counts publications per minute.
    // The lists point into step.events, so they are valid only until the reader fills that step
    // again.
    static void Group(const RunStep& step, std::map<std::string, std::vector<const RunEvent*>>* out,
                      std::map<std::string, std::map<long, long>>* perMinute) {
        for (const RunEvent& e : step.events) {
            (*out)[e.ch].push_back(&e);
            if (e.ch == "stream" || e.ch == "ref" || e.ch == "udp")
                ++(*perMinute)[FunctionLabel(e.ch, e.fn)][static_cast<long>(e.ms / 60000)];
        }
    }
    void CompareChannel(const std::string& ch, const std::vector<const RunEvent*>& a,
                        const std::vector<const RunEvent*>& b) {
        Pairing p = Pair(a, b);
        for (const auto& pair : p.pairs) {
            const RunEvent& ea = *a[pair.first];
            const RunEvent& eb = *b[pair.second];
            FunctionSummary& s = m_c->summary[FunctionLabel(ch, ea.fn)];
            if (ea.canon == eb.canon) {
                ++s.same;
                continue;
            }
            ++s.changed;
            std::set<std::string> names;
            for (auto it = ea.f.begin(); it != ea.f.end(); ++it) names.insert(it.key());
            for (auto it = eb.f.begin(); it != eb.f.end(); ++it) names.insert(it.key());
            // Fields in A's order first, then those only B has.
            std::vector<std::string> ordered;
            for (auto it = ea.f.begin(); it != ea.f.end(); ++it) ordered.push_back(it.key());
            for (auto it = eb.f.begin(); it != eb.f.end(); ++it)
                if (!ea.f.contains(it.key())) ordered.push_back(it.key());
            for (const std::string& name : ordered) {
                json va = ea.f.contains(name) ? ea.f[name] : json();
                json vb = eb.f.contains(name) ? eb.f[name] : json();
                if (va == vb) continue;
                Difference d = Describe(ea, "changed");
                // The source is not part of the match, so one event of a pair may lack it; B's is
                // used when A has none.
                if (d.src.empty()) d.src = eb.src;
                d.field = name;
                d.a = va;
                d.b = vb;
                ++s.fields[name];
                Add(d);
            }
        }
        for (size_t i : p.onlyA) {
            ++m_c->summary[FunctionLabel(ch, a[i]->fn)].onlyA;
            Difference d = Describe(*a[i], "only_a");
            d.a = a[i]->f;
            Add(d);
        }
        for (size_t j : p.onlyB) {
            ++m_c->summary[FunctionLabel(ch, b[j]->fn)].onlyB;
            Difference d = Describe(*b[j], "only_b");
            d.b = b[j]->f;
            Add(d);
        }
        if (ch == "udp" || p.pairs.size() < 2) return;
        // The host thread's events keep their order: the matched events of B must come in
        // A's order.
        std::vector<std::pair<size_t, size_t>> byB = p.pairs;
        // The same pairs by B's index: (0,1), (1,0), (2,2) become (1,0), (0,1), (2,2). Position 0
        // already disagrees, as A has its event 0 where B has the match of A's event 1.
        std::sort(byB.begin(), byB.end(),
                  [](const std::pair<size_t, size_t>& x, const std::pair<size_t, size_t>& y) {
                      return x.second < y.second;
                  });
        for (size_t k = 0; k < byB.size(); ++k) {
            if (byB[k] == p.pairs[k]) continue;
            const RunEvent& ea = *a[p.pairs[k].first];
            // Looked up in a, not b, because byB[k].first is an index into A's list.
            const RunEvent& eb = *a[byB[k].first];
            Difference d = Describe(ea, "order");
            d.field = "order";
            d.a = FunctionLabel(ch, ea.fn) + " " + ea.key;
            d.b = FunctionLabel(ch, eb.fn) + " " + eb.key;
            Add(d);
            // One moved event shifts those after it, so only the first mismatch per channel and
            // step is reported.
            break;
        }
    }

    RunReader& m_a;
    RunReader& m_b;
    Comparison* m_c;
};

// Run differences return before the step and clock are written, and step differences before the
// function label, because those members are not set for them. The last else is "order", whose a
// and b hold a label and a key.
std::string DifferenceLine(const Difference& d) {
    std::ostringstream line;
    if (d.kind == "run") {
        line << "run: " << d.field << ": A " << ValueText(d.a) << ", B " << ValueText(d.b);
        return line.str();
    }
    line << "step " << d.step << " " << ClockText(d.ms) << " ";
    if (d.kind == "step") {
        line << "the step itself: A " << ValueText(d.a) << ", B " << ValueText(d.b);
        return line.str();
    }
    line << FunctionLabel(d.ch, d.fn);
    if (!d.key.empty()) line << " " << d.key;
    if (!d.src.empty()) line << " (" << d.src << ")";
    if (d.kind == "changed") {
        line << ": " << d.field << ": A " << ValueText(d.a) << ", B " << ValueText(d.b);
    } else if (d.kind == "only_a") {
        line << ": only in A: " << RunLine(d.a);
    } else if (d.kind == "only_b") {
        line << ": only in B: " << RunLine(d.b);
    } else {
        line << ": another order: A has " << ValueText(d.a) << " where B has " << ValueText(d.b);
    }
    return line.str();
}

std::string Basename(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks at the first byte only, which is "{" in a run because its lines are JSON objects. A
// missing or empty file gives false, so RunCompare can also use this to see whether a failed
// replay left a run behind.
bool LooksLikeRun(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char first = 0;
    return in.get(first) && first == '{';
}

// Runs `mdhost replay` of this executable on the recording with one build.
bool ReplayWith(const std::string& recording, const std::string& plugin, const std::string& out,
                FILE* err) {
    std::string self = mdtools::ExecutableDir() + "mdhost";
    if (mdtools::DefaultPluginFileName().find(".dll") != std::string::npos) self += ".exe";
    mdtools::ProgramResult result = mdtools::RunProgram(
        {self, "replay", recording, "--plugin", plugin, "--out", out}, 6 * 3600 * 1000);
    if (result.code == 0) return true;
    fprintf(err, "mdhost: the replay with %s failed (exit %d)%s%s", plugin.c_str(), result.code,
            result.err.empty() ? "\n" : ":\n", result.err.c_str());
    return false;
}

}  // namespace

std::string FunctionLabel(const std::string& ch, int fn) {
    return ch + " " + std::to_string(fn);
}

bool RunReader::Open(const std::string& path, std::string* error) {
    m_in.open(path, std::ios::binary);
    if (!m_in) {
        *error = "cannot read " + path;
        return false;
    }
    m_path = path;
    json first;
    if (!ReadLine(&first)) {
        *error = m_error.empty() ? path + " is empty" : m_error;
        return false;
    }
    if (first.value("run", "") != "mdhost replay") {
        *error = path + ": line 1: not a run of mdhost replay (its first line names none)";
        return false;
    }
    m_header = first;
    return true;
}

// Gives the next line that is not blank. False means the end of the file or a bad line; only the
// latter sets m_error, and the callers depend on that to tell them apart.
bool RunReader::ReadLine(json* line) {
    std::string text;
    while (std::getline(m_in, text)) {
        // Blank lines count too, so an error message names the line as an editor shows it.
        ++m_number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        *line = json::parse(text, nullptr, false);
        if (line->is_discarded() || !line->is_object()) {
            m_error = m_path + ": line " + std::to_string(m_number) + ": not a JSON object";
            return false;
        }
        return true;
    }
    return false;
}

// A step ends only where the next one begins, so this reads one line too far and keeps it in
// m_pending. For the lines step 1, event, step 2, the first call returns step 1 with its event,
// and the second call starts from the kept line.
bool RunReader::Next(RunStep* step) {
    step->events.clear();
    step->line = json();
    json line;
    if (!m_pending.is_null()) {
        step->line = m_pending;
        m_pending = json();
    }
    while (step->line.is_null()) {
        // m_error may stem from the previous step, which was still returned; testing it first
        // keeps the reader from going on past the bad line.
        if (!m_error.empty() || !ReadLine(&line)) return false;
        if (line.contains("end")) {
            m_ended = true;
        } else if (line.contains("ch") || !line.contains("step")) {
            m_error = m_path + ": line " + std::to_string(m_number) +
                      ": an event before its step, or neither a step nor an event";
            return false;
        } else {
            step->line = line;
        }
    }
    step->number = step->line.value("step", 0L);
    ++m_steps;
    m_lastStep = step->number;
    while (m_error.empty() && ReadLine(&line)) {
        if (line.contains("end")) {
            m_ended = true;
        } else if (!line.contains("ch")) {
            if (line.contains("step")) {
                m_pending = line;
                return true;
            }
            m_error =
                m_path + ": line " + std::to_string(m_number) + ": neither a step nor an event";
        } else {
            // "again": the fields of the last event of the channel, function and record.
            std::string record = line.value("ch", "") + "|" + std::to_string(line.value("fn", 0)) +
                                 "|" + line.value("key", "");
            // Fills in the fields before ParseEvent runs, so a shortened event in one run gets the
            // same canon as one written out in the other. m_lastFields is kept across steps, since
            // the event it repeats may lie in an earlier one.
            if (line.value("again", false)) {
                auto last = m_lastFields.find(record);
                if (last != m_lastFields.end()) line["f"] = last->second;
            } else if (line.contains("f")) {
                m_lastFields[record] = line["f"];
            }
            RunEvent e;
            // An event must repeat the number of its step. An "again" with no earlier fields to
            // copy still lacks "f" here and is refused.
            if (!ParseEvent(line, &e) || e.step != step->number ||
                (line.value("again", false) && !line.contains("f")))
                m_error = m_path + ": line " + std::to_string(m_number) +
                          ": an event without its channel or fields, or of another step";
            else
                step->events.push_back(std::move(e));
        }
    }
    // Also reached at the end of the file and after an error: the step read so far is handed over,
    // and the next call returns false.
    return true;
}

bool CompareRuns(RunReader* a, RunReader* b, Comparison* c, std::string* error) {
    return Comparer(a, b, c).Run(error);
}

void WriteComparisonText(const Comparison& c, FILE* out) {
    // Distinct steps, since one step can hold many differences. Run differences belong to no step,
    // so the verdict may speak of 0 steps.
    std::set<long> steps;
    for (const Difference& d : c.differences)
        if (d.kind != "run") steps.insert(d.step);
    fprintf(out, "mdhost compare: A %s (%s), B %s (%s)\n", c.pathA.c_str(), c.pluginA.c_str(),
            c.pathB.c_str(), c.pluginB.c_str());
    size_t shown = 0;
    for (const Difference& d : c.differences) {
        // With 205 differences, 200 are printed and the 201st gives way to "... 5 more
        // differences"; with exactly 200 that line does not appear.
        if (shown++ == kTextDifferences) {
            fprintf(out, "... %zu more differences (--json or --html lists them all)\n",
                    c.differences.size() - kTextDifferences);
            break;
        }
        fprintf(out, "%s\n", DifferenceLine(d).c_str());
    }
    fprintf(out, "%-16s %8s %8s %8s %8s  %s\n", "function", "same", "only A", "only B", "changed",
            "fields");
    for (const auto& entry : c.summary) {
        const FunctionSummary& s = entry.second;
        std::string fields;
        for (const auto& f : s.fields)
            fields += (fields.empty() ? "" : ", ") + f.first + " x" + std::to_string(f.second);
        fprintf(out, "%-16s %8ld %8ld %8ld %8ld  %s\n", entry.first.c_str(), s.same, s.onlyA,
                s.onlyB, s.changed, fields.c_str());
    }
    if (c.Identical())
        fprintf(out, "identical: %ld steps, the same publications, logs and replies\n", c.stepsA);
    else
        fprintf(out, "differ: %zu differences in %zu steps\n", c.differences.size(), steps.size());
}

json ComparisonJson(const Comparison& c) {
    json summary = json::array();
    for (const auto& entry : c.summary) {
        json fields = json::object();
        for (const auto& f : entry.second.fields) fields[f.first] = f.second;
        summary.push_back({{"function", entry.first},
                           {"same", entry.second.same},
                           {"only_a", entry.second.onlyA},
                           {"only_b", entry.second.onlyB},
                           {"changed", entry.second.changed},
                           {"fields", fields}});
    }
    json differences = json::array();
    for (const Difference& d : c.differences) {
        json item = {{"kind", d.kind}};
        // Run differences have no step or time, and neither run nor step differences have a
        // channel, so those members are left out instead of showing zeros. "a" and "b" are written
        // in each case, null where a run has no value.
        if (d.kind != "run") {
            item["step"] = d.step;
            item["ms"] = d.ms;
            item["clock"] = ClockText(d.ms);
        }
        if (!d.ch.empty()) {
            item["function"] = FunctionLabel(d.ch, d.fn);
            item["key"] = d.key;
            item["source"] = d.src;
        }
        if (!d.field.empty()) item["field"] = d.field;
        item["a"] = d.a;
        item["b"] = d.b;
        differences.push_back(std::move(item));
    }
    return {{"identical", c.Identical()},
            {"a", {{"run", c.pathA}, {"plugin", c.pluginA}, {"steps", c.stepsA}}},
            {"b", {{"run", c.pathB}, {"plugin", c.pluginB}, {"steps", c.stepsB}}},
            {"summary", summary},
            {"differences", differences}};
}

// Settles the two run files, compares them, then writes the output. Once a temporary folder is
// made, each way out removes it, while a folder named in o.keep stays.
int RunCompare(const CompareOptions& o, FILE* out, FILE* err) {
    std::vector<std::string> runs;
    std::string tempDir;
    if (o.inputs.size() == 2 && o.plugins.empty()) {
        runs = o.inputs;
    } else if (o.inputs.size() == 1 && o.plugins.size() == 2) {
        if (LooksLikeRun(o.inputs[0])) {
            fprintf(err,
                    "mdhost: %s is a run, not a recording: compare two runs, or a "
                    "recording with two --plugin\n",
                    o.inputs[0].c_str());
            return kExitUsage;
        }
        std::string dir = o.keep;
        if (dir.empty()) {
            tempDir = mdtools::MakeTempDir();
            dir = tempDir;
        } else {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
        }
        if (dir.empty()) {
            fprintf(err, "mdhost: no folder for the two runs\n");
            return kExitUsage;
        }
        runs = {dir + "/a.jsonl", dir + "/b.jsonl"};
        for (int i = 0; i < 2; ++i) {
            // A build that fails on the day (a crash, a stalled scan) leaves a run cut short,
            // which compares as a difference; no run at all is a failure of its own.
            if (!ReplayWith(o.inputs[0], o.plugins[i], runs[i], err) && !LooksLikeRun(runs[i])) {
                if (!tempDir.empty()) mdtools::RemoveTree(tempDir);
                return kExitUsage;
            }
        }
    } else {
        fprintf(err,
                "mdhost: compare wants two runs (RUN-A.jsonl RUN-B.jsonl) or one recording "
                "with two builds (DAY.mdrec --plugin A --plugin B)\n");
        return kExitUsage;
    }
    std::string error;
    Comparison c;
    bool compared = false;
    {
        // Closed before their folder is removed (Windows keeps an open file).
        RunReader a, b;
        compared =
            a.Open(runs[0], &error) && b.Open(runs[1], &error) && CompareRuns(&a, &b, &c, &error);
    }
    // Stands before the test of compared, so the folder goes after a failure too; c holds its own
    // data and no longer needs the files.
    if (!tempDir.empty()) mdtools::RemoveTree(tempDir);
    if (!compared) {
        fprintf(err, "mdhost: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!o.plugins.empty()) {
        // The given file names replace those from the run headers. Temporary runs are gone by now,
        // so both paths become a text such as "replay of DAY.mdrec".
        c.pluginA = Basename(o.plugins[0]);
        c.pluginB = Basename(o.plugins[1]);
        if (o.keep.empty()) c.pathA = c.pathB = "replay of " + Basename(o.inputs[0]);
    }
    if (!o.html.empty()) {
        std::ofstream html(o.html, std::ios::binary | std::ios::trunc);
        html << ComparisonHtml(c);
        // Closing flushes the buffer, so a full disk may show in the stream state only afterwards;
        // testing before it could miss a failed write.
        html.close();
        if (!html) {
            fprintf(err, "mdhost: cannot write %s\n", o.html.c_str());
            return kExitUsage;
        }
    }
    if (o.json) {
        std::string text = RunLine(ComparisonJson(c));
        fprintf(out, "%s\n", text.c_str());
    } else {
        WriteComparisonText(c, out);
    }
    // Run differences count as well: equal steps under headers with different dates still give 1.
    return c.Identical() ? kExitSame : kExitDiffer;
}

}  // namespace mdhost

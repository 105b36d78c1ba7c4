// The player: re-creates a recording's files in a folder and applies its steps.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ini_reader.h"
#include "mdrec.h"
#include "mdrec_dbf.h"
#include "platform.h"

namespace mdrec {

namespace {

// Plays a recording into a folder, keeping in memory an image of what each file there should hold.
// Open checks the options, opens the recording and gives every source a path; ApplyNextStep then
// takes one step at a time, waits until it is due and passes each change to Apply. Apply builds
// the file's next image, and either a rename puts it in place or only the bytes that differ from
// the old image are written. With a start time, the first call folds the earlier steps into the
// images alone and writes each present file once. Any failure or end is final until Open is called
// again.
const int32_t kDayMs = 86400000;

// Row 1's date column of each real-time file: what the plug-in compares with today.
const char* const kRowOneDateColumns[] = {"HQJYLB", "SCJYLB", "ZQJYLB"};

// Splits at either kind of slash, because a recording made on Windows may be played on another
// system: "C:\md\a.dbf" gives "a.dbf" everywhere. A path without a slash comes back whole.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Equal bytes shorter than this between two differing runs are written with them: one write
// instead of two.
const size_t kJoinGap = 8;

// The offset counts from the start of the file, so one run addresses both the new image and the
// place on disk.
struct Run {
    size_t offset, length;
};

// The runs where `after` differs from `before` within [from, to) of `after`; bytes past the
// end of `before` always differ.
void DifferingRuns(const std::string& before, const std::string& after, size_t from, size_t to,
                   std::vector<Run>* runs) {
    // With differences at 10 and 15, the four equal bytes between are fewer than kJoinGap, so one
    // run {10, 6} results. With differences at 10 and 19, eight equal bytes lie between and two
    // runs {10, 1} and {19, 1} result.
    size_t at = from;
    while (at < to) {
        while (at < to && at < before.size() && before[at] == after[at]) ++at;
        if (at == to) break;
        size_t end = at + 1;
        size_t equal = 0;
        while (end < to && equal < kJoinGap) {
            if (end < before.size() && before[end] == after[end]) {
                ++equal;
            } else {
                equal = 0;
            }
            ++end;
        }
        // The scan has passed over equal bytes at the tail, fewer than kJoinGap when it stopped at
        // `to`; they are taken off so that a run ends on a differing byte.
        end -= equal;
        runs->push_back({at, end - at});
        at = end;
    }
}

}  // namespace

struct Player::Impl {
    struct File {
        std::string path;
        bool present = false;
        std::string image;  // what the folder's file holds
    };

    Reader reader;
    PlayOptions options;
    std::string playedDate;
    // Parallel to Session::sources: Change::source indexes both, so the order must not change
    // after Open.
    std::vector<File> files;
    // `finished` is never cleared within one Impl, so later calls of ApplyNextStep keep returning
    // false. `havePending` tells that `pending` holds a step already read but not yet applied.
    bool started = false, finished = false, havePending = false;
    Step pending;
    bool paced = false;
    bool dry = false;  // changes go to the images only (the steps before --from)
    // The pair that ties the two clocks together: the step recorded at firstEpochMs counts as
    // played at playStart, and WaitFor measures later steps from there.
    std::chrono::steady_clock::time_point playStart;
    int64_t firstEpochMs = 0;

    const Session& session() const { return reader.GetSession(); }

    // The time of day of a step on the recorded date's clock (a step after midnight counts on).
    int64_t DayMs(const Step& step) const {
        // Dates written YYYYMMDD compare as text in calendar order. A step 30 seconds after
        // midnight of the next day gives 30000 + 86400000 = 86430000, so it still counts as later
        // than a limit of 15:00 (54000000). The shift is one day however far apart the dates are.
        int64_t ms = step.msOfDay;
        if (step.date > session().date) ms += kDayMs;
        if (step.date < session().date) ms -= kDayMs;
        return ms;
    }

    // Hands out the step CatchUp read too far before reading on; calling reader.Next directly
    // would lose that step.
    bool NextStep(Step* step) {
        if (havePending) {
            *step = std::move(pending);
            havePending = false;
            return true;
        }
        return reader.Next(step);
    }

    // Moves the recorded date in row 1 of a real-time file to the played date.
    void ToPlayedDate(size_t source, std::string* image) const {
        if (!options.asToday || playedDate == session().date ||
            session().sources[source].kind != SourceKind::kDbf)
            return;
        DbfLayout layout;
        // Without a whole first row there is nothing to move, as in a file that holds only its
        // header. This check, with FindDbfColumn's own check against the row length, also keeps
        // the column inside the image.
        if (!ReadDbfLayout(*image, &layout) ||
            image->size() < layout.headerLength + layout.recordLength)
            return;
        for (const char* column : kRowOneDateColumns) {
            size_t offset = 0, width = 0;
            if (!FindDbfColumn(*image, layout, column, &offset, &width)) continue;
            size_t start = layout.headerLength + offset;
            size_t hit = image->substr(start, width).find(session().date);
            // Both dates have eight characters, so the replacement keeps the row's length and no
            // later column shifts. A column that does not hold the recorded date, for instance one
            // already moved, stays as it is.
            if (hit != std::string::npos)
                image->replace(start + hit, playedDate.size(), playedDate);
        }
    }

    // A new file at the path: written beside it and renamed over it, as the exchange puts a
    // new file in place.
    bool PutNewFile(const File& f, const std::string& bytes, std::string* error) const {
        // In a dry run the caller still updates the image, and CatchUp writes it out later.
        if (dry) return true;
        const std::string temp = f.path + ".mdrec-new";
        FILE* out = fopen(temp.c_str(), "wb");
        bool ok = out != nullptr && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // Buffered bytes may reach the disk only at fclose, so its result decides as well; the
        // rename must not put a cut file in place.
        if (out != nullptr && fclose(out) != 0) ok = false;
        std::string reason = strerror(errno);
        if (ok && !mdtools::MoveOver(temp, f.path, &reason)) ok = false;
        if (!ok) *error = f.path + ": cannot write: " + reason;
        return ok;
    }

    bool WriteRuns(const File& f, const std::string& after, const std::vector<Run>& runs,
                   std::string* error) const {
        for (const Run& run : runs) {
            // Offsets need no order among the runs. A failure midway leaves the earlier runs
            // written, which is why the caller keeps the old image and ends the play.
            if (!mdtools::WriteAt(f.path, run.offset, after.substr(run.offset, run.length))) {
                *error = f.path + ": cannot write in place";
                return false;
            }
        }
        return true;
    }

    // A file written in place, the same file kept: growth writes the new rows before the
    // header that counts them, a shrink writes the header and cuts the file before the rest.
    bool Rewrite(File* f, std::string after, const std::vector<Run>& headerRuns,
                 const std::vector<Run>& bodyRuns, std::string* error) const {
        if (dry) {
            f->image.swap(after);
            return true;
        }
        bool shrinks = after.size() < f->image.size();
        if (shrinks) {
            if (!WriteRuns(*f, after, headerRuns, error)) return false;
            // The cut is needed even when both run lists are empty: a file that only lost its tail
            // has no differing byte within its new length.
            if (!mdtools::Truncate(f->path, after.size())) {
                *error = f->path + ": cannot cut to " + std::to_string(after.size()) + " bytes";
                return false;
            }
            if (!WriteRuns(*f, after, bodyRuns, error)) return false;
        } else {
            if (!WriteRuns(*f, after, bodyRuns, error)) return false;
            if (!WriteRuns(*f, after, headerRuns, error)) return false;
        }
        f->image.swap(after);
        return true;
    }

    bool Apply(const Change& change, FileStepInfo* info, std::string* error) {
        // The index comes from the recording, so it is checked before it selects a file.
        if (change.source >= files.size()) {
            *error = "a step names file " + std::to_string(change.source) + " of " +
                     std::to_string(files.size());
            return false;
        }
        File& f = files[change.source];
        info->key = session().sources[change.source].key;
        info->path = f.path;
        info->kind = change.kind;
        switch (change.kind) {
            case ChangeKind::kInitial:
            case ChangeKind::kCreated:
            case ChangeKind::kReplaced: {
                std::string image = change.bytes;
                ToPlayedDate(change.source, &image);
                if (!PutNewFile(f, image, error)) return false;
                f.image.swap(image);
                f.present = true;
                return true;
            }
            case ChangeKind::kRewritten: {
                std::string image = change.bytes;
                ToPlayedDate(change.source, &image);
                // There is no file to edit in place here, so the content goes in as a new file.
                if (!f.present) {
                    if (!PutNewFile(f, image, error)) return false;
                    f.image.swap(image);
                    f.present = true;
                    return true;
                }
                std::vector<Run> runs;
                // Going up to the new size covers growth too: bytes past the old end count as
                // differing and are therefore written.
                DifferingRuns(f.image, image, 0, image.size(), &runs);
                return Rewrite(&f, std::move(image), {}, runs, error);
            }
            case ChangeKind::kPatched: {
                if (!f.present) {
                    *error = f.path + ": the recording edits a file it has not created";
                    return false;
                }
                std::string image = f.image;
                // Growth fills with zeros that the spans then overwrite; a shrink drops the tail.
                // This has to come first, because the offsets of the spans refer to the new size.
                image.resize(static_cast<size_t>(change.size));
                bool rowOne = false;
                for (const Span& span : change.spans) {
                    image.replace(static_cast<size_t>(span.offset), span.bytes.size(), span.bytes);
                    // Header and rows are reported as the recording names them, even where the
                    // folder's file already held the same bytes and nothing is written.
                    if (span.row == 0) info->header = true;
                    if (span.row > 0) info->rows.push_back(span.row);
                    rowOne = rowOne || span.row <= 1;
                }
                // A recorded row 1 brings the recorded date back into the image. Moving it before
                // the comparison below makes the date bytes equal to those in the folder, so they
                // are not rewritten and no reader sees the old date in between. The test also
                // passes for the header and the end marker, where the call changes nothing that
                // was already moved.
                if (rowOne) ToPlayedDate(change.source, &image);
                std::vector<Run> headerRuns, bodyRuns;
                for (const Span& span : change.spans) {
                    size_t from = static_cast<size_t>(span.offset);
                    // Only the spans are compared, not the whole file, so the cost follows the
                    // size of the change. Separate lists let Rewrite choose whether header or rows
                    // go first.
                    DifferingRuns(f.image, image, from, from + span.bytes.size(),
                                  span.row == 0 ? &headerRuns : &bodyRuns);
                }
                return Rewrite(&f, std::move(image), headerRuns, bodyRuns, error);
            }
            case ChangeKind::kRemoved: {
                std::string reason;
                // A file that was never present is no error; the removal then only resets the
                // state.
                if (!dry && f.present && !mdtools::RemoveFile(f.path, &reason)) {
                    *error = f.path + ": cannot remove: " + reason;
                    return false;
                }
                f.present = false;
                f.image.clear();
                return true;
            }
        }
        *error = "unknown change";
        return false;
    }

    bool ApplyStep(const Step& step, StepInfo* out, std::string* error) {
        StepInfo info;
        info.index = step.index;
        info.recordedMs = step.epochMs;
        info.msOfDay = step.msOfDay;
        info.clock = ClockText(step.msOfDay);
        for (const Change& change : step.changes) {
            FileStepInfo file;
            // Changes applied before a failing one stay in the folder, and *out is left untouched.
            if (!Apply(change, &file, error)) return false;
            info.files.push_back(std::move(file));
        }
        if (out != nullptr) *out = std::move(info);
        return true;
    }

    // Every step before options.fromMs (step 0 at least) folded into the files' images, then
    // the files written whole.
    bool CatchUp(StepInfo* out, std::string* error) {
        Step step;
        bool any = false;
        Step last;
        while (NextStep(&step)) {
            // `any` lets step 0 through whatever its time, since the later patches need its files.
            // With fromMs 34200000 (09:30), a step at 09:29:59.900 is folded in and one at exactly
            // 09:30:00.000 becomes pending.
            if (any && DayMs(step) >= options.fromMs) {
                pending = std::move(step);
                havePending = true;
                break;
            }
            dry = true;
            bool applied = ApplyStep(step, nullptr, error);
            dry = false;
            if (!applied) return false;
            last.index = step.index;
            last.epochMs = step.epochMs;
            last.msOfDay = step.msOfDay;
            any = true;
        }
        // No step at all: false without an error text, which the caller treats as the plain end.
        if (!any) return false;
        StepInfo info;
        info.index = last.index;
        info.recordedMs = last.epochMs;
        info.msOfDay = last.msOfDay;
        info.clock = ClockText(last.msOfDay);
        info.catchUp = true;
        for (size_t i = 0; i < files.size(); ++i) {
            File& f = files[i];
            std::string reason;
            if (!f.present) {
                // Clears a file left from an earlier play, which would otherwise look like part of
                // this one. The result is ignored, as usually there is none to remove.
                mdtools::RemoveFile(f.path, &reason);
                continue;
            }
            if (!PutNewFile(f, f.image, error)) return false;
            FileStepInfo file;
            file.key = session().sources[i].key;
            file.path = f.path;
            file.kind = ChangeKind::kInitial;
            info.files.push_back(std::move(file));
        }
        if (out != nullptr) *out = std::move(info);
        // The pace starts at the last folded step, so the pending one keeps its recorded distance:
        // two seconds later at speed 2 means a wait of one second.
        firstEpochMs = last.epochMs;
        playStart = std::chrono::steady_clock::now();
        paced = true;
        return true;
    }

    // Waits until `step` is due; false when interrupted.
    bool WaitFor(const Step& step) {
        if (options.speed <= 0) return true;
        // Without a catch-up the first step is played at once and becomes the start of the pace.
        if (!paced) {
            paced = true;
            firstEpochMs = step.epochMs;
            playStart = std::chrono::steady_clock::now();
            return true;
        }
        // Due times count from the start, not from the previous step, so time spent writing does
        // not add up. A step 3000 ms after the first is due at 300000 microseconds, 0.3 s, at
        // speed 10.
        auto due = playStart +
                   std::chrono::microseconds(static_cast<int64_t>(
                       static_cast<double>(step.epochMs - firstEpochMs) * 1000.0 / options.speed));
        for (;;) {
            if (options.interrupted && options.interrupted()) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= due) return true;
            // Sleeping at most 100 ms at a time keeps `interrupted` answered soon, however long
            // the gap between steps.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - now, std::chrono::milliseconds(100)));
        }
    }
};

Player::Player() : m_impl(new Impl) {}

Player::~Player() = default;

bool Player::Open(const std::string& recording, const PlayOptions& options, std::string* error) {
    // A fresh Impl drops all state of an earlier play, so a Player can be opened again.
    m_impl.reset(new Impl);
    m_error.clear();
    if (options.dir.empty()) {
        *error = "no folder to play into";
        return false;
    }
    if (options.speed < 0) {
        *error = "the speed must be positive (0: as fast as possible)";
        return false;
    }
    // Since toMs lies after fromMs, CatchUp need not look at toMs. A value of -1 means not given
    // and skips the check.
    if (options.fromMs >= 0 && options.toMs >= 0 && options.toMs <= options.fromMs) {
        *error = "--to must come after --from";
        return false;
    }
    // The recording is opened before the folder is made, so a wrong recording leaves no new folder
    // behind.
    if (!m_impl->reader.Open(recording, error)) return false;
    std::string reason;
    if (!mdtools::MakeDirs(options.dir, &reason)) {
        *error = "cannot make the folder " + reason;
        return false;
    }
    m_impl->options = options;
    // host.ini names the files by absolute paths: the host may run anywhere.
    std::error_code ignored;
    std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(options.dir), ignored);
    if (!absolute.empty()) m_impl->options.dir = absolute.lexically_normal().generic_string();
    // PathOf adds its own slash; the size test keeps the root "/" from becoming empty.
    while (m_impl->options.dir.size() > 1 && m_impl->options.dir.back() == '/')
        m_impl->options.dir.pop_back();
    const Session& session = m_impl->session();
    m_playedDate = options.asToday ? LocalDateOf(NowEpochMs()) : session.date;
    m_impl->playedDate = m_playedDate;
    for (size_t i = 0; i < session.sources.size(); ++i) {
        Impl::File f;
        // PathOf reads options.dir and m_playedDate, so both must be set before this loop.
        f.path = PathOf(i);
        for (size_t k = 0; k < i; ++k) {
            // Only the last part of each path is kept, so sources from different folders can meet
            // in one name; they would then overwrite each other.
            if (m_impl->files[k].path == f.path) {
                *error = "two files of the recording have the name " + BaseName(f.path);
                return false;
            }
        }
        m_impl->files.push_back(std::move(f));
    }
    return true;
}

const Session& Player::GetSession() const {
    return m_impl->session();
}

std::string Player::PathOf(size_t source) const {
    const Session& session = m_impl->session();
    if (source >= session.sources.size()) return std::string();
    // The date is filled in before the folder part is dropped: a played date ending in 0305 turns
    // "/in/reffMMDD.txt" into dir + "/reff0305.txt".
    return m_impl->options.dir + "/" +
           BaseName(ResolveDatedName(session.sources[source].pattern, m_playedDate));
}

bool Player::ApplyNextStep(StepInfo* out) {
    Impl& p = *m_impl;
    if (p.finished) return false;
    if (!p.started) {
        p.started = true;
        if (p.options.fromMs >= 0) {
            if (p.CatchUp(out, &m_error)) return true;
            p.finished = true;
            return false;
        }
    }
    Step step;
    if (!p.NextStep(&step)) {
        p.finished = true;
        return false;
    }
    // Step 0 is exempt so that the files exist even when the recorder started after toMs. The step
    // that reaches the limit has been read and is dropped; `finished` stops the play from going on
    // behind it.
    if (p.options.toMs >= 0 && step.index > 0 && p.DayMs(step) >= p.options.toMs) {
        p.finished = true;
        return false;
    }
    if (!p.WaitFor(step)) {
        m_error = "interrupted";
        p.finished = true;
        return false;
    }
    if (!p.ApplyStep(step, out, &m_error)) {
        p.finished = true;
        return false;
    }
    return true;
}

bool Player::Cut() const {
    return m_impl->reader.Cut();
}

std::string Player::CutReason() const {
    return m_impl->reader.CutReason();
}

bool Player::WriteHostIni(std::string* error) const {
    const Session& session = m_impl->session();
    struct Value {
        std::string section, name, value;
    };
    std::vector<Value> values;
    mdtools::ReadIniText(
        session.configText,
        [&values](const std::string& section, const std::string& name, const std::string& value) {
            values.push_back({section, name, value});
        });
    std::string text = "; Written by mdsim replay: the files of the recording of " + session.date +
                       " in " + m_impl->options.dir + ".\n; The dated names keep their patterns: " +
                       "the plug-in resolves them to the local date";
    text += m_playedDate == session.date ? ".\n" : " (the files carry " + m_playedDate + ").\n";
    std::vector<std::string> sections;
    for (const Value& v : values)
        if (std::find(sections.begin(), sections.end(), v.section) == sections.end())
            sections.push_back(v.section);
    if (std::find(sections.begin(), sections.end(), "LNKMD") == sections.end())
        sections.push_back("LNKMD");
    for (const std::string& section : sections) {
        text += "\n[" + section + "]\n";
        std::string lastName;
        for (const Value& v : values) {
            if (v.section != section) continue;
            std::string value = v.value;
            bool source = false;
            if (section == "LNKMD") {
                for (const Source& s : session.sources) {
                    if (s.key == v.name) {
                        // The pattern stays unresolved here, unlike in PathOf, because the plug-in
                        // fills in the date itself.
                        value = m_impl->options.dir + "/" + BaseName(s.pattern);
                        source = true;
                    }
                }
            }
            // The same name twice in a row is written as an indented continuation line. A source
            // is excepted, since its value has been replaced as a whole.
            if (v.name == lastName && !source) {
                text += "  " + value + "\n";  // a continued value
            } else {
                text += v.name + "=" + value + "\n";
            }
            lastName = v.name;
        }
    }
    const std::string path = m_impl->options.dir + "/host.ini";
    FILE* out = fopen(path.c_str(), "wb");
    bool ok = out != nullptr && fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out != nullptr && fclose(out) != 0) ok = false;
    if (!ok) *error = path + ": cannot write: " + strerror(errno);
    return ok;
}

}  // namespace mdrec

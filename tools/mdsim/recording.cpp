/*
 * Runs the record, verify and replay commands on top of the mdrec classes. RunRecord checks its
 * settings, writes the session and the initial files, then polls the sources at a fixed period
 * until a stop condition and closes with an end entry. RunVerify reports how much of such a
 * recording is whole, and RunReplay plays it into a folder step by step. Between them they return
 * 2 for refused settings, 1 for failed work and kExitCut for a recording that breaks off.
 */
#include "recording.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/common/mdrec.h"
#include "tools/common/platform.h"

namespace mdsim {

namespace {

const int kExitFailed = 1;
const int kExitUsage = 2;

int Fail(int code, const std::string& message) {
    fprintf(stderr, "mdsim: %s\n", message.c_str());
    return code;
}

// Binary mode keeps the line ends as they are, so the configuration goes into the session
// unchanged. An empty file is a success with empty text.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return !in.bad();
}

// "1 step", "2 steps".
std::string Steps(unsigned long long n) {
    return std::to_string(n) + (n == 1 ? " step" : " steps");
}

std::string Platform() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

}  // namespace

// The order matters: settings are refused before the output file is opened, so a usage error
// neither leaves a new file behind nor touches an older recording.
int RunRecord(const RecordSettings& settings, FILE* out) {
    if (settings.periodMs < 1 || settings.periodMs > 60000)
        return Fail(kExitUsage, "--period wants 1 to 60000 ms");
    // -1 stands for no stop time; the later tests ask for 0 or more, as midnight is 0.
    int32_t untilMs = -1;
    if (!settings.until.empty() && !mdrec::ParseClock(settings.until, &untilMs))
        return Fail(kExitUsage, "--until wants HH:MM or HH:MM:SS, not \"" + settings.until + "\"");
    mdrec::Session session;
    if (!ReadFile(settings.config, &session.configText))
        return Fail(kExitUsage, "cannot read the configuration " + settings.config);
    // One reading serves the date, the --until test and the session, so they cannot fall on two
    // sides of midnight.
    const int64_t startMs = mdrec::NowEpochMs();
    // Without this the loop would stop before its first pass and leave a recording of the initial
    // files alone.
    if (untilMs >= 0 && mdrec::LocalMsOfDay(startMs) >= untilMs)
        return Fail(kExitUsage, "--until " + settings.until + " has already passed today");
    session.date = mdrec::LocalDateOf(startMs);
    session.startEpochMs = startMs;
    session.periodMs = settings.periodMs;
    session.recorder = "mdsim (" + Platform() + ")";
    std::string error;
    if (!mdrec::SourcesFromConfig(session.configText, session.date, &session.sources, &error))
        return Fail(kExitUsage, settings.config + ": " + error);

    mdrec::Writer writer;
    if (!writer.Open(settings.out, session, &error)) return Fail(kExitFailed, error);
    mdrec::Recorder recorder(&writer);
    // In place before the initial files are written, so Ctrl-C during that work is picked up by
    // the loop and the recording still gets its end entry.
    mdtools::InstallInterruptHandler();
    if (!recorder.Start(session, startMs, &error)) return Fail(kExitFailed, error);
    int missing = 0;
    for (const mdrec::Source& source : session.sources) {
        mdtools::FileStatus status;
        std::string reason;
        if (mdtools::StatShared(source.path, &status, &reason) == 0) {
            fprintf(stderr, "mdsim: note: %s (%s) is not there yet; recorded once it appears\n",
                    source.path.c_str(), source.key.c_str());
            ++missing;
        }
    }
    fprintf(out, "mdsim: recording %zu files of %s (%d missing) every %d ms into %s\n",
            session.sources.size(), session.date.c_str(), missing, settings.periodMs,
            settings.out.c_str());
    fflush(out);

    // The steady clock paces the passes, so a change of the system time does not disturb them; the
    // wall clock gives the times handed to the recorder.
    const auto started = std::chrono::steady_clock::now();
    const auto period = std::chrono::milliseconds(settings.periodMs);
    std::string reason = "interrupted";
    long changes = 0;
    for (long pass = 1;; ++pass) {
        auto due = started + pass * period;
        auto now = std::chrono::steady_clock::now();
        // Passes missed while the machine was busy are skipped, not caught up.
        if (due < now) {
            // Jumps to the latest pass already due: with 50 ms, pass 3 was due at 150; at 270 this
            // adds 2, and pass 5, due at 250, runs at once. The next is due at 300.
            pass += (now - due) / period;
            due = started + pass * period;
        }
        // Sleeps at most 100 ms at a time, so Ctrl-C is noticed soon even with a period of a
        // minute.
        while (!mdtools::Interrupted() && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_until(
                std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        if (mdtools::Interrupted()) break;
        const int64_t passMs = mdrec::NowEpochMs();
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (settings.seconds > 0 && elapsed >= settings.seconds) {
            reason = "seconds";
            break;
        }
        // The date test covers midnight: with --until 23:59:59 a pass that comes a little late
        // sees a time of day near 0, which would otherwise look like long before the end.
        if (untilMs >= 0 && (mdrec::LocalMsOfDay(passMs) >= untilMs ||
                             mdrec::LocalDateOf(passMs) != session.date)) {
            reason = "until";
            break;
        }
        int changed = recorder.Pass(passMs, &error);
        if (changed < 0) return Fail(kExitFailed, error);
        changes += changed;
    }
    mdrec::End end;
    end.steps = recorder.StepsWritten();
    end.epochMs = mdrec::NowEpochMs();
    end.reason = reason;
    if (!writer.AppendEnd(end, &error)) return Fail(kExitFailed, error);
    writer.Close();
    double seconds = static_cast<double>(end.epochMs - startMs) / 1000.0;
    fprintf(out,
            "mdsim: recorded %s (%ld file changes after the initial files) in %.1f s: "
            "%llu bytes for %llu bytes of content (%s)\n",
            Steps(end.steps).c_str(), changes, seconds,
            static_cast<unsigned long long>(writer.BytesWritten()),
            static_cast<unsigned long long>(recorder.ContentBytes()), reason.c_str());
    return 0;
}

// A cut recording is a result, not a failure: it is described on out and returns kExitCut, while a
// file without a usable header or a whole entry goes to standard error with 1.
int RunVerify(const std::string& path, FILE* out) {
    mdrec::VerifyReport report;
    std::string error;
    if (!mdrec::Verify(path, &report, &error)) return Fail(kExitFailed, error);
    if (!report.headerOk || report.wholeEntries == 0) {
        return Fail(kExitFailed, report.headerError);
    }
    std::string span = report.steps == 0 ? std::string("no step")
                                         : "steps from " + mdrec::ClockText(report.firstMsOfDay) +
                                               " to " + mdrec::ClockText(report.lastMsOfDay);
    fprintf(out, "%s: format %u; %llu whole entries (the session, %s%s), %s\n", path.c_str(),
            mdrec::kFormatVersion, static_cast<unsigned long long>(report.wholeEntries),
            Steps(report.steps).c_str(), report.ended ? ", the end" : "", span.c_str());
    if (report.cut) {
        // Steps count from 0, so with 5 whole steps the last one played is step 4; the test for 0
        // keeps the unsigned subtraction from wrapping.
        fprintf(out, "%s: cut at byte %llu of %llu: %s; it plays up to step %llu\n", path.c_str(),
                static_cast<unsigned long long>(report.wholeBytes),
                static_cast<unsigned long long>(report.fileSize), report.cutReason.c_str(),
                static_cast<unsigned long long>(report.steps == 0 ? 0 : report.steps - 1));
        return kExitCut;
    }
    fprintf(out, "%s: all %llu bytes whole%s\n", path.c_str(),
            static_cast<unsigned long long>(report.fileSize),
            report.ended ? "" : "; no end entry (the recorder is still running or was killed)");
    return 0;
}

int RunReplay(const ReplaySettings& settings, FILE* out) {
    mdrec::PlayOptions options;
    options.dir = settings.dir;
    if (settings.speed == "max") {
        // 0 stands for playing without waits, which is why a typed 0 is refused below.
        options.speed = 0;
    } else {
        char* end = nullptr;
        options.speed = strtod(settings.speed.c_str(), &end);
        // Written as not above 0 so that NaN is refused too; the end pointer catches trailing text
        // such as 2x.
        if (settings.speed.empty() || *end != '\0' || !(options.speed > 0) || options.speed > 1e6)
            return Fail(kExitUsage,
                        "--speed wants a factor above 0 (1 the recorded pace) or max, not \"" +
                            settings.speed + "\"");
    }
    if (!settings.from.empty() && !mdrec::ParseClock(settings.from, &options.fromMs))
        return Fail(kExitUsage, "--from wants HH:MM or HH:MM:SS, not \"" + settings.from + "\"");
    if (!settings.to.empty() && !mdrec::ParseClock(settings.to, &options.toMs))
        return Fail(kExitUsage, "--to wants HH:MM or HH:MM:SS, not \"" + settings.to + "\"");
    if (options.fromMs >= 0 && options.toMs >= 0 && options.toMs <= options.fromMs)
        return Fail(kExitUsage, "--to must come after --from");
    options.asToday = settings.asToday;
    mdtools::InstallInterruptHandler();
    // The waiting for a step's time happens inside the player, not in the loop below, so the
    // player needs its own way to see Ctrl-C.
    options.interrupted = [] { return mdtools::Interrupted(); };

    mdrec::Player player;
    std::string error;
    if (!player.Open(settings.recording, options, &error)) return Fail(kExitFailed, error);
    if (!player.WriteHostIni(&error)) return Fail(kExitFailed, error);
    const mdrec::Session& session = player.GetSession();
    fprintf(out, "mdsim: replaying the recording of %s (%zu files) into %s%s\n",
            session.date.c_str(), session.sources.size(), settings.dir.c_str(),
            player.PlayedDate() != session.date ? (", dated " + player.PlayedDate()).c_str() : "");
    fflush(out);

    const auto started = std::chrono::steady_clock::now();
    mdrec::StepInfo step;
    long played = 0;
    std::string first, last;
    // A false result does not say why the playing ended; the error and then the cut are asked for
    // afterwards, so a failure outranks a cut in the exit code.
    while (player.ApplyNextStep(&step)) {
        ++played;
        if (first.empty()) first = step.clock;
        last = step.clock;
        if (!settings.steps) continue;
        std::string line = "step " + std::to_string(step.index) + " " + step.clock +
                           (step.catchUp ? " (up to --from)" : "") + ":";
        for (const mdrec::FileStepInfo& file : step.files) {
            line += " " + file.key + " " + mdrec::ChangeKindName(file.kind);
            if (file.header) line += " header";
            if (!file.rows.empty()) {
                line += " rows";
                for (size_t i = 0; i < file.rows.size(); ++i)
                    line += (i == 0 ? " " : ",") + std::to_string(file.rows[i]);
            }
            line += ";";
        }
        // Takes off the last semicolon, or the colon when the step lists no files.
        line.pop_back();
        fprintf(out, "%s\n", line.c_str());
    }
    if (!player.Error().empty()) return Fail(kExitFailed, player.Error());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fprintf(out, "mdsim: replayed %s%s in %.2f s; %s/host.ini names the files\n",
            Steps(played).c_str(), played == 0 ? "" : (" (" + first + " .. " + last + ")").c_str(),
            seconds, settings.dir.c_str());
    if (player.Cut()) {
        fprintf(stderr, "mdsim: the recording is cut (%s): replayed up to its last whole entry\n",
                player.CutReason().c_str());
        return kExitCut;
    }
    return 0;
}

}  // namespace mdsim

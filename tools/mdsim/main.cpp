// mdsim: an exchange simulator for mdlink. "init" writes one trading day's files, "run"
// keeps rewriting them as the exchange does. Deterministic for a seed.
#include <CLI/CLI.hpp>
#include <csignal>
#include <ctime>
#include <string>

#include "day_files.h"
#include "market_run.h"
#include "model.h"
#include "recording.h"

namespace {

// Exit code for a command line that cannot be used; 1 is left for work that was started and
// failed. The record and replay commands return the same 2 for settings they refuse, so a script
// can tell the two cases apart.
const int kExitUsage = 2;

// Runs in signal context, where little is allowed, so it does no more than set the flag that
// RunMarket reads before its next update. Printing or closing files does not belong here.
extern "C" void OnInterrupt(int) {
    mdsim::RequestStop();
}

// Today's date as YYYYMMDD in local time. The result of localtime is copied at once because the
// library hands out a shared static buffer. Eight digits and the terminator fit into text.
std::string LocalDate() {
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

// The length and digit test comes first, so stoi gets two digits and cannot throw. Month and day
// are then checked against fixed ranges, independent of each other: 20250131 passes, 20251301
// fails on month 13 and 2025-1-3 on its dashes.
bool IsDate(const std::string& text) {
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int month = std::stoi(text.substr(4, 2));
    int day = std::stoi(text.substr(6, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

// Declares the options, parses once, then hands over to the one subcommand that was named. The
// option variables are locals bound by reference, so they must stay alive until parsing is done,
// and their initial values are the defaults when an option is absent.
int main(int argc, char** argv) {
    CLI::App app(
        "mdsim: a simulated Shenzhen-Hong Kong connect exchange for mdlink.\n"
        "  mdsim init DIR   writes a trading day's files and DIR/host.ini for mdhost\n"
        "  mdsim run DIR    keeps rewriting the quote, quota and control rows in place\n"
        "  mdsim record     records the files a host configuration names (DAY.mdrec)\n"
        "  mdsim replay     plays a recording into a folder",
        "mdsim");
    app.set_version_flag("--version", "mdsim " MDLINK_VERSION_TEXT);
    // Exactly one subcommand has to be given. The end of main relies on it: when init, record and
    // replay were not chosen, run was.
    app.require_subcommand(1);

    std::string initDir, date;
    int securities = 20;
    uint64_t initSeed = 1;
    CLI::App* init = app.add_subcommand(
        "init",
        "write SJSHKHQ.DBF, SJSSCXX.DBF, SJSZQXX.DBF, the dated reference files and "
        "host.ini into DIR");
    init->add_option("DIR", initDir, "the folder (created when missing)")->required();
    init->add_option("--date", date, "the trading date YYYYMMDD (default: today, local time)");
    // The lower bound of 1 matters beyond the message: the summary after writing takes front() and
    // back() of the securities, which need at least one element.
    init->add_option("--securities", securities, "number of Hong Kong securities (default 20)")
        ->check(CLI::Range(1, 5000));
    init->add_option("--seed", initSeed, "seed of the random market (default 1)");

    std::string runDir;
    mdsim::RunSettings run;
    CLI::App* runCommand = app.add_subcommand(
        "run",
        "rewrite quote rows in place (random walk of HQAPCJ, HQCJSL, HQCJJE), now and "
        "then SCSYED and a ZQYWKZ control string; one line of report a second");
    runCommand->add_option("DIR", runDir, "a folder written by mdsim init")->required();
    runCommand->add_option("--rate", run.rate, "quote updates per second (default 20)")
        ->check(CLI::Range(1, 100000));
    runCommand->add_option("--seconds", run.seconds, "how long to run (default: until Ctrl-C)")
        ->check(CLI::Range(0.0, 1e9));
    runCommand->add_option("--seed", run.seed, "seed of the random walk (default 1)");
    runCommand->add_flag("--fast", run.fast,
                         "do each second's updates at once, without waiting (for tests)");
    runCommand->add_flag("--report-updates", run.reportUpdates,
                         "one line per quote update with the time it was written (for mdsoak)");

    mdsim::RecordSettings record;
    std::string verifyPath;
    CLI::App* recordCommand = app.add_subcommand(
        "record",
        "follow every file a host configuration names (dated names resolved as the plug-in "
        "does), reading only: the whole files at the start, then every change with its time, "
        "into one recording; with --verify, check a recording instead");
    // Neither this option nor --out is marked required, since --verify works without them; their
    // presence is checked by hand once parsing is done.
    recordCommand->add_option("--config", record.config, "the host's configuration (INI)");
    recordCommand->add_option("--out", record.out, "the recording to write (DAY.mdrec)");
    CLI::Option* seconds =
        recordCommand->add_option("--seconds", record.seconds, "stop after S seconds")
            ->check(CLI::Range(0.001, 1e9));
    recordCommand
        ->add_option("--until", record.until, "stop at this local time HH:MM (or HH:MM:SS)")
        ->excludes(seconds);
    recordCommand->add_option("--period", record.periodMs, "one pass every MS ms (default 50)")
        ->check(CLI::Range(1, 60000));
    // --verify reads an existing recording, so the options that say what to record and until when
    // are refused beside it.
    recordCommand
        ->add_option("--verify", verifyPath,
                     "check the recording FILE: how many entries are whole, where it is cut "
                     "(exit 0 whole, 3 cut, 1 no recording)")
        ->excludes("--config")
        ->excludes("--out")
        ->excludes("--seconds")
        ->excludes("--until");

    mdsim::ReplaySettings replay;
    CLI::App* replayCommand = app.add_subcommand(
        "replay",
        "re-create a recording's files in DIR and apply every change as the exchange made it "
        "(rows in place, replacements as renames); writes DIR/host.ini (exit 0 played whole, "
        "3 played up to a cut entry)");
    replayCommand->add_option("RECORDING", replay.recording, "the recording (DAY.mdrec)")
        ->required();
    replayCommand->add_option("--dir", replay.dir, "the folder (created when missing)")->required();
    // Kept as text because of the word max; RunReplay turns it into a number and refuses what does
    // not parse.
    replayCommand->add_option("--speed", replay.speed,
                              "N times the recorded pace (default 1), or max: as fast as the "
                              "files can be written");
    replayCommand->add_option("--from", replay.from,
                              "start at this recorded time HH:MM (the changes before it are "
                              "applied at once)");
    replayCommand->add_option("--to", replay.to, "stop before this recorded time HH:MM");
    replayCommand->add_flag("--as-today", replay.asToday,
                            "move the recorded date to today's in the dated file names and the "
                            "date of row 1 of each DBF, so that the plug-in accepts the day");
    replayCommand->add_flag("--steps", replay.steps,
                            "one line per step: its time, and each file's change and rows");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help, the version or the error text. Help and version arrive here as
        // exceptions too, with code 0; the library's various error codes are folded into the
        // single usage code.
        int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    if (init->parsed()) {
        if (date.empty()) date = LocalDate();
        if (!IsDate(date)) {
            fprintf(stderr, "mdsim: --date wants YYYYMMDD, not %s\n", date.c_str());
            return kExitUsage;
        }
        mdsim::TradingDay day = mdsim::MakeTradingDay(date, securities, initSeed);
        std::string error;
        if (!mdsim::WriteDayFiles(initDir, day, &error)) {
            fprintf(stderr, "mdsim: %s\n", error.c_str());
            return 1;
        }
        printf("mdsim: wrote the trading day %s with %zu securities (%s .. %s) into %s\n",
               date.c_str(), day.securities.size(), day.securities.front().code.c_str(),
               day.securities.back().code.c_str(), initDir.c_str());
        printf("mdsim: mdhost --config %s/host.ini\n", initDir.c_str());
        // Not an error: another day's files are what a test of the date checks wants.
        const std::string today = LocalDate();
        if (date != today)
            fprintf(stderr,
                    "mdsim: note: the plug-in publishes only files of the local date (today "
                    "%s); it reports these of %s as another day's and publishes nothing from "
                    "them\n",
                    today.c_str(), date.c_str());
        return 0;
    }

    if (recordCommand->parsed()) {
        if (!verifyPath.empty()) return mdsim::RunVerify(verifyPath, stdout);
        if (record.config.empty() || record.out.empty()) {
            fprintf(stderr,
                    "mdsim: record wants --config FILE and --out FILE (or --verify FILE)\n");
            return kExitUsage;
        }
        return mdsim::RunRecord(record, stdout);
    }
    if (replayCommand->parsed()) return mdsim::RunReplay(replay, stdout);

    // Installed for run alone: init has returned by now and keeps the default Ctrl-C, while
    // RunRecord and RunReplay install a handler of their own. Both signals must be caught before
    // RunMarket enters its loop, which without --seconds has no other regular end.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return mdsim::RunMarket(runDir, run, stdout);
}

// mdsoak: a bounded soak of the plug-in under mdhost while mdsim and the soak itself
// rewrite, resize, replace and abandon the exchange's files. Exit code 0 when every check
// passed, 1 when one failed, 2 for bad arguments.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak.h"
#include "tools/common/child_process.h"

int main(int argc, char** argv) {
    CLI::App app(
        "mdsoak: runs mdhost with the plug-in (UDP on) while mdsim rewrites the files at a high\n"
        "rate and the soak grows, shrinks and replaces them and kills mdsim now and then.\n"
        "At the end it checks that the last value of every row reached the host on both paths\n"
        "within two passes of each (counted, not timed), that every update written was followed\n"
        "by a publication of its row, and that the host's resident memory and open files stayed\n"
        "flat after the warm-up. The times (latency, the passes after the stop) are reported\n"
        "against the targets of a quiet machine and do not decide the verdict.",
        "mdsoak");
    app.set_version_flag("--version", "mdsoak " MDLINK_VERSION_TEXT);
    mdsoak::SoakSettings settings;
    // Defaults go in before parsing, so an option on the command line overrides both this folder
    // and the environment's seconds.
    settings.binDir = mdtools::ExecutableDir();
    const char* fromEnv = getenv("MDLINK_SOAK_SECONDS");
    if (fromEnv != nullptr && *fromEnv) settings.seconds = atof(fromEnv);
    app.add_option("--seconds", settings.seconds,
                   "how long the writer runs (default $MDLINK_SOAK_SECONDS or 120)")
        ->check(CLI::Range(5.0, 1e7));
    app.add_option("--rate", settings.rate, "mdsim's row updates a second (default 5000)")
        ->check(CLI::Range(1, 100000));
    app.add_option("--securities", settings.securities, "quote rows (default 500)")
        ->check(CLI::Range(10, 5000));
    // Besides pacing mdhost, this is the lower bound of the tick from which the stream path's
    // targets are worked out.
    app.add_option("--interval", settings.intervalMs, "mdhost's tick in ms (default 100)")
        ->check(CLI::Range(1, 10000));
    // Each restart of mdsim takes the next number: with seed 7 the first run gets 7 and the one
    // after a kill 8.
    app.add_option("--seed", settings.seed, "seed of the files, the writer and the events");
    app.add_option("--dir", settings.dir, "working folder (default: a new temporary one)");
    // Matters only for a temporary folder after a passed run; a folder given with --dir, or one of
    // a failed run, stays anyway.
    app.add_flag("--keep", settings.keep, "keep the working folder");
    app.add_option("--bin", settings.binDir,
                   "folder of mdhost, mdsim and the plug-in (default: mdsoak's own)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help, version or error text and gives 0 for the first two. Any other
        // code becomes 2, so that bad arguments can't be taken for a failed check (1).
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // RunSoak appends program names directly: "/opt/bin" becomes "/opt/bin/" and then
    // "/opt/bin/mdsim".
    if (!settings.binDir.empty() && settings.binDir.back() != '/') settings.binDir += '/';
    // Progress goes to standard error so that standard output carries the report alone.
    settings.progress = stderr;
    mdsoak::SoakReport report = mdsoak::RunSoak(settings);
    mdsoak::PrintReport(report, stdout);
    return report.passed ? 0 : 1;
}

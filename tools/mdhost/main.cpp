// mdhost: loads the plug-in the way the market-data server does and runs it, either as the
// server's loop or by a script of single calls, reporting every call, callback and reply.

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "compare.h"
#include "explain.h"
#include "plugin.h"
#include "printer.h"
#include "replay.h"
#include "script.h"
#include "session.h"
#include "tools/common/ini_config.h"
#include "tools/common/platform.h"

namespace {

// Exit codes: 0 done, 1 something mdhost needs could not be had, 2 bad input.
const int kExitFailure = 1;
const int kExitUsage = 2;

// Hands `code` back so that a caller can report and leave in one statement. The text goes to
// stderr, which keeps it out of the JSON lines on stdout.
int Fail(int code, const std::string& message) {
    fprintf(stderr, "mdhost: %s\n", message.c_str());
    return code;
}

// Reads in binary mode, so line ends arrive unchanged. False means the file could not be opened,
// and *text is then untouched; an empty file gives true and an empty text.
bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

bool ParseHostPort(const std::string& text, std::string* host, int* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    *host = text.substr(0, colon);
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so "80x" leaves `end` on the x and is
    // refused. A number too large for a long comes back as the largest long and fails the range
    // check.
    long value = strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

// An "init" without arguments reads the host's configuration; "init null" has an argument and so
// does without one.
bool NeedsConfig(const std::vector<mdhost::Command>& commands) {
    for (const mdhost::Command& command : commands)
        if (command.name == "init" && command.args.empty()) return true;
    return false;
}

}  // namespace

// Works from the cheapest check to the costliest: options, then commands, configuration and UDP
// target, and only then the plug-in and the socket. A subcommand leaves early with its own options
// and touches none of the later steps.
int main(int argc, char** argv) {
    // As a host does: the plug-in reads the encoding of its paths from the locale's LC_CTYPE
    // (numbers keep the "C" form).
    setlocale(LC_CTYPE, "");
    mdtools::UseUtf8Console();
    // On Windows the command line as wide characters (argv has lost what the ANSI code page
    // lacks).
    std::vector<std::string> arguments = mdtools::ProgramArguments(argc, argv);
    // CLI11 wants a char** as main gets it. These pointers lead into the strings of `arguments`,
    // so that vector must stay as it is until the parse is done.
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments) argumentPointers.push_back(&argument[0]);
    CLI::App app(
        "mdhost: loads the mdlink plug-in as a market-data host does and runs it.\n"
        "Without commands it runs the host loop: both callbacks, InitHQScan, StartScan with\n"
        "UDP on, then every --interval ms RealCall until it returns 1 and TimeCall the same\n"
        "way, until --seconds pass or Ctrl-C; then StopScan, ReleaseHQScan and a summary.\n"
        "With -e or --script it runs only the commands given.",
        "mdhost");
    app.set_version_flag("--version", "mdhost " MDLINK_VERSION_TEXT);
    // The options below are bound to these variables and written during the parse. An option that
    // is not given leaves its variable at the value set here, so these are the real defaults.
    std::string configPath, pluginPath, udpTarget, exec, scriptPath;
    bool json = false, watch = false, changes = false, explain = false;
    double seconds = 0;
    int interval = 100, maxCalls = 100000;
    app.add_option("--config", configPath,
                   "the host's configuration (INI: sections LNKMD, "
                   "miscconfig, exchange_enable)");
    app.add_option("--plugin", pluginPath, "the plug-in library (default: the one beside mdhost)");
    // The pointer is kept so that the three flags after it can exclude --json. CLI11 then refuses
    // such a pair as a parse error, which ends with exit code 2.
    CLI::Option* jsonFlag = app.add_flag(
        "--json", json, "JSON Lines: one JSON object a line for every event, nothing else");
    app.add_flag("--watch", watch, "a live table of quotes, quota and message rates")
        ->excludes(jsonFlag);
    app.add_flag("--changes", changes,
                 "readable output of changes only: a message unlike the last of its kind, "
                 "function and code; each log text once (counts and JSON unaffected)")
        ->excludes(jsonFlag);
    app.add_flag("--explain", explain,
                 "readable log lines with the meaning of their text (docs/messages.md)")
        ->excludes(jsonFlag);
    app.add_option("--udp", udpTarget, "send every UDP push (kind 2) as a datagram to HOST:PORT");
    // 0 is inside the range because it stands for no time limit.
    app.add_option("--seconds", seconds, "how long the host loop runs (0: until Ctrl-C)")
        ->check(CLI::Range(0.0, 1e9));
    app.add_option("--interval", interval, "milliseconds between two ticks (default 100)")
        ->check(CLI::Range(0, 3600000));
    app.add_option("--max-calls", maxCalls,
                   "calls of RealCall or TimeCall per tick at most (default 100000)")
        ->check(CLI::Range(1, 100000000));
    // -e and --script exclude each other, so `commands` is filled from one source at most.
    CLI::Option* execOption = app.add_option("-e", exec, "commands separated by \";\"");
    app.add_option("--script", scriptPath,
                   "a file of commands, or - for standard input "
                   "(each line runs as it arrives)")
        ->excludes(execOption);
    app.footer(mdhost::CommandHelp());

    // The subcommands have options of their own, even where the names repeat. "mdhost check
    // --config F" fills checkOptions.configPath; a --config before the word "check" belongs to the
    // main command and fills configPath, which the check does not get. Each options object must
    // live until its Run function returns.
    mdhost::CheckOptions checkOptions;
    CLI::App* check = app.add_subcommand(
        "check",
        "mdhost check --config FILE [--date YYYYMMDD] [--json] [--strict]: would the plug-in\n"
        "prepare every configured source on the date, and publish what the files hold? Runs the\n"
        "plug-in's own preparation of each source (reference files, then the real-time files)\n"
        "and examines the configuration and each file; prints one row for the configuration and\n"
        "one a source: key, path, verdict (ok, warn, fail) and why, each warning with what the\n"
        "host loses.");
    check->add_option("--config", checkOptions.configPath,
                      "the host's configuration (INI), as for the host loop");
    check->add_option("--date", checkOptions.date,
                      "the date YYYYMMDD to check (default: today, local time), e.g. tomorrow's "
                      "staged files");
    check->add_flag("--json", checkOptions.json,
                    "JSON Lines: one JSON object a line per row, then a summary object");
    check->add_flag("--strict", checkOptions.strict, "exit 1 on a warning too");
    check->footer(
        "Exit codes: 0 every configured source would be prepared and nothing is lost; 1 it would\n"
        "not prepare every source (or, with --strict, something is lost); 2 bad use (no or\n"
        "unreadable configuration, a bad date); 3 it would prepare every source, but a warning\n"
        "says what the day loses.");
    mdhost::ExplainOptions explainOptions;
    CLI::App* explainCommand = mdhost::AddExplainCommand(&app, &explainOptions);
    mdhost::ReplayOptions replayOptions;
    CLI::App* replay = app.add_subcommand(
        "replay",
        "mdhost replay DAY.mdrec --plugin LIB --out RUN.jsonl [--script FILE]: runs one build\n"
        "on a recording step by step (the changes of one recorder pass, then two whole scan\n"
        "passes, RealCall and TimeCall until they return 1, the step's queries) and writes\n"
        "every publication, log text and reply, normalised, one JSON object a line.");
    replay->add_option("RECORDING", replayOptions.recording, "the recording (mdsim record)")
        ->required();
    replay->add_option("--plugin", replayOptions.plugin,
                       "the plug-in library (default: the one beside mdhost)");
    replay->add_option("--out", replayOptions.out, "the run to write (JSON lines)")->required();
    replay->add_option("--script", replayOptions.script,
                       "queries to ask: lines \"every|step N|at HH:MM[:SS] query FUNCTION "
                       "[CODE [VERSION]]\", \"auto off\"");
    replay->add_option("--dir", replayOptions.dir,
                       "the folder to re-create the files in (default: a temporary one, "
                       "removed afterwards)");
    replay->add_option("--passes", replayOptions.passes, "whole scan passes per step (default 2)")
        ->check(CLI::Range(1, 100));
    replay->footer(
        "Without a script, every step that changed rows of SJSHKHQ.DBF asks query 389 (version\n"
        "33) for each of their codes, and every step that changed SJSSCXX.DBF query 392.\n"
        "Exit codes: 0 done; 1 something could not be had (the plug-in, a folder, a stalled\n"
        "scan thread); 2 bad use (options, no recording, a bad script).");

    mdhost::CompareOptions compareOptions;
    CLI::App* compare = app.add_subcommand(
        "compare",
        "mdhost compare RUN-A.jsonl RUN-B.jsonl [--json] [--html REPORT.html]\n"
        "mdhost compare DAY.mdrec --plugin A --plugin B [--json] [--html REPORT.html]\n"
        "compares two runs of mdhost replay (or replays the recording with both builds first)\n"
        "step by step: every difference with its step, recorded time, record and both values,\n"
        "and a summary per function.");
    // One input or two: a recording to replay with both builds, or two finished runs.
    compare->add_option("INPUT", compareOptions.inputs, "two runs, or one recording")
        ->required()
        ->expected(1, 2);
    // An option bound to a vector would otherwise take all the values that follow it. In "--plugin
    // A --plugin B DAY.mdrec" the recording would become a third plug-in; with extra arguments
    // off, each --plugin takes one value and DAY.mdrec is left for INPUT.
    compare
        ->add_option("--plugin", compareOptions.plugins,
                     "with a recording: the two builds, A first (--plugin A --plugin B)")
        ->allow_extra_args(false);
    compare->add_flag("--json", compareOptions.json,
                      "one JSON object: verdict, summary, differences");
    compare->add_option("--html", compareOptions.html,
                        "also write a self-contained HTML report with a chart");
    compare->add_option("--keep", compareOptions.keep,
                        "with a recording: keep the two runs in this folder (a.jsonl, b.jsonl)");
    compare->footer(
        "Exit codes: 0 identical; 1 they differ; 2 bad use (or a run that cannot be had).");
    // --help and --version also arrive as exceptions, for which app.exit prints the text and
    // returns 0. CLI11 has a separate code for each kind of real error; they are all folded into
    // 2, the code for bad use.
    try {
        app.parse(static_cast<int>(argumentPointers.size()), argumentPointers.data());
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    // A subcommand converts to true when it was named on the command line.
    if (*check) return mdhost::RunCheck(checkOptions, stdout, stderr);
    if (*explainCommand) return mdhost::RunExplain(explainOptions, stdout);
    if (*replay) {
        mdtools::InstallInterruptHandler();
        return mdhost::RunReplay(replayOptions, stderr);
    }
    if (*compare) return mdhost::RunCompare(compareOptions, stdout, stderr);

    // Commands are checked before the plug-in is loaded: bad input runs nothing.
    std::vector<mdhost::Command> commands;
    std::string error;
    // "-" is not read here: its commands are unknown until they arrive, so they are parsed line by
    // line at the end of main.
    bool fromStdin = scriptPath == "-";
    bool scripted = !exec.empty() || !scriptPath.empty();
    if (!exec.empty() && !mdhost::ParseCommands(exec, &commands, &error))
        return Fail(kExitUsage, error);
    // Text that parses to no command is refused for -e only. A script file without commands is
    // accepted and goes through the start and the finish with nothing in between.
    if (scripted && !exec.empty() && commands.empty())
        return Fail(kExitUsage, "-e holds no command");
    // A script file is parsed whole before its first command runs, so a mistake on its last line
    // still stops everything.
    if (!scriptPath.empty() && !fromStdin) {
        std::string text;
        if (!ReadWholeFile(scriptPath, &text))
            return Fail(kExitFailure, "cannot read the script " + scriptPath);
        if (!mdhost::ParseCommands(text, &commands, &error))
            return Fail(kExitUsage, scriptPath + ": " + error);
    }

    // Stays null without --config, and the session is then given a null pointer. A script may run
    // that way as long as no "init" needs the file.
    std::unique_ptr<mdtools::IniConfig> config;
    if (!configPath.empty()) {
        if (!mdtools::IsPlainFile(configPath))
            return Fail(kExitFailure, "the configuration " + configPath + " does not exist");
        config.reset(new mdtools::IniConfig());
        mdtools::IniFault fault;
        if (!config->LoadFile(configPath, &fault)) {
            if (fault.line == 0)
                return Fail(kExitFailure, "cannot read the configuration " + configPath);
            return Fail(kExitUsage, "the configuration " + configPath +
                                        " is no valid INI file: line " +
                                        std::to_string(fault.line) + ": " + fault.what);
        }
    } else if (!scripted) {
        return Fail(kExitUsage, "the host loop needs --config FILE (see --help)");
    } else if (NeedsConfig(commands)) {
        // This covers -e and script files; for standard input `commands` is still empty here, and
        // the same test is made on each line as it comes.
        return Fail(kExitUsage, "\"init\" needs --config FILE (or use \"init null\")");
    }

    std::string udpHost;
    int udpPort = 0;
    if (!udpTarget.empty() && !ParseHostPort(udpTarget, &udpHost, &udpPort))
        return Fail(kExitUsage, "--udp wants HOST:PORT, not " + udpTarget);

    mdhost::Plugin plugin;
    std::string library = mdhost::PluginPath(pluginPath);
    if (!plugin.Load(library, &error)) return Fail(kExitFailure, error);

    // Null without --udp; settings.hasUdp below tells the session which case it has.
    std::unique_ptr<mdtools::UdpSender> udp;
    if (!udpTarget.empty()) {
        udp = mdtools::OpenUdpSender(udpHost, udpPort, &error);
        if (!udp) return Fail(kExitFailure, "cannot send to " + udpTarget + ": " + error);
    }

    // Until here Ctrl-C ends the process at once. From here on it only sets a flag, so what
    // follows has to look at Interrupted() to stop.
    mdtools::InstallInterruptHandler();
    mdhost::OutputMode mode = json    ? mdhost::OutputMode::kJson
                              : watch ? mdhost::OutputMode::kWatch
                                      : mdhost::OutputMode::kHuman;
    mdhost::Printer printer(mode, stdout);
    printer.SetChangesOnly(changes);
    printer.SetExplain(explain);
    mdhost::HostSettings settings;
    settings.intervalMs = interval;
    settings.maxCalls = maxCalls;
    settings.hasUdp = udp != nullptr;
    // The session gets plain pointers and owns none of these objects. Locals are destroyed in
    // reverse order, so the session goes first, then the printer, the socket, the plug-in and the
    // configuration; keep the declarations in this order.
    mdhost::Session session(&plugin, config.get(), &printer, udp.get(), settings);
    printer.Note("mdhost: plug-in " + library +
                 (configPath.empty() ? std::string() : ", configuration " + configPath));

    // The host loop's result is the exit code. Everything below is for scripted runs only.
    if (!scripted) return session.HostLoop(seconds);

    printer.StartWatch();
    int code = 0;
    bool going = true;
    // A false from Run ends the script: the commands left are dropped and standard input is not
    // read. The exit code stays 0, since only a bad line from standard input changes it.
    for (const mdhost::Command& command : commands) {
        going = session.Run(command);
        if (!going) break;
    }
    if (going && fromStdin) {
        std::string line;
        // Each line is parsed and run before the next is read, so whoever feeds the pipe can wait
        // for the output of one command before sending another. By the time a bad line turns up,
        // the lines before it have already run.
        while (mdtools::ReadStdinLine(&line)) {
            std::vector<mdhost::Command> next;
            // The whole line is checked before its first command runs, so a line "A; B" with a bad
            // B does not run A either.
            if (!mdhost::ParseCommands(line, &next, &error) || (!config && NeedsConfig(next))) {
                // An empty `error` means that the line parsed well and only the configuration is
                // missing.
                if (error.empty()) error = "\"init\" needs --config FILE";
                fprintf(stderr, "mdhost: %s\n", error.c_str());
                code = kExitUsage;
                // Leaves the loop instead of returning, so that the live table is stopped and the
                // session finished on this path too.
                break;
            }
            for (const mdhost::Command& command : next) {
                going = session.Run(command);
                if (!going) break;
            }
            if (!going) break;
        }
    }
    // Every way out of the scripted part comes through here: commands done, a false from Run, a
    // bad line, the end of the input or Ctrl-C.
    printer.StopWatch();
    session.Finish(mdtools::Interrupted());
    return code;
}

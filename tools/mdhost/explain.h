// mdhost explain: what a log line copied from a host's log means and what to do about it,
// from the messages guide (docs/messages.md) that the build embeds in mdhost. It runs no
// plug-in. The same guide glosses the log lines of a live run (--explain).
#ifndef MDLINK_TOOLS_MDHOST_EXPLAIN_H
#define MDLINK_TOOLS_MDHOST_EXPLAIN_H

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/messages_guide.h"

namespace mdhost {

// The messages of the embedded guide, parsed once.
const std::vector<mdtools::GuideMessage>& GuideMessages();

// "  = " the meaning " → " what to do, for a log text; "" for a text the guide lacks.
std::string GlossOf(const std::string& text);

struct ExplainOptions {
    std::vector<std::string> lines;  // empty or "-": the lines of standard input
};

// Adds the "explain" subcommand to `app`, filling *options.
CLI::App* AddExplainCommand(CLI::App* app, ExplainOptions* options);

// Explains every line: 0 when each was a message of the plug-in, 1 when one was not.
// Blank lines are skipped.
int RunExplain(const ExplainOptions& options, FILE* out);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_EXPLAIN_H

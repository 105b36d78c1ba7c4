// mdhost's commands: parsed from -e text, a script file or standard input, and checked
// before anything runs, so that a typing error does not leave half a scenario behind.
#ifndef MDLINK_TOOLS_MDHOST_SCRIPT_H
#define MDLINK_TOOLS_MDHOST_SCRIPT_H

#include <string>
#include <vector>

namespace mdhost {

struct Command {
    std::string name;               // "register", "init", …
    std::vector<std::string> args;  // as written, checked against the command
    std::string text;               // the command as written, for messages
};

// Parses text of one or more lines: commands are separated by ";" or line ends, "#" starts a
// comment, words are separated by blanks and "…" quotes a word (so "" is an empty code).
// Appends the commands to *out. False with a message naming the command on the first error.
bool ParseCommands(const std::string& text, std::vector<Command>* out, std::string* error);

// The commands and their arguments, for --help.
const char* CommandHelp();

// Helpers the session uses to read checked arguments.
int IntArg(const Command& command, size_t index, int fallback);
double NumberArg(const Command& command, size_t index, double fallback);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_SCRIPT_H

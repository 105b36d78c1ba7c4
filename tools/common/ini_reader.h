// The INI reader of the host's configuration, the same on every system and without a limit
// on the length of a line. It keeps the rules the configuration has always been read by
// (those of inih as Debian builds it):
// - "[section]" lines; the section runs to the first ']' (text after it is ignored);
// - "name=value" or "name: value", split at the first '=' or ':', both sides trimmed;
// - comments: a line starting with ';' or '#', and from a ';' that follows white space;
// - an indented line after a name=value pair continues its value: it is handed on as a
//   further value of the same name, whole (a ';' in it starts no comment); blank and
//   comment lines in between do not end it;
// - a UTF-8 byte-order mark at the start is skipped, CRLF line ends are read as LF, a NUL
//   ends its line.
// Unlike inih, no line, section or name is cut at any length.
#ifndef MDLINK_TOOLS_COMMON_INI_READER_H
#define MDLINK_TOOLS_COMMON_INI_READER_H

#include <functional>
#include <string>

namespace mdtools {

// Where a text stopped being INI. `line` counts from 1; 0 means no fault.
struct IniFault {
    int line = 0;
    std::string what;  // e.g. "\"[\" without \"]\"", empty when there is no fault
};

using IniValueHandler = std::function<void(const std::string& section, const std::string& name,
                                           const std::string& value)>;

// Calls `onValue` for every value in the order of the text, and returns the first faulty
// line. A faulty line is skipped and reading goes on, so the values of every good line are
// handed on even when the text as a whole is refused.
IniFault ReadIniText(const std::string& text, const IniValueHandler& onValue);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_INI_READER_H

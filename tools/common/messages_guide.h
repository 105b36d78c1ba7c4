// The messages guide (docs/messages.md) as data: every row of its tables whose first cell
// is a text in backquotes is one message the plug-in can send ("\\|" in a cell is a "|"). A text
// built of pieces shows each value between the pieces as a placeholder in guillemets («path»,
// «code»). mdhost glosses log lines with it (--explain) and the tests check it against the sources.
#ifndef MDLINK_TOOLS_COMMON_MESSAGES_GUIDE_H
#define MDLINK_TOOLS_COMMON_MESSAGES_GUIDE_H

#include <string>
#include <vector>

namespace mdtools {

struct GuideMessage {
    std::string text;  // as the guide shows it, placeholders included (UTF-8)
    // The fixed pieces between the placeholders, in order: pieces[0] before the first
    // placeholder, pieces.back() after the last; a text without placeholders has one.
    std::vector<std::string> pieces;
    std::string level, operation, when, meaning, action;  // the other cells, as written
    int line = 0;                                         // 1-based line in the guide
};

// Parses the guide's Markdown. Returns false with *error naming the line when a message
// row has not six cells or an unclosed placeholder; *out then holds the rows before it.
bool ParseMessagesGuide(const std::string& markdown, std::vector<GuideMessage>* out,
                        std::string* error);

// True when `text` (UTF-8, without the "mdlink.dll..." every log text starts with) is
// `message` with some value, possibly empty, in place of each placeholder.
bool MatchesGuideMessage(const GuideMessage& message, const std::string& text);

// The first message of `messages` that `text` matches, preferring the one with the most
// fixed text; NULL when none does.
const GuideMessage* FindGuideMessage(const std::vector<GuideMessage>& messages,
                                     const std::string& text);

// Finds the plug-in's message in a line copied from a host's log: in GBK or UTF-8 (a line
// that is not valid UTF-8 is read as GBK), with or without the "mdlink.dll..." prefix, with
// whatever the host wrote before it (a time stamp, a level, a thread) and line-end blanks
// after it. *text (when given) receives the plug-in's text in UTF-8, from where the message
// begins. A line cut short when it was copied (at least 16 bytes after the prefix, ending
// before the message's first value) still finds the one message it can be the start of;
// *cut (when given) says so. NULL when no message of the guide is in the line.
const GuideMessage* FindGuideMessageInLine(const std::vector<GuideMessage>& messages,
                                           const std::string& line, std::string* text,
                                           bool* cut = nullptr);

// True when the bytes are well-formed UTF-8.
bool IsUtf8(const std::string& bytes);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_MESSAGES_GUIDE_H

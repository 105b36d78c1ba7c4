/*
 * Turns a log text into what the embedded guide says of it. A command's worth of lines gets a full
 * report each, while a live log text gets a one-line gloss; both look the text up in the same
 * list, which is parsed on first use and kept for the run. The full report also reads the guide
 * text directly, for the names of the levels and for the heading above a message.
 */
#include "explain.h"

#include <map>
#include <sstream>

#include "messages_guide_text.h"
#include "tools/common/platform.h"

namespace mdhost {

namespace {

// The level table of the guide: rows "| 8 | an error: … |" before the first message table.
std::map<std::string, std::string> GuideLevels() {
    // The row "| 8 | an error |" has its next " | " at offset 3, so the level is "8" and the rest,
    // "an error |", loses its closing bar below. Rows whose first cell is not all digits are
    // passed over; a repeated level keeps the last meaning.
    std::map<std::string, std::string> levels;
    std::istringstream lines(kMessagesGuideText);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "| ") != 0) continue;
        size_t bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        std::string level = line.substr(2, bar - 2);
        if (level.empty() || level.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string meaning = line.substr(bar + 3);
        // A cell of nothing but spaces and bars gives npos, and npos + 1 is 0, so the whole text
        // is erased.
        meaning.erase(meaning.find_last_not_of(" |") + 1);
        levels[level] = meaning;
    }
    return levels;
}

// The heading of the guide's section that holds `line` ("Frame", "Queries", …).
std::string SectionOf(int line) {
    std::istringstream lines(kMessagesGuideText);
    std::string section;
    int number = 0;
    for (std::string text; std::getline(lines, text) && ++number < line;)
        if (text.compare(0, 3, "## ") == 0) section = text.substr(3);
    return section;
}

void Explain(const std::string& line, const mdtools::GuideMessage& message, const std::string& text,
             bool cut, FILE* out) {
    static const std::map<std::string, std::string> levels = GuideLevels();
    std::string level = message.level;
    auto known = levels.find(level);
    if (known != levels.end()) level += " (" + known->second + ")";
    fprintf(out,
            "%s\n  text      %s\n  guide     docs/messages.md line %d (%s)\n  level     %s\n"
            "  sent by   %s\n  when      %s\n  meaning   %s\n  to do     %s\n",
            line.c_str(), message.text.c_str(), message.line, SectionOf(message.line).c_str(),
            level.c_str(), message.operation.c_str(), message.when.c_str(), message.meaning.c_str(),
            message.action.c_str());
    // The logged text is shown only where it can differ usefully from the guide's: a message of
    // several pieces, matched to its end.
    if (cut)
        fprintf(out, "  note      the line ends before the text does (cut short when copied?)\n");
    else if (text != message.text && message.pieces.size() > 1)
        fprintf(out, "  as logged %s\n", text.c_str());
}

}  // namespace

const std::vector<mdtools::GuideMessage>& GuideMessages() {
    static const std::vector<mdtools::GuideMessage> guide = [] {
        std::vector<mdtools::GuideMessage> messages;
        std::string error;
        // A guide that does not parse is reported once on stderr and is not fatal; lookups then
        // run on whatever messages were filled in.
        if (!mdtools::ParseMessagesGuide(kMessagesGuideText, &messages, &error))
            fprintf(stderr, "mdhost: docs/messages.md: %s\n", error.c_str());
        return messages;
    }();
    return guide;
}

std::string GlossOf(const std::string& text) {
    bool cut = false;
    const mdtools::GuideMessage* found =
        mdtools::FindGuideMessageInLine(GuideMessages(), text, nullptr, &cut);
    // A cut line gets no gloss, as if it were unknown.
    if (found == nullptr || cut) return std::string();
    return "  = " + found->meaning + " → " + found->action;
}

CLI::App* AddExplainCommand(CLI::App* app, ExplainOptions* options) {
    CLI::App* explain = app->add_subcommand(
        "explain",
        "mdhost explain 'LOG LINE' …: what a line copied from a host's log means and what to\n"
        "do, from docs/messages.md (built into mdhost); runs no plug-in. The line may be GBK\n"
        "or UTF-8, with or without the \"mdlink.dll...\" prefix and whatever the host wrote\n"
        "before it (time, level). Without a line, or with -, reads lines from standard input.");
    explain->add_option("lines", options->lines, "log lines (quote each one)");
    explain->footer(
        "Exit codes: 0 every line is a message of the plug-in; 1 a line is not (or none "
        "came).");
    return explain;
}

int RunExplain(const ExplainOptions& options, FILE* out) {
    std::vector<std::string> lines = options.lines;
    if (lines.empty() || (lines.size() == 1 && lines[0] == "-")) {
        lines.clear();
        for (std::string line; mdtools::ReadStdinLine(&line);) lines.push_back(line);
    }
    // One unknown line makes the result 1 even if others were explained.
    int code = 0, explained = 0;
    bool first = true;
    for (const std::string& raw : lines) {
        if (raw.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        std::string text;
        bool cut = false;
        const mdtools::GuideMessage* found =
            mdtools::FindGuideMessageInLine(GuideMessages(), raw, &text, &cut);
        if (!first) fputc('\n', out);
        first = false;
        // The lookup above takes the raw bytes; only the printed copy is converted.
        const std::string shown = mdtools::IsUtf8(raw) ? raw : mdtools::GbkToUtf8(raw);
        if (found == nullptr) {
            fprintf(out, "%s\n  not a message of the plug-in (docs/messages.md lists them all)\n",
                    shown.c_str());
            code = 1;
            continue;
        }
        Explain(shown, *found, text, cut, out);
        ++explained;
    }
    fflush(out);
    // Input of blank lines alone leaves `code` at 0 but explains nothing, so it also returns 1.
    return explained == 0 ? 1 : code;
}

}  // namespace mdhost

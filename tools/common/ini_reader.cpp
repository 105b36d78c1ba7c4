#include "ini_reader.h"

#include <cstring>

namespace mdtools {

namespace {

// White space as the C locale's isspace sees it.
bool IsSpace(char c) {
    return c != '\0' && strchr(" \t\n\v\f\r", c) != nullptr;
}

// The position of the first of `stops` in text[begin, end), or of a ';' that follows white
// space there; `end` when there is neither. A ';' at `begin` does not start a comment.
size_t FindStopOrComment(const std::string& text, size_t begin, size_t end, const char* stops) {
    bool afterSpace = false;
    for (size_t i = begin; i < end; ++i) {
        if (strchr(stops, text[i]) != nullptr && text[i] != '\0') return i;
        if (afterSpace && text[i] == ';') return i;
        afterSpace = IsSpace(text[i]);
    }
    return end;
}

// text[begin, end) without white space at either end.
std::string Trimmed(const std::string& text, size_t begin, size_t end) {
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

IniFault ReadIniText(const std::string& text, const IniValueHandler& onValue) {
    IniFault fault;
    std::string section;
    std::string previousName;  // the name an indented line continues; empty: none
    int lineNo = 0;
    size_t next = 0;
    while (next < text.size()) {
        size_t lineBegin = next;
        size_t lineEnd = text.find('\n', lineBegin);
        next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        if (lineEnd == std::string::npos) lineEnd = text.size();
        size_t nul = text.find('\0', lineBegin);
        if (nul < lineEnd) lineEnd = nul;
        ++lineNo;

        size_t begin = lineBegin;
        if (lineNo == 1 && text.compare(begin, 3, "\xEF\xBB\xBF") == 0) begin += 3;
        size_t end = lineEnd;
        while (end > begin && IsSpace(text[end - 1])) --end;
        while (begin < end && IsSpace(text[begin])) ++begin;
        bool indented = begin > lineBegin;
        auto fail = [&](const char* what) {
            if (fault.line != 0) return;
            fault.line = lineNo;
            fault.what = what;
        };

        if (begin == end || text[begin] == ';' || text[begin] == '#') continue;
        if (!previousName.empty() && indented) {
            onValue(section, previousName, text.substr(begin, end - begin));
            continue;
        }
        if (text[begin] == '[') {
            size_t close = FindStopOrComment(text, begin + 1, end, "]");
            if (close == end || text[close] != ']') {
                fail("\"[\" without \"]\"");
                continue;
            }
            section = text.substr(begin + 1, close - begin - 1);
            previousName.clear();
            continue;
        }
        size_t separator = FindStopOrComment(text, begin, end, "=:");
        if (separator == end || text[separator] == ';') {
            fail("no \"=\" or \":\" between a name and its value");
            continue;
        }
        size_t valueEnd = FindStopOrComment(text, separator + 1, end, "");
        previousName = Trimmed(text, begin, separator);
        onValue(section, previousName, Trimmed(text, separator + 1, valueEnd));
    }
    return fault;
}

}  // namespace mdtools

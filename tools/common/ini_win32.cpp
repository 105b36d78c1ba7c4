// The INI reader of the Windows build (see win32/ini.h). It follows inih as Debian builds
// it: "[section]" lines, "name=value" or "name: value", comments from ';' or '#' at the
// start of a line and from a ';' after white space, values continued on indented lines,
// a UTF-8 byte-order mark skipped. Unlike inih it does not cut long lines.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/ini.h"

namespace {

const char* kSpace = " \t\r\n\f\v";

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(kSpace);
    return text.substr(begin, end - begin + 1);
}

// The text before an inline comment: a ';' at the start or after white space.
std::string CutComment(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ';' && (i == 0 || strchr(" \t", text[i - 1]) != nullptr))
            return text.substr(0, i);
    }
    return text;
}

int Parse(std::istream& in, ini_handler handler, void* user) {
    std::string line;
    std::string section;
    std::string previousName;
    int lineNo = 0;
    int firstError = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        std::string text = Trim(line);
        bool indented = !line.empty() && strchr(" \t", line[0]) != nullptr;
        if (!previousName.empty() && !text.empty() && indented && text[0] != ';' &&
            text[0] != '#') {
            std::string value = Trim(CutComment(text));
            if (!handler(user, section.c_str(), previousName.c_str(), value.c_str()) &&
                firstError == 0)
                firstError = lineNo;
            continue;
        }
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text[0] == '[') {
            std::string body = CutComment(text.substr(1));
            size_t close = body.find(']');
            if (close == std::string::npos) {
                if (firstError == 0) firstError = lineNo;
                continue;
            }
            section = body.substr(0, close);
            previousName.clear();
            continue;
        }
        std::string body = CutComment(text);
        size_t equals = body.find_first_of("=:");
        if (equals == std::string::npos) {
            if (firstError == 0) firstError = lineNo;
            continue;
        }
        std::string name = Trim(body.substr(0, equals));
        std::string value = Trim(body.substr(equals + 1));
        previousName = name;
        if (!handler(user, section.c_str(), name.c_str(), value.c_str()) && firstError == 0)
            firstError = lineNo;
    }
    return firstError;
}

}  // namespace

int ini_parse(const char* filename, ini_handler handler, void* user) {
    std::ifstream in(filename, std::ios::binary);
    if (!in) return -1;
    return Parse(in, handler, user);
}

int ini_parse_string(const char* text, ini_handler handler, void* user) {
    std::istringstream in(text == nullptr ? std::string() : std::string(text));
    return Parse(in, handler, user);
}

/*
 * Turns script text into a list of checked commands, so that a session can run them without
 * testing them again. ParseCommands cuts the text into lines and the lines into commands, minding
 * quotes; ParseOne splits each piece into words, checks their number against kShapes and their
 * form with CheckArgs, and appends the result. The first error ends the parse. IntArg and
 * NumberArg convert the words later with no test of their own, so they rely on these checks having
 * passed.
 */
#include "script.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace mdhost {

namespace {

// strtol alone would take too much: it turns "" into 0 and "12x" into 12, and gives the nearest
// limit for a number too large for a long. The empty test, the end pointer and errno catch these
// three. The range is tested on the long, before the cast to int could change the value, and *out
// is written only on success.
bool ParseInt(const std::string& text, long min, long max, int* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    *out = static_cast<int>(value);
    return true;
}

bool ParseNumber(const std::string& text, double min, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = strtod(text.c_str(), &end);
    // Written as !(value >= min) because strtod also reads "nan", which fails every such
    // comparison; value < min would let it through. The upper limit turns away "inf".
    if (errno != 0 || *end != '\0' || !(value >= min) || value > 1e9) return false;
    *out = value;
    return true;
}

// Splits one command into words; false on an unclosed quote.
bool SplitWords(const std::string& text, std::vector<std::string>* words) {
    // A quote opens a quoted word only at the start of a word, and its closing quote ends that
    // word: "a"b gives the two words a and b, while a"b stays one word with the quote in it.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos) return false;
            word = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') word += text[i++];
        }
        // Pushed even when empty, which only a quoted "" can give; that is how an empty code
        // reaches query.
        words->push_back(word);
    }
    return true;
}

struct Shape {
    const char* name;
    size_t minArgs;
    size_t maxArgs;
};

// The counts leave out the command's own name: query takes FUNCTION alone or with CODE and
// VERSION, so 1 to 3. A new command also needs a branch in Session::Run, and one in CheckArgs if
// its arguments have a form to check.
const Shape kShapes[] = {
    {"register", 1, 1}, {"init", 0, 1},  {"start", 0, 1}, {"stop", 0, 0},    {"release", 0, 0},
    {"real", 0, 1},     {"time", 0, 1},  {"drain", 1, 2}, {"query", 1, 3},   {"property", 0, 0},
    {"special", 1, 1},  {"sleep", 1, 1}, {"loop", 1, 1},  {"summary", 0, 0},
};

// Checks the arguments of a command whose arity is right; "" when they are fine.
std::string CheckArgs(const Command& c) {
    // n and d only receive the parsed values and are then dropped, as a command keeps its words.
    // Branches read a[0] without a size test where kShapes demands at least one argument.
    int n = 0;
    double d = 0;
    const std::vector<std::string>& a = c.args;
    if (c.name == "register") {
        if (a[0] != "data" && a[0] != "message" && !ParseInt(a[0], INT_MIN, INT_MAX, &n))
            return "TYPE must be 1 (data), 2 (message) or another integer";
    } else if (c.name == "init") {
        if (!a.empty() && a[0] != "null") return "the only argument of init is \"null\"";
    } else if (c.name == "start" || c.name == "special") {
        if (!a.empty() && !ParseInt(a[0], INT_MIN, INT_MAX, &n)) return "an integer is needed";
    } else if (c.name == "real" || c.name == "time") {
        if (!a.empty() && !ParseInt(a[0], 1, INT_MAX, &n)) return "N must be a positive integer";
    } else if (c.name == "drain") {
        if (a[0] != "real" && a[0] != "time") return "drain real or drain time";
        if (a.size() > 1 && !ParseInt(a[1], 1, INT_MAX, &n))
            return "MAX must be a positive integer";
    } else if (c.name == "query") {
        if (!ParseInt(a[0], INT_MIN, INT_MAX, &n)) return "FUNCTION must be an integer";
        if (a.size() > 2 && !ParseInt(a[2], INT_MIN, INT_MAX, &n))
            return "VERSION must be an integer";
    } else if (c.name == "sleep") {
        if (!ParseInt(a[0], 0, INT_MAX, &n)) return "MS must be a whole number of milliseconds";
    } else if (c.name == "loop") {
        // Zero is refused because Session::Ticks takes 0 seconds as no time limit.
        if (!ParseNumber(a[0], 0, &d) || d <= 0) return "SECONDS must be a positive number";
    }
    return std::string();
}

bool ParseOne(const std::string& text, std::vector<Command>* out, std::string* error) {
    std::vector<std::string> words;
    if (!SplitWords(text, &words)) {
        *error = "unclosed quote in \"" + text + "\"";
        return false;
    }
    // Blank lines, comment lines and the piece after a closing ";" arrive here without words and
    // count as fine.
    if (words.empty()) return true;
    Command command;
    command.name = words[0];
    command.args.assign(words.begin() + 1, words.end());
    command.text = text;
    for (const Shape& shape : kShapes) {
        if (command.name != shape.name) continue;
        if (command.args.size() < shape.minArgs || command.args.size() > shape.maxArgs) {
            *error = "wrong number of arguments in \"" + text + "\"";
            return false;
        }
        std::string problem = CheckArgs(command);
        if (!problem.empty()) {
            *error = "\"" + text + "\": " + problem;
            return false;
        }
        out->push_back(std::move(command));
        return true;
    }
    *error = "unknown command \"" + command.name + "\" (see --help)";
    return false;
}

}  // namespace

bool ParseCommands(const std::string& text, std::vector<Command>* out, std::string* error) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A "#" outside quotes ends the line's commands.
        bool quoted = false;
        // The quote state starts afresh on each line, so a quoted word cannot run over a line end.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        size_t from = 0;
        quoted = false;
        // Goes one step past the last character so that the final command, which has no ";" after
        // it, is handed on too. In "real 2; stop" the ";" at 6 gives "real 2", and i = 12 gives "
        // stop".
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '"') quoted = !quoted;
            if (i == line.size() || (line[i] == ';' && !quoted)) {
                // Commands parsed before the error stay in *out, so a caller must go by the return
                // value.
                if (!ParseOne(line.substr(from, i - from), out, error)) return false;
                from = i + 1;
            }
        }
        start = end + 1;
    }
    return true;
}

// The cast loses nothing for a checked argument, since ParseInt held it within int. The fallback
// serves arguments the script left out.
int IntArg(const Command& command, size_t index, int fallback) {
    if (index >= command.args.size()) return fallback;
    return static_cast<int>(strtol(command.args[index].c_str(), nullptr, 10));
}

double NumberArg(const Command& command, size_t index, double fallback) {
    if (index >= command.args.size()) return fallback;
    return strtod(command.args[index].c_str(), nullptr);
}

// The defaults named in this text are literals in Session::Run (1 for UDP and N, 100000 for MAX,
// 33 for VERSION), so a change there must be made here as well.
const char* CommandHelp() {
    return R"(Commands (for -e, --script; separated by ";" or line ends, "#" starts a comment):
  register TYPE          CallbackRegister: 1 (or data) the data callback, 2 (or message)
                         the message callback, any other number is passed as it is
  init                   InitHQScan with the --config object
  init null              InitHQScan with no configuration object
  start [UDP]            StartScan(0, UDP, 0, 0); UDP defaults to 1
  stop                   StopScan
  release                ReleaseHQScan
  real [N]               RealCall N times (default 1)
  time [N]               TimeCall(0) N times (default 1)
  drain real|time [MAX]  call until the result is 1, at most MAX times (default 100000);
                         readably one line: the calls and how often each result came
  query FUNCTION [CODE [VERSION]]
                         DemandStock(0, CODE, &FUNCTION, VERSION); VERSION defaults to 33,
                         CODE to ""; "" quotes an empty code
  property               GetNewProperty
  special X              SpecialDeal(X)
  sleep MS               wait MS milliseconds (the scan thread goes on)
  loop SECONDS           the host loop: ticks of RealCall and TimeCall every --interval ms
                         for SECONDS, then a summary
  summary                a summary of everything so far
In a scripted run mdhost calls nothing the script does not ask for; only if the script ends
while the scan thread runs does it call StopScan, so that the process can end safely.)";
}

}  // namespace mdhost

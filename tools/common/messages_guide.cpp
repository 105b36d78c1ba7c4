/*
 * Reads a Markdown table of known log messages and finds which of them a given log line holds.
 * Parsing cuts each message at its placeholders into fixed pieces, and the matchers work on these
 * pieces, so a message needs at least one piece before it is matched. The line search turns the
 * line into UTF-8, then tries the text after the prefix, then each character position, and last a
 * message that was cut short. Results point into the caller's vector and hold only as long as that
 * vector is left unchanged.
 */
#include "messages_guide.h"

#include <cstring>
#include <sstream>

#include "platform.h"

namespace mdtools {

namespace {

const char kOpen[] = "\xC2\xAB";   // «
const char kClose[] = "\xC2\xBB";  // »

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The cells of a table row "| a | b |". A "|" inside a cell is written "\\|", as Markdown
// tables want it even in code spans.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    // Starts behind the first "|", so the leading bar opens no empty cell. "| a | b\| c |" gives
    // "a" and "b| c".
    for (size_t i = row.find('|') + 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    // Text after the last "|" is dropped: a row without its closing bar comes out one cell short
    // and fails the caller's count.
    return cells;
}

// Cuts the text at its placeholders and drops their names: n placeholders leave n + 1 pieces.
// "open «file»: «code»" gives "open ", ": " and "", the empty last piece letting the final value
// run to the end of the text. False when a placeholder has no closing mark.
bool SplitPieces(const std::string& text, std::vector<std::string>* pieces) {
    pieces->assign(1, std::string());
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find(kOpen, at);
        if (open == std::string::npos) {
            pieces->back() += text.substr(at);
            break;
        }
        size_t close = text.find(kClose, open);
        if (close == std::string::npos) return false;
        pieces->back() += text.substr(at, open - at);
        pieces->emplace_back();
        at = close + strlen(kClose);
    }
    return true;
}

// Whether text[at..] matches pieces[index..], the piece before `index` being a placeholder.
bool MatchFrom(const std::vector<std::string>& pieces, size_t index, const std::string& text,
               size_t at) {
    const std::string& piece = pieces[index];
    // The last piece must end the text. The size test keeps it from overlapping what is already
    // matched: with "x" found at 1, `at` is 2, and a last piece "x" needs a text of at least 3
    // bytes.
    if (index + 1 == pieces.size()) {
        return text.size() >= at + piece.size() &&
               text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
    }
    // The placeholder takes whatever lies between `at` and `found`, which may be nothing. If the
    // rest fails from here, the next occurrence is tried.
    for (size_t found = text.find(piece, at); found != std::string::npos;
         found = text.find(piece, found + 1)) {
        if (MatchFrom(pieces, index + 1, text, found + piece.size())) return true;
    }
    return false;
}

// Counts the bytes outside the placeholders, as a measure of how specific a message is.
size_t FixedLength(const GuideMessage& message) {
    size_t length = 0;
    for (const std::string& piece : message.pieces) length += piece.size();
    return length;
}

}  // namespace

// Appends to `out` without clearing it. On an error the rows read before the faulty one stay
// there.
bool ParseMessagesGuide(const std::string& markdown, std::vector<GuideMessage>* out,
                        std::string* error) {
    std::istringstream lines(markdown);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::string row = Trim(line);
        // Headings, separator rows and prose do not begin this way and are passed over; a row that
        // does must be complete.
        if (row.compare(0, 3, "| `") != 0) continue;
        std::vector<std::string> cells = Cells(row);
        const std::string& first = cells.empty() ? row : cells[0];
        if (cells.size() != 6 || first.size() < 2 || first.back() != '`') {
            *error = "line " + std::to_string(number) + ": a message row has six cells, " +
                     "the first a text in backquotes";
            return false;
        }
        GuideMessage message;
        message.text = first.substr(1, first.size() - 2);
        if (!SplitPieces(message.text, &message.pieces)) {
            *error = "line " + std::to_string(number) + ": a placeholder is not closed";
            return false;
        }
        message.level = cells[1];
        message.operation = cells[2];
        message.when = cells[3];
        message.meaning = cells[4];
        message.action = cells[5];
        message.line = number;
        out->push_back(std::move(message));
    }
    return true;
}

// Without a placeholder the whole text must be equal; otherwise the first piece must begin the
// text and the others follow in order.
bool MatchesGuideMessage(const GuideMessage& message, const std::string& text) {
    const std::string& first = message.pieces[0];
    if (text.compare(0, first.size(), first) != 0) return false;
    if (message.pieces.size() == 1) return text == first;
    return MatchFrom(message.pieces, 1, text, first.size());
}

const GuideMessage* FindGuideMessage(const std::vector<GuideMessage>& messages,
                                     const std::string& text) {
    const GuideMessage* best = nullptr;
    for (const GuideMessage& message : messages) {
        if (!MatchesGuideMessage(message, text)) continue;
        // For "open failed: 5", "open failed: «code»" (13 fixed bytes) wins over "open «file»"
        // (5). On a tie the earlier row stays.
        if (best == nullptr || FixedLength(message) > FixedLength(*best)) best = &message;
    }
    return best;
}

bool IsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The number of continuation bytes that the lead byte calls for, 9 marking a byte that
        // can't lead: 0xE4 >> 4 is 14, so two more follow.
        size_t more = c < 0x80         ? 0
                      : c < 0xC2       ? 9  // a continuation byte, or an overlong lead
                      : (c >> 5) == 6  ? 1
                      : (c >> 4) == 14 ? 2
                      : c < 0xF5       ? 3
                                       : 9;
        // `i + more` is the index of the sequence's last byte, so a sequence broken off by the end
        // of the text fails.
        if (more == 9 || i + more >= bytes.size()) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

namespace {

// The one message whose text before its first value begins with `start` (a copy cut short);
// NULL when none or several do, or `start` is too short to tell.
const GuideMessage* FindCutMessage(const std::vector<GuideMessage>& messages,
                                   const std::string& start) {
    const size_t kShortest = 16;
    if (start.size() < kShortest) return nullptr;
    const GuideMessage* found = nullptr;
    for (const GuideMessage& message : messages) {
        if (message.pieces[0].compare(0, start.size(), start) != 0) continue;
        // A second candidate makes the start ambiguous, and no answer is given rather than a
        // guess.
        if (found != nullptr) return nullptr;
        found = &message;
    }
    return found;
}

}  // namespace

// `text` and `cut` may be null. `text` is set only when a message is found, and `cut` becomes true
// only for a shortened one.
const GuideMessage* FindGuideMessageInLine(const std::vector<GuideMessage>& messages,
                                           const std::string& line, std::string* text, bool* cut) {
    if (cut) *cut = false;
    std::string utf8 = IsUtf8(line) ? line : GbkToUtf8(line);
    size_t end = utf8.find_last_not_of(" \t\r\n");
    // Matching runs to the end of the line, so a line break left here would defeat a message that
    // ends in fixed text.
    utf8.erase(end == std::string::npos ? 0 : end + 1);
    // After the prefix the plug-in's text begins.
    const char kPrefix[] = "mdlink.dll";
    size_t prefix = utf8.find(kPrefix);
    if (prefix != std::string::npos) {
        size_t at = prefix + strlen(kPrefix);
        while (at < utf8.size() && utf8[at] == '.') ++at;
        const GuideMessage* found = FindGuideMessage(messages, utf8.substr(at));
        if (found != nullptr) {
            if (text) *text = utf8.substr(at);
            return found;
        }
    }
    // Else the message begins somewhere in the line: the match with the most fixed text,
    // the earliest of those (so a value in front of the text is no part of it).
    const GuideMessage* best = nullptr;
    size_t bestLength = 0, bestAt = 0;
    for (size_t at = 0; at < utf8.size(); ++at) {
        // Skips continuation bytes, so that a match can't begin inside a character.
        if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
        const GuideMessage* found = FindGuideMessage(messages, utf8.substr(at));
        if (found == nullptr) continue;
        size_t length = FixedLength(*found);
        if (best == nullptr || length > bestLength) {
            best = found;
            bestLength = length;
            bestAt = at;
        }
    }
    if (best != nullptr) {
        if (text) *text = utf8.substr(bestAt);
        return best;
    }
    // A copy cut short: after the prefix, or else from a "[" (the name of the reporting
    // operation that most texts begin with), the first that finds one message.
    std::vector<size_t> starts;
    // With a prefix there is just one place to try; brackets further on are not looked at.
    if (prefix != std::string::npos) {
        size_t at = prefix + strlen(kPrefix);
        while (at < utf8.size() && utf8[at] == '.') ++at;
        starts.push_back(at);
    } else {
        for (size_t at = utf8.find('['); at != std::string::npos; at = utf8.find('[', at + 1))
            starts.push_back(at);
    }
    for (size_t at : starts) {
        best = FindCutMessage(messages, utf8.substr(at));
        if (best == nullptr) continue;
        if (text) *text = utf8.substr(at);
        if (cut) *cut = true;
        break;
    }
    return best;
}

}  // namespace mdtools

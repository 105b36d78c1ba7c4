#include "xml_bounded.h"

#include <tinyxml.h>

#include <cstring>

namespace {

// The bytes that end or delimit the parser's tokens. A multibyte step that covers one of
// them would make the parser see a different document from the scan.
bool IsMarkup(unsigned char c) {
    return c == '<' || c == '>' || c == '"' || c == '\'' || c == '\0';
}

bool IsAsciiAlpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiAlnum(unsigned char c) {
    return IsAsciiAlpha(c) || (c >= '0' && c <= '9');
}

bool IsAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parser takes any byte from 127 up as a letter.
bool IsNameStart(unsigned char c) {
    return IsAsciiAlpha(c) || c == '_' || c >= 127;
}

// The parser steps over a multibyte character by its lead byte alone (its own table). True
// when no such step covers markup or runs past the end, so the parser's steps through text
// and attribute values stop at the same bytes as a byte-wise scan.
bool MultibyteStepsStayInText(const unsigned char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        int step = TiXmlBase::utf8ByteTable[text[i]];
        if (step <= 1) {
            ++i;
            continue;
        }
        if (i + static_cast<size_t>(step) > length) return false;
        for (int k = 1; k < step; ++k) {
            if (IsMarkup(text[i + k])) return false;
        }
        i += static_cast<size_t>(step);
    }
    return true;
}

// The parser reads a numeric entity from "&#" to the next ';' and checks only the digits
// next to the ';', so its body could hide markup. True when every body holds only letters,
// digits and '#'.
bool NumericEntitiesArePlain(const unsigned char* text, size_t length) {
    size_t i = 0;
    while (i + 1 < length) {
        if (text[i] != '&' || text[i + 1] != '#') {
            ++i;
            continue;
        }
        size_t j = i + 2;
        while (j < length && text[j] != ';' && text[j] != '\0') ++j;
        // Without a ';' the parser gives up on the text, which ends the parse.
        if (j < length && text[j] == ';') {
            for (size_t k = i + 2; k < j; ++k) {
                if (!IsAsciiAlnum(text[k]) && text[k] != '#') return false;
            }
        }
        // Another "&#" before j would put a '&' into this body, refused above, or share its
        // missing ';'; so the scan goes on after it, in linear time.
        i = j;
    }
    return true;
}

size_t Find(const unsigned char* text, size_t from, size_t end, unsigned char c) {
    for (size_t i = from; i < end; ++i) {
        if (text[i] == c) return i;
    }
    return end;
}

// Returns the position just after `terminator` searched from `from`, or `end`.
size_t SkipPast(const unsigned char* text, size_t from, size_t end, const char* terminator) {
    size_t length = strlen(terminator);
    for (size_t i = from; i + length <= end; ++i) {
        if (memcmp(text + i, terminator, length) == 0) return i + length;
    }
    return end;
}

bool StartsAt(const unsigned char* text, size_t at, size_t end, const char* what) {
    size_t length = strlen(what);
    return at + length <= end && memcmp(text + at, what, length) == 0;
}

// In a tag from `begin` to its first '>' at `close`, the parser opens a quoted value only
// after '=' and blanks (it skips byte-order marks with the blanks, so high bytes are
// passed over here too). True when every such value also closes before `close`, so the
// parser's tag ends where the scan's does.
bool QuotedValuesCloseInTag(const unsigned char* text, size_t begin, size_t close) {
    for (size_t k = begin + 1; k < close; ++k) {
        if (text[k] != '"' && text[k] != '\'') continue;
        size_t before = k;
        while (before > begin && (IsAsciiSpace(text[before - 1]) || text[before - 1] >= 0x80)) {
            --before;
        }
        if (before == begin || text[before - 1] != '=') continue;
        if (Find(text, k + 1, close, text[k]) >= close) return false;
    }
    return true;
}

bool ParsePadded(TiXmlDocument* doc, const std::string& padded, size_t length, int maxDepth) {
    int depth = XmlNestingDepth(padded.data(), length);
    if (depth < 0 || depth > maxDepth) return false;
    doc->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc->Error();
}

}  // namespace

int XmlNestingDepth(const char* chars, size_t length) {
    if (chars == nullptr) return 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
    if (!MultibyteStepsStayInText(text, length) || !NumericEntitiesArePlain(text, length)) {
        return -1;
    }
    int depth = 0;
    int deepest = 0;
    size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // The parser's order of recognition.
        if (StartsAt(text, i, length, "<!--")) {
            i = SkipPast(text, i + 4, length, "-->");
        } else if (StartsAt(text, i, length, "<![CDATA[")) {
            i = SkipPast(text, i + 9, length, "]]>");
        } else if (StartsAt(text, i, length, "</")) {
            if (depth > 0) --depth;
            i = SkipPast(text, i + 2, length, ">");
        } else if (StartsAt(text, i, length, "<!")) {
            i = SkipPast(text, i + 2, length, ">");
        } else if (i + 1 < length && (IsNameStart(text[i + 1]) || text[i + 1] == '?')) {
            // A start tag, or a declaration or processing instruction: these may hold
            // quoted values.
            size_t close = Find(text, i + 1, length, '>');
            if (!QuotedValuesCloseInTag(text, i, close)) return -1;
            if (text[i + 1] != '?') {
                // An empty element is one level deeper too while the parser reads it.
                if (depth + 1 > deepest) deepest = depth + 1;
                if (close == length || text[close - 1] != '/') ++depth;
            }
            i = close < length ? close + 1 : length;
        } else {
            // Anything else after '<' the parser reads up to the next '>'.
            i = SkipPast(text, i + 1, length, ">");
        }
    }
    return deepest;
}

bool ParseXmlBoundedInPlace(TiXmlDocument* doc, std::string* text, int maxDepth) {
    if (doc == nullptr || text == nullptr) return false;
    doc->Clear();
    doc->ClearError();
    size_t length = text->size();
    text->append(kXmlPadding, '\0');
    return ParsePadded(doc, *text, length, maxDepth);
}

bool ParseXmlBounded(TiXmlDocument* doc, const char* text, size_t length, int maxDepth) {
    if (doc == nullptr || text == nullptr) return false;
    std::string padded(text, length);
    return ParseXmlBoundedInPlace(doc, &padded, maxDepth);
}

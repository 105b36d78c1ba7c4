/*
 * Guards TinyXML's recursion by measuring how deeply a text nests before the parser sees it.
 * ParseXmlBounded runs the scan first and copies and parses the text only if the depth is within
 * the bound. The scan is one forward loop with no recursion or allocation, so its own stack use
 * does not grow with the nesting.
 */
#include "xml_bounded.h"

#include <tinyxml.h>

#include <cstring>

namespace {

// Returns the position just after `terminator` searched from `from`, or `end`.
size_t SkipPast(const char* text, size_t from, size_t end, const char* terminator) {
    size_t length = strlen(terminator);
    for (size_t i = from; i + length <= end; ++i) {
        if (memcmp(text + i, terminator, length) == 0) return i + length;
    }
    // An unterminated construct consumes the rest, which ends the caller's loop with the depth
    // found so far.
    return end;
}

bool StartsAt(const char* text, size_t at, size_t end, const char* what) {
    size_t length = strlen(what);
    return at + length <= end && memcmp(text + at, what, length) == 0;
}

}  // namespace

int XmlNestingDepth(const char* text, size_t length) {
    int depth = 0;
    int deepest = 0;
    size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // The longer openings must be tested before "<!", which would match them too and stop at
        // the first '>' inside a comment or CDATA section.
        if (StartsAt(text, i, length, "<!--")) {
            i = SkipPast(text, i + 4, length, "-->");
        } else if (StartsAt(text, i, length, "<![CDATA[")) {
            i = SkipPast(text, i + 9, length, "]]>");
        } else if (StartsAt(text, i, length, "<?")) {
            i = SkipPast(text, i + 2, length, "?>");
        } else if (StartsAt(text, i, length, "<!")) {
            i = SkipPast(text, i + 2, length, ">");
        } else if (StartsAt(text, i, length, "</")) {
            // A stray end tag must not take the depth below zero, or later start tags would be
            // undercounted.
            if (depth > 0) --depth;
            i = SkipPast(text, i + 2, length, ">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            size_t j = i + 1;
            char quote = 0;
            while (j < length && (quote != 0 || text[j] != '>')) {
                if (quote != 0) {
                    if (text[j] == quote) quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                }
                ++j;
            }
            if (j >= length) {
                // An unfinished tag still opens an element for the parser.
                ++depth;
                if (depth > deepest) deepest = depth;
                break;
            }
            // A self-closing tag adds no level: "<a><b/></a>" gives 1, "<a><b></b></a>" gives 2.
            if (text[j - 1] != '/') {
                ++depth;
                if (depth > deepest) deepest = depth;
            }
            i = j + 1;
        }
    }
    return deepest;
}

bool ParseXmlBounded(TiXmlDocument* doc, const char* text, size_t length, int maxDepth) {
    if (doc == nullptr || text == nullptr) return false;
    // A depth equal to maxDepth is still accepted.
    if (XmlNestingDepth(text, length) > maxDepth) return false;
    // Enough NULs behind the text that a multibyte step from its last byte stays inside.
    std::string padded(text, length);
    padded.append(16, '\0');
    doc->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc->Error();
}

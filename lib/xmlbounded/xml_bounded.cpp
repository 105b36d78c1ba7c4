#include "xml_bounded.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Positions stand for the parser's pointers; kNull is its null pointer (a part that failed).
constexpr size_t kNull = static_cast<size_t>(-1);

// The parser's walk through a text, step by step, with an explicit stack of open elements in
// place of its recursion. Every step below mirrors one in TinyXML's parser, in the same order
// and with the same character tests (the C library's, so under the same locale), so the walk
// stops where the parser stops and opens an element wherever the parser would. `utf8` is the
// parser's encoding setting: UTF-8, or legacy (byte by byte, as the parser also reads before
// it knows the encoding).
class ParserWalk {
  public:
    ParserWalk(const unsigned char* text, size_t length, bool utf8)
        : m_pText(text),
          m_nEnd(static_cast<size_t>(std::find(text, text + length, 0) - text)),
          m_bUtf8(utf8) {}

    // The deepest element nesting, or limit + 1 as soon as it passes `limit`; -1 when a
    // multibyte step would run past the text's end.
    int Deepest(int limit);

    // Where the first declaration among the nodes before the first element starts, and in
    // *end where it ends (the text's end when it does not close); kNull when an element or
    // anything but markup comes first, or the nodes before it do not close.
    size_t PrologDeclaration(size_t* end);

  private:
    enum class Node { kNone, kDeclaration, kComment, kCdata, kUnknown, kElement };
    struct Name {
        size_t start;
        size_t length;
    };

    // The parser sees a NUL at its text's end and at the first NUL inside it. A step that
    // would jump across that NUL is refused (m_bCut), so nothing past it is ever read.
    unsigned char At(size_t i) const { return i < m_nEnd ? m_pText[i] : 0; }

    static bool IsWhiteSpace(unsigned char c) { return isspace(c) != 0 || c == '\n' || c == '\r'; }
    // The parser takes every byte from 127 up as a letter.
    static bool IsAlpha(unsigned char c) { return c >= 127 || isalpha(c) != 0; }
    static bool IsAlphaNum(unsigned char c) { return c >= 127 || isalnum(c) != 0; }
    static bool IsNameByte(unsigned char c) {
        return IsAlphaNum(c) || c == '_' || c == '-' || c == '.' || c == ':';
    }

    bool StartsWith(size_t i, const char* tag) const;
    bool StartsWithAnyCase(size_t i, const char* tag) const;
    size_t SkipWhiteSpace(size_t i) const;
    size_t ReadName(size_t i) const;
    size_t GetEntity(size_t i) const;
    size_t GetChar(size_t i);
    size_t ReadText(size_t i, bool trimWhiteSpace, const char* endTag);
    size_t ParseAttribute(size_t i);
    size_t ParseDeclaration(size_t i);
    size_t ParseComment(size_t i) const;
    size_t ParseCdata(size_t i);
    size_t ParseUnknown(size_t i) const;
    size_t ParseText(size_t i);
    Node Identify(size_t i) const;
    size_t ParseStartTag(size_t i, Name* name, bool* empty);
    size_t ParseEndTag(size_t i, const Name& name) const;

    const unsigned char* m_pText;
    size_t m_nEnd;
    bool m_bUtf8;
    bool m_bCut = false;
};

bool ParserWalk::StartsWith(size_t i, const char* tag) const {
    for (; *tag != '\0'; ++i, ++tag) {
        if (At(i) == 0 || At(i) != static_cast<unsigned char>(*tag)) return false;
    }
    return true;
}

bool ParserWalk::StartsWithAnyCase(size_t i, const char* tag) const {
    for (; *tag != '\0'; ++i, ++tag) {
        if (At(i) == 0 || tolower(At(i)) != tolower(static_cast<unsigned char>(*tag))) {
            return false;
        }
    }
    return true;
}

size_t ParserWalk::SkipWhiteSpace(size_t i) const {
    if (i == kNull || At(i) == 0) return kNull;
    while (At(i) != 0) {
        // In UTF-8, byte-order marks and the two non-characters are skipped with the blanks.
        if (m_bUtf8 && At(i) == 0xEF &&
            ((At(i + 1) == 0xBB && At(i + 2) == 0xBF) ||
             (At(i + 1) == 0xBF && (At(i + 2) == 0xBE || At(i + 2) == 0xBF)))) {
            i += 3;
        } else if (IsWhiteSpace(At(i))) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

size_t ParserWalk::ReadName(size_t i) const {
    if (i == kNull || !(IsAlpha(At(i)) || At(i) == '_')) return kNull;
    while (At(i) != 0 && IsNameByte(At(i))) ++i;
    return i;
}

// A numeric entity runs from "&#" to the first ';' and is read backwards from there: its
// digits must reach back to the 'x' or '#' that starts them, which may lie anywhere in the
// body, so the body can hold markup the parser never sees.
size_t ParserWalk::GetEntity(size_t i) const {
    if (At(i + 1) == '#' && At(i + 2) != 0) {
        bool hex = At(i + 2) == 'x';
        if (hex && At(i + 3) == 0) return kNull;
        size_t semicolon = i + (hex ? 3 : 2);
        while (At(semicolon) != 0 && At(semicolon) != ';') ++semicolon;
        if (At(semicolon) == 0) return kNull;
        for (size_t k = semicolon - 1; At(k) != (hex ? 'x' : '#'); --k) {
            unsigned char c = At(k);
            bool digit = (c >= '0' && c <= '9') ||
                         (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) return kNull;
        }
        return semicolon + 1;
    }
    for (const char* named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
        if (StartsWith(i, named)) return i + strlen(named);
    }
    return i + 1;
}

// In UTF-8 the parser steps over a multibyte character by its lead byte alone; in the legacy
// setting every byte is a character.
size_t ParserWalk::GetChar(size_t i) {
    size_t step = m_bUtf8 ? static_cast<size_t>(TiXmlBase::utf8ByteTable[At(i)]) : 1;
    if (step == 1) return At(i) == '&' ? GetEntity(i) : i + 1;
    if (i + step > m_nEnd) {
        m_bCut = true;
        return kNull;
    }
    return i + step;
}

size_t ParserWalk::ReadText(size_t i, bool trimWhiteSpace, const char* endTag) {
    if (!trimWhiteSpace || !TiXmlBase::IsWhiteSpaceCondensed()) {
        while (i != kNull && At(i) != 0 && !StartsWith(i, endTag)) i = GetChar(i);
    } else {
        i = SkipWhiteSpace(i);
        while (i != kNull && At(i) != 0 && !StartsWith(i, endTag)) {
            i = IsWhiteSpace(At(i)) ? i + 1 : GetChar(i);
        }
    }
    if (i != kNull && At(i) != 0) i += strlen(endTag);
    return i != kNull && At(i) != 0 ? i : kNull;
}

size_t ParserWalk::ParseAttribute(size_t i) {
    i = SkipWhiteSpace(i);
    if (i == kNull || At(i) == 0) return kNull;
    i = ReadName(i);
    if (i == kNull || At(i) == 0) return kNull;
    i = SkipWhiteSpace(i);
    if (i == kNull || At(i) != '=') return kNull;
    i = SkipWhiteSpace(i + 1);
    if (i == kNull || At(i) == 0) return kNull;
    if (At(i) == '\'') return ReadText(i + 1, false, "'");
    if (At(i) == '"') return ReadText(i + 1, false, "\"");
    // An unquoted value ends at a blank, '/' or '>'; a quote inside it fails the parse.
    while (At(i) != 0 && !IsWhiteSpace(At(i)) && At(i) != '/' && At(i) != '>') {
        if (At(i) == '\'' || At(i) == '"') return kNull;
        ++i;
    }
    return i;
}

// Only the three known pseudo-attributes are read as attributes, with quoted values; any
// other word is passed over up to a blank or the first '>', quotes and all.
size_t ParserWalk::ParseDeclaration(size_t i) {
    i += 5;
    while (i != kNull && At(i) != 0) {
        if (At(i) == '>') return i + 1;
        i = SkipWhiteSpace(i);
        if (i == kNull || At(i) == 0) break;
        if (StartsWithAnyCase(i, "version") || StartsWithAnyCase(i, "encoding") ||
            StartsWithAnyCase(i, "standalone")) {
            i = ParseAttribute(i);
        } else {
            while (At(i) != 0 && At(i) != '>' && !IsWhiteSpace(At(i))) ++i;
        }
    }
    return kNull;
}

size_t ParserWalk::ParseComment(size_t i) const {
    i += 4;
    while (At(i) != 0 && !StartsWith(i, "-->")) ++i;
    return At(i) != 0 ? i + 3 : i;
}

size_t ParserWalk::ParseCdata(size_t i) {
    i += 9;
    while (At(i) != 0 && !StartsWith(i, "]]>")) ++i;
    return ReadText(i, false, "]]>");
}

// Anything else after '<' runs to the first '>', whatever quotes it holds.
size_t ParserWalk::ParseUnknown(size_t i) const {
    ++i;
    while (At(i) != 0 && At(i) != '>') ++i;
    return At(i) == '>' ? i + 1 : i;
}

// Text inside an element runs to the next '<' the parser's steps land on; the position
// returned is that '<'.
size_t ParserWalk::ParseText(size_t i) {
    i = ReadText(i, true, "<");
    return i == kNull ? kNull : i - 1;
}

ParserWalk::Node ParserWalk::Identify(size_t i) const {
    i = SkipWhiteSpace(i);
    if (i == kNull || At(i) != '<') return Node::kNone;
    if (StartsWithAnyCase(i, "<?xml")) return Node::kDeclaration;
    if (StartsWith(i, "<!--")) return Node::kComment;
    if (StartsWith(i, "<![CDATA[")) return Node::kCdata;
    if (StartsWith(i, "<!")) return Node::kUnknown;
    if (IsAlpha(At(i + 1)) || At(i + 1) == '_') return Node::kElement;
    return Node::kUnknown;
}

// From the '<' of a start tag to just after its '>' (or "/>", then *empty is set).
size_t ParserWalk::ParseStartTag(size_t i, Name* name, bool* empty) {
    i = SkipWhiteSpace(i + 1);
    name->start = i;
    i = ReadName(i);
    if (i == kNull || At(i) == 0) return kNull;
    name->length = i - name->start;
    for (;;) {
        i = SkipWhiteSpace(i);
        if (i == kNull || At(i) == 0) return kNull;
        if (At(i) == '/') {
            *empty = true;
            return At(i + 1) == '>' ? i + 2 : kNull;
        }
        if (At(i) == '>') {
            *empty = false;
            return i + 1;
        }
        // A duplicate attribute would fail the parse here; the walk goes on, which can only
        // count deeper than the parser reaches.
        i = ParseAttribute(i);
        if (i == kNull || At(i) == 0) return kNull;
    }
}

// The end tag must repeat the name exactly; blanks may follow it before the '>'.
size_t ParserWalk::ParseEndTag(size_t i, const Name& name) const {
    i += 2;
    for (size_t k = 0; k < name.length; ++k, ++i) {
        if (At(i) == 0 || At(i) != m_pText[name.start + k]) return kNull;
    }
    i = SkipWhiteSpace(i);
    return i != kNull && At(i) == '>' ? i + 1 : kNull;
}

int ParserWalk::Deepest(int limit) {
    if (limit > INT_MAX - 1) limit = INT_MAX - 1;
    std::vector<Name> open;  // the elements whose content is being read, outermost first
    int deepest = 0;
    size_t i = SkipWhiteSpace(0);
    size_t withWhiteSpace = 0;  // where the blanks skipped before `i` began
    while (i != kNull && At(i) != 0) {
        if (!open.empty() && At(i) != '<') {
            i = ParseText(TiXmlBase::IsWhiteSpaceCondensed() ? i : withWhiteSpace);
        } else if (!open.empty() && StartsWith(i, "</")) {
            i = ParseEndTag(i, open.back());
            open.pop_back();
        } else {
            switch (Identify(i)) {
                case Node::kNone:
                    // Only at the top: the parser ends the document at anything but markup.
                    i = kNull;
                    break;
                case Node::kDeclaration:
                    i = ParseDeclaration(i);
                    break;
                case Node::kComment:
                    i = ParseComment(i);
                    break;
                case Node::kCdata:
                    i = ParseCdata(i);
                    break;
                case Node::kUnknown:
                    i = ParseUnknown(i);
                    break;
                case Node::kElement: {
                    // An empty element is one level deeper too while the parser reads it.
                    int depth = static_cast<int>(open.size()) + 1;
                    if (depth > limit) return limit + 1;
                    if (depth > deepest) deepest = depth;
                    Name name = {};
                    bool empty = false;
                    i = ParseStartTag(i, &name, &empty);
                    if (i != kNull && !empty) open.push_back(name);
                    break;
                }
            }
        }
        // A part that failed fails every element around it, which ends the parse; so does
        // the end of the text inside an element.
        withWhiteSpace = i;
        i = SkipWhiteSpace(i);
    }
    return m_bCut ? -1 : deepest;
}

// The parser, not yet knowing the encoding, reads the nodes before the root one by one and
// takes the encoding from the first declaration among them.
size_t ParserWalk::PrologDeclaration(size_t* end) {
    size_t i = SkipWhiteSpace(0);
    while (i != kNull && At(i) != 0) {
        switch (Identify(i)) {
            case Node::kDeclaration: {
                size_t after = ParseDeclaration(i);
                *end = after == kNull ? m_nEnd : after;
                return i;
            }
            case Node::kComment:
                i = ParseComment(i);
                break;
            case Node::kCdata:
                i = ParseCdata(i);
                break;
            case Node::kUnknown:
                i = ParseUnknown(i);
                break;
            case Node::kNone:
            case Node::kElement:
                return kNull;
        }
        i = SkipWhiteSpace(i);
    }
    return kNull;
}

// Whether `name` begins with `lead`, ASCII letters in any case.
bool BeginsAnyCase(const char* name, const char* lead) {
    for (; *lead != '\0'; ++name, ++lead) {
        if (*name == '\0' || tolower(static_cast<unsigned char>(*name)) !=
                                 tolower(static_cast<unsigned char>(*lead))) {
            return false;
        }
    }
    return true;
}

bool ParsePadded(TiXmlDocument* doc, const std::string& padded, size_t length, int maxDepth) {
    TiXmlEncoding encoding = XmlTextEncoding(padded.data(), length);
    int depth = XmlNestingDepth(padded.data(), length, encoding, maxDepth);
    if (depth < 0 || depth > maxDepth) return false;
    doc->Parse(padded.c_str(), nullptr, encoding);
    return !doc->Error();
}

}  // namespace

TiXmlEncoding XmlTextEncoding(const char* chars, size_t length) {
    if (chars == nullptr) return TIXML_ENCODING_UTF8;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
    if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        return TIXML_ENCODING_UTF8;
    }
    ParserWalk walk(text, length, false);
    size_t end = 0;
    size_t start = walk.PrologDeclaration(&end);
    if (start == kNull) return TIXML_ENCODING_UTF8;
    // The declaration's encoding as the parser reads it: its own code on a padded copy of
    // the declaration, which is all that code reads.
    std::string copy(chars + start, end - start);
    copy.append(kXmlPadding, '\0');
    TiXmlDeclaration declaration;
    declaration.Parse(copy.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    const char* name = declaration.Encoding();
    if (*name == '\0' || BeginsAnyCase(name, "UTF-8") || BeginsAnyCase(name, "UTF8")) {
        return TIXML_ENCODING_UTF8;
    }
    return TIXML_ENCODING_LEGACY;
}

int XmlNestingDepth(const char* chars, size_t length, TiXmlEncoding encoding, int limit) {
    if (chars == nullptr) return 0;
    ParserWalk walk(reinterpret_cast<const unsigned char*>(chars), length,
                    encoding == TIXML_ENCODING_UTF8);
    return walk.Deepest(limit);
}

int XmlNestingDepth(const char* chars, size_t length, int limit) {
    return XmlNestingDepth(chars, length, TIXML_ENCODING_UTF8, limit);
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

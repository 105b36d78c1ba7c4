// Safe XML parsing, shared by the plug-in and the template parser. TinyXML is only ever
// given text that this library has checked: bounded size, NUL padding behind its end (a document
// cut inside a multibyte character would otherwise make the parser read past the buffer) and no
// nesting deeper than a bound (deep nesting would overflow the stack in the parser's recursion).
//
// The nesting is counted by a scan that reads the text the way the parser does. Where the
// parser could read it differently from a plain scan (a multibyte character whose bytes
// cover markup, a numeric entity whose body holds more than letters and digits, a quoted
// attribute value that runs past the '>' that ends its tag), the text is refused instead:
// such documents are malformed, and accepting them would let markup hidden from the scan
// nest without bound.
//
// Thread: any; the functions keep no state.
#ifndef MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H
#define MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H

#include <cstddef>
#include <string>

class TiXmlDocument;

enum {
    kXmlMaxBytes = 32 * 1024 * 1024,
    kXmlMaxDepth = 256,
    kXmlPadding = 16,  // NULs behind the text: more than the longest multibyte step
};

// Parses `text` into `doc` with the UTF-8 encoding setting; `doc` is cleared first. False
// when the text is refused (see above), nests deeper than maxDepth or does not parse; a
// refused text leaves `doc` empty. `text` is copied with padding; it need not be
// NUL-terminated.
bool ParseXmlBounded(TiXmlDocument* doc, const char* text, size_t length,
                     int maxDepth = kXmlMaxDepth);

// The deepest element nesting the parser would reach on the text, counted without parsing
// and without recursion; -1 when the text is refused (see above).
int XmlNestingDepth(const char* text, size_t length);

// Pads `text` in place and parses it, saving the copy; as ParseXmlBounded otherwise. For
// callers that read the text themselves.
bool ParseXmlBoundedInPlace(TiXmlDocument* doc, std::string* text, int maxDepth);

#endif  // MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H

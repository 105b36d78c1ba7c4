// Safe XML parsing, shared by the plug-in and the template parser. TinyXML is only ever
// given text that this library has checked: bounded size, NUL padding behind its end (a document
// cut inside a multibyte character would otherwise make the parser read past the buffer) and no
// nesting deeper than a bound (deep nesting would overflow the stack in the parser's recursion).
//
// The nesting is counted by a walk that follows TinyXML's parser step by step, without its
// recursion: the same order of recognition (declaration, comment, CDATA, other '<!' markup,
// element, anything else), quoted attribute values read to their closing quote whatever they
// hold, numeric entities read back from their ';', multibyte characters stepped over by their
// lead byte, and the same character tests. So the walk opens an element exactly where the
// parser would, and stops where the parser stops. The one text it refuses is one the parser
// would step out of: a multibyte character cut by the end of the text or by a NUL inside it
// (never the case in UTF-8).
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
// and without recursion; limit + 1 as soon as the nesting passes `limit` (the walk stops
// there, so it holds at most `limit` open elements); -1 when the text is refused (see above).
// The parser may stop earlier than the walk only on an attribute repeated in a tag.
int XmlNestingDepth(const char* text, size_t length, int limit = kXmlMaxDepth);

// Pads `text` in place and parses it, saving the copy; as ParseXmlBounded otherwise. For
// callers that read the text themselves.
bool ParseXmlBoundedInPlace(TiXmlDocument* doc, std::string* text, int maxDepth);

#endif  // MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H

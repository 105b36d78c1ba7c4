// Safe XML parsing, shared by the plug-in and the template parser. TinyXML is only ever
// given text that this library has checked: bounded size, NUL padding behind its end (a document
// cut inside a multibyte character would otherwise make the parser read past the buffer) and no
// nesting deeper than a bound (deep nesting would overflow the stack in the parser's recursion).
//
// The encoding setting the parser is given follows the document, as TinyXML's own choice does
// when the encoding is left to it, except that a document without a declaration is read as
// UTF-8 (TinyXML would read it byte by byte): a byte-order mark, no declaration before the
// root, or a declaration without an encoding or of UTF-8 give the UTF-8 setting; a declaration
// of any other encoding ("GBK", "GB2312", ...) gives the legacy setting, which reads the text
// byte by byte, so a character's second byte is never taken for the lead of a longer one.
//
// The nesting is counted by a walk that follows TinyXML's parser step by step, without its
// recursion, in the same encoding setting: the same order of recognition (declaration,
// comment, CDATA, other '<!' markup, element, anything else), quoted attribute values read to
// their closing quote whatever they hold, numeric entities read back from their ';', in UTF-8
// multibyte characters stepped over by their lead byte, and the same character tests. So the
// walk opens an element exactly where the parser would, and stops where the parser stops. The
// one text it refuses is one the parser would step out of: in UTF-8, a multibyte character cut
// by the end of the text or by a NUL inside it (never the case in valid UTF-8; the legacy
// setting has no such step).
//
// Thread: any; the functions keep no state.
#ifndef MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H
#define MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H

#include <tinyxml.h>

#include <cstddef>
#include <string>

enum {
    kXmlMaxBytes = 32 * 1024 * 1024,
    kXmlMaxDepth = 256,
    kXmlPadding = 16,  // NULs behind the text: more than the longest multibyte step
};

// The encoding setting for `text` (see above): TIXML_ENCODING_UTF8 or TIXML_ENCODING_LEGACY.
// The declaration is read as the parser reads it before it knows the encoding (byte by byte,
// its encoding taken when it begins with "UTF-8" or "UTF8" in any case as UTF-8), among the
// comments, processing instructions and other markup that may come before it.
TiXmlEncoding XmlTextEncoding(const char* text, size_t length);

// Parses `text` into `doc` with the setting XmlTextEncoding gives; `doc` is cleared first.
// False when the text is refused (see above), nests deeper than maxDepth or does not parse; a
// refused text leaves `doc` empty. `text` is copied with padding; it need not be
// NUL-terminated.
bool ParseXmlBounded(TiXmlDocument* doc, const char* text, size_t length,
                     int maxDepth = kXmlMaxDepth);

// The deepest element nesting the parser would reach on the text in the encoding setting
// TIXML_ENCODING_UTF8 or TIXML_ENCODING_LEGACY (ParseXmlBounded walks in the one
// XmlTextEncoding gives), counted without parsing
// and without recursion; limit + 1 as soon as the nesting passes `limit` (the walk stops
// there, so it holds at most `limit` open elements); -1 when the text is refused (see above).
// The parser may stop earlier than the walk only on an attribute repeated in a tag.
int XmlNestingDepth(const char* text, size_t length, TiXmlEncoding encoding,
                    int limit = kXmlMaxDepth);

// As above in the UTF-8 setting.
int XmlNestingDepth(const char* text, size_t length, int limit = kXmlMaxDepth);

// Pads `text` in place and parses it, saving the copy; as ParseXmlBounded otherwise. For
// callers that read the text themselves.
bool ParseXmlBoundedInPlace(TiXmlDocument* doc, std::string* text, int maxDepth);

#endif  // MDLINK_LIB_XMLBOUNDED_XML_BOUNDED_H

// Safe XML loading. TinyXML is only ever given text that this file has read and checked:
// a regular file of bounded size, NUL padding behind its end (a document cut inside a
// multibyte character would otherwise make the parser read past the buffer) and no nesting
// deeper than a bound (deep nesting would overflow the stack in the parser's recursion).
#ifndef MDLINK_SRC_REFERENCE_XML_BOUNDED_H
#define MDLINK_SRC_REFERENCE_XML_BOUNDED_H

#include <cstddef>
#include <string>

class TiXmlDocument;

enum {
    kXmlMaxBytes = 32 * 1024 * 1024,
    kXmlMaxDepth = 256,
};

// Parses `text` into `doc` with the UTF-8 encoding setting. False when the text nests
// deeper than maxDepth or does not parse. `text` is copied with padding; it need not be
// NUL-terminated.
bool ParseXmlBounded(TiXmlDocument* doc, const char* text, size_t length,
                     int maxDepth = kXmlMaxDepth);

// The deepest element nesting of the text, counted without parsing (comments, CDATA,
// processing instructions and declarations are skipped; an unfinished tag ends the count).
int XmlNestingDepth(const char* text, size_t length);

// Reads a regular file of at most maxBytes into `text` through the plug-in's OS layer.
// False for a missing file, a directory, a read error or a larger file.
bool ReadFileBounded(const char* path, size_t maxBytes, std::string* text);

// ReadFileBounded and ParseXmlBounded together.
bool LoadXmlBounded(TiXmlDocument* doc, const char* path);

#endif  // MDLINK_SRC_REFERENCE_XML_BOUNDED_H

// Loading an XML file safely: the file is read through the plug-in's OS layer (a regular
// file of bounded size) and parsed by the bounded parser. Used by the reference loaders and
// by query 392. Thread: any; nothing is kept between calls.
#ifndef MDLINK_SRC_COMMON_XML_LOAD_H
#define MDLINK_SRC_COMMON_XML_LOAD_H

#include <cstddef>
#include <string>

#include "../../lib/xmlbounded/xml_bounded.h"

// Reads a regular file of at most maxBytes into `text` through the plug-in's OS layer.
// False for a missing file, a directory, a read error or a larger file.
bool ReadFileBounded(const char* path, size_t maxBytes, std::string* text);

// ReadFileBounded (kXmlMaxBytes) and ParseXmlBounded (kXmlMaxDepth) together. False on any
// refusal or parse error; a refused file leaves `doc` empty.
bool LoadXmlBounded(TiXmlDocument* doc, const char* path);

#endif  // MDLINK_SRC_COMMON_XML_LOAD_H

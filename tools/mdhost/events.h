// The events mdhost reports, as JSON objects: one per export called, per callback and per
// reply. Texts are converted from GBK to UTF-8; packs are decoded into fields and rows.
#ifndef MDLINK_TOOLS_MDHOST_EVENTS_H
#define MDLINK_TOOLS_MDHOST_EVENTS_H

#include <nlohmann/json.hpp>
#include <string>

#include "host/api/pluginapi.h"
#include "host/msgbus/msgdecode.h"

namespace mdhost {

// Keys keep the order they are set in, so every line reads as documented.
using json = nlohmann::ordered_json;

// {"fields":[{"name","type","width","scale"}…],"rows":[{name: value…}…]}. In a row an 'S'
// value is a string, 'I' a number, 'C' a one-character string, 'R' a nested pack (or a
// string when its bytes are no pack).
json PackToJson(const msgbus::Pack& pack);
// Raw bytes: the decoded pack when they are one, else the bytes as a string.
json RawToJson(const std::string& bytes);

// {"event":"call","fn":fn,"result":result}
json CallEvent(const std::string& fn, const json& result);
// {"event":"data","kind","function","items":{tag: value…}}: an integer item is a number, a
// raw item a pack or a string. Bytes that do not decode as a message give "function" and
// "items" null and an "error" text.
json DataEvent(int kind, const char* data, int length);
// {"event":"log","level","text","third"}
json LogEvent(const char* text, int level, int third);
// {"event":"reply","function","version","length","reply"}: "reply" null for no reply.
json ReplyEvent(int function, int version, const char* reply, int length);

// The seven outputs of GetNewProperty, as the plug-in filled them.
struct PropertyBuffers {
    char name[256] = {};
    char file[256] = {};
    char version[256] = {};
    char exchange[256] = {};
    char functions[256] = {};
    char section[256] = {};
    char table[kPropertyRecordCount * kPropertyRecordSize] = {};
};
// {"event":"property","result","name","file","version","exchange","functions","section",
//  "table":[{"key","description","pattern"}…]}
json PropertyEvent(int result, const PropertyBuffers& buffers);

// Texts of a fixed buffer: up to its first NUL, never past its end, converted to UTF-8.
std::string BoundedText(const char* buffer, size_t size);

// Serialises one event as a single line (invalid UTF-8 is replaced, never fatal).
std::string EventLine(const json& event);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_EVENTS_H

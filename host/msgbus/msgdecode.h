// Reads back the packs and ESB messages that msgbus encodes (docs/msgbus.md). Used by the
// tests and the host program; never by the plug-in. Safe on any input: a malformed buffer
// gives false and a reason, never a read outside it.
#ifndef MDLINK_HOST_MSGBUS_MSGDECODE_H
#define MDLINK_HOST_MSGBUS_MSGDECODE_H

#include <cstddef>
#include <string>
#include <vector>

namespace msgbus {

struct FieldDef {
    std::string name;
    char type = 'S';
    int width = 0;
    int scale = 0;
};

// One value of a row. 'S' and 'C' values and 'R' bytes are in `text`; 'I' in `integer`.
struct Value {
    std::string text;
    int integer = 0;
};

struct Pack {
    int version = 0;
    std::vector<FieldDef> fields;
    std::vector<std::vector<Value>> rows;

    // Index of a field by name, or -1.
    int FieldIndex(const std::string& name) const;
    // The text of a field in a row ("" when absent); an 'I' value as its decimal text.
    std::string Text(size_t row, const std::string& name) const;
    // The integer of an 'I' field in a row (0 when absent).
    int Int(size_t row, const std::string& name) const;
};

struct Item {
    int tag = 0;
    bool raw = false;
    int integer = 0;
    std::string bytes;
};

struct Message {
    int functionNo = 0;
    std::vector<Item> items;  // in ascending tag order

    const Item* Find(int tag) const;
};

bool DecodePack(const void* data, size_t length, Pack* out, std::string* error);
bool DecodeMessage(const void* data, size_t length, Message* out, std::string* error);
// True when the bytes begin like a pack (used to tell a nested pack from other raw bytes).
bool LooksLikePack(const void* data, size_t length);

}  // namespace msgbus

#endif  // MDLINK_HOST_MSGBUS_MSGDECODE_H

// The record layouts a template declares, and the byte rules of the GBK-aware split.
// Internal to tplparse.
#ifndef MDLINK_HOST_TPLPARSE_LAYOUT_H
#define MDLINK_HOST_TPLPARSE_LAYOUT_H

#include <cstddef>
#include <string>
#include <vector>

namespace tplparse {

enum {
    kMaxTemplateBytes = 1024 * 1024,
    kMaxDataBytes = 16 * 1024 * 1024,
    kMaxLineBytes = 64 * 1024,
    kMaxRecords = 1000000,
    kMaxRecordTypes = 64,
    kMaxFieldsPerRecord = 256,
    kMaxGroupFields = 16,
    kMaxNameBytes = 63,
};

// One record type: the fields after the type, in order, then optionally a repeated group.
struct RecordLayout {
    std::string type;
    char separator = '|';
    std::vector<std::string> fields;
    int countField = -1;  // index into `fields` of the group's count, -1 without a group
    std::vector<std::string> groupFields;
};

struct Template {
    char separator = '|';  // of record types the template does not declare
    std::vector<RecordLayout> records;

    // The layout of a line's record type, or NULL when no declared type begins the line.
    const RecordLayout* Match(const char* line, size_t length) const;
};

// Parses template text. False when it is not well-formed XML or breaks a rule of the
// format: an unknown element or attribute, an empty, over-long or repeated name, a separator
// that is not one printable ASCII character, a group whose count is not a field declared
// before it, group field names of which one begins another, or more than the bounds allow.
bool ParseTemplate(const char* text, size_t length, Template* out);

inline bool IsGbkLead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}
inline bool IsGbkTrail(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}
// The length of the character at text[at] within `length` bytes: 2 for a lead byte followed
// by a trail byte, else 1.
inline size_t GbkCharLength(const char* text, size_t at, size_t length) {
    if (at + 1 < length && IsGbkLead(static_cast<unsigned char>(text[at])) &&
        IsGbkTrail(static_cast<unsigned char>(text[at + 1])))
        return 2;
    return 1;
}

}  // namespace tplparse

#endif  // MDLINK_HOST_TPLPARSE_LAYOUT_H

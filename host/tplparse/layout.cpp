/*
 * Turns a template's XML into record layouts and finds the layout that fits a data line.
 * ParseTemplate checks the root element and passes each record element to ReadRecord, which
 * collects the field names and an optional repeated group. The root's separator is read first
 * because it is the default for the records. Parsing is all or nothing: the first broken rule ends
 * it with false, and the caller's Template is replaced only on success.
 */
#include "layout.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <set>

#include "../../lib/xmlbounded/xml_bounded.h"

namespace tplparse {

namespace {

bool IsValidName(const char* name) {
    if (name == nullptr) return false;
    size_t length = strlen(name);
    if (length == 0 || length > kMaxNameBytes) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Leaves the bytes 0x21 to 0x7E, so a name has no blanks, control characters or GBK bytes.
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

// A separator attribute: absent keeps `*out`; otherwise exactly one printable ASCII
// character that is no letter or digit (record types and names are made of those).
bool ReadSeparator(const TiXmlElement* element, char* out) {
    const char* value = element->Attribute("separator");
    if (value == nullptr) return true;
    if (strlen(value) != 1) return false;
    unsigned char c = static_cast<unsigned char>(value[0]);
    if (c <= 0x20 || c >= 0x7F || isalnum(c)) return false;
    *out = value[0];
    return true;
}

// True when the element has no attributes but those listed.
bool HasOnlyAttributes(const TiXmlElement* element, std::initializer_list<const char*> known) {
    // Checks only for strangers; a listed attribute may be missing, and callers test for those
    // they require.
    for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        bool found = false;
        for (const char* name : known) found = found || strcmp(a->Name(), name) == 0;
        if (!found) return false;
    }
    return true;
}

// Adds a <Field> element's name to `names`. `seen` collects the record's names to refuse
// repeats.
bool AddField(const TiXmlElement* field, std::vector<std::string>* names,
              std::set<std::string>* seen, size_t limit) {
    if (!HasOnlyAttributes(field, {"name"})) return false;
    const char* name = field->Attribute("name");
    // The validity test must come first: it stops a missing attribute before a string is made from
    // a null pointer. `seen` is shared by a record's plain and group fields, so a name cannot
    // occur in both.
    if (!IsValidName(name) || !seen->insert(name).second) return false;
    if (names->size() >= limit) return false;
    names->push_back(name);
    return true;
}

// Reads the <Field> children of a group; false on any other child element.
bool ReadGroupFields(const TiXmlElement* group, std::vector<std::string>* names,
                     std::set<std::string>* seen) {
    for (const TiXmlElement* field = group->FirstChildElement(); field != nullptr;
         field = field->NextSiblingElement()) {
        if (strcmp(field->Value(), "Field") != 0) return false;
        if (!AddField(field, names, seen, kMaxGroupFields)) return false;
    }
    // A group without fields is refused.
    return !names->empty();
}

// Fills *layout as it goes, so after false it may be half filled and must be thrown away, as
// ParseTemplate does.
bool ReadRecord(const TiXmlElement* element, char defaultSeparator, RecordLayout* layout) {
    if (!HasOnlyAttributes(element, {"type", "separator"})) return false;
    const char* type = element->Attribute("type");
    if (!IsValidName(type)) return false;
    layout->type = type;
    layout->separator = defaultSeparator;
    if (!ReadSeparator(element, &layout->separator)) return false;
    // A type containing its own separator could not be told from a shorter type followed by a
    // field.
    if (layout->type.find(layout->separator) != std::string::npos) return false;

    std::set<std::string> seen;
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        // countField turns non-negative once a group has been read, so a second group fails here
        // just like a late field.
        if (layout->countField >= 0) return false;  // the group is the last element
        if (strcmp(child->Value(), "Field") == 0) {
            if (!AddField(child, &layout->fields, &seen, kMaxFieldsPerRecord)) return false;
        } else if (strcmp(child->Value(), "Group") == 0) {
            if (!HasOnlyAttributes(child, {"count"})) return false;
            const char* count = child->Attribute("count");
            if (count == nullptr) return false;
            for (size_t i = 0; i < layout->fields.size(); ++i) {
                // Only fields already read are searched, so the count must stand before the group.
                // With fields "id" and "n", count="n" gives index 1.
                if (layout->fields[i] == count) layout->countField = static_cast<int>(i);
            }
            if (layout->countField < 0) return false;
            if (!ReadGroupFields(child, &layout->groupFields, &seen)) return false;
        } else {
            return false;
        }
    }
    // "a" and "ab" would both claim the name "ab1" (a's 11th or ab's 1st repetition).
    for (const std::string& a : layout->groupFields) {
        for (const std::string& b : layout->groupFields) {
            // The address test keeps a name from being compared with itself. For "a" and "ab", the
            // first byte of "ab" equals "a", so the record is refused.
            if (&a != &b && b.compare(0, a.size(), a) == 0) return false;
        }
    }
    return true;
}

}  // namespace

// The line need not end in NUL, hence the length test before memcmp. The result points into
// `records` and is valid only while that vector is unchanged.
const RecordLayout* Template::Match(const char* line, size_t length) const {
    for (const RecordLayout& layout : records) {
        size_t n = layout.type.size();
        if (n > length || memcmp(line, layout.type.data(), n) != 0) continue;
        // The type must end at the line's end or at its separator: type "10" fits "10" and "10|x"
        // but not "101|x". Since records may differ in separator, two can fit one line, and the
        // first declared wins.
        if (n == length || line[n] == layout.separator) return &layout;
    }
    return nullptr;
}

bool ParseTemplate(const char* text, size_t length, Template* out) {
    if (text == nullptr || out == nullptr || length > kMaxTemplateBytes) return false;
    TiXmlDocument doc;
    if (!ParseXmlBounded(&doc, text, length)) return false;
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr || strcmp(root->Value(), "SGTTemplate") != 0) return false;
    if (!HasOnlyAttributes(root, {"separator"})) return false;

    Template result;
    if (!ReadSeparator(root, &result.separator)) return false;
    std::set<std::string> types;
    for (const TiXmlElement* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (strcmp(element->Value(), "Record") != 0) return false;
        if (result.records.size() >= kMaxRecordTypes) return false;
        RecordLayout layout;
        if (!ReadRecord(element, result.separator, &layout)) return false;
        // Types must be unique even when their separators differ.
        if (!types.insert(layout.type).second) return false;
        result.records.push_back(std::move(layout));
    }
    // A template that declares no record is refused.
    if (result.records.empty()) return false;
    *out = std::move(result);
    return true;
}

}  // namespace tplparse

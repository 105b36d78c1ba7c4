// The reader's tests compare the bytes a row stores for a field: this gives them as a text.
#ifndef MDLINK_TESTS_DBF_STORED_VALUE_H
#define MDLINK_TESTS_DBF_STORED_VALUE_H

#include <string>

#include "src/dbf/process_dbf.h"

// The current row's bytes of field `name` with trailing blanks and NULs cut (leading blanks
// and NULs inside kept); "<-2>" for a name the layout lacks, "<code>" when FieldBytesAt
// fails (-3 no field, -4 the field lies outside the row read).
inline std::string StoredValue(const CProcessDBF& dbf, const char* name) {
    int index = dbf.FieldIndex(name);
    if (index < 0) return "<-2>";
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    if (length < 0) return "<" + std::to_string(length) + ">";
    std::string value(bytes, static_cast<size_t>(length));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    return value;
}

#endif  // MDLINK_TESTS_DBF_STORED_VALUE_H

// The three ways to read a field of the reader's current row, by its descriptor index
// (CProcessDBF::FieldIndex, or a CDbfColumns entry). Each reads the text the row holds with
// blanks cut at both ends, up to its first NUL: the text a record's slot is filled with, so
// that an unchanged column always equals its slot. A column the layout lacks (index -1), a
// field that does not lie inside the row read, and a blank value all read as the empty text
// (and as the integer 0). Used by the thread of the reader.
#ifndef MDLINK_SRC_DBF_DBF_FIELDS_H
#define MDLINK_SRC_DBF_DBF_FIELDS_H

#include <cstddef>
#include <cstring>

#include "../common/text_scan.h"
#include "process_dbf.h"

// The text as *value and its length, pointing into the row: valid until the reader's next
// read or Close. *value is "" for the empty text.
inline size_t DbfFieldView(const CProcessDBF& dbf, int index, const char** value) {
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    if (length <= 0) {
        *value = "";
        return 0;
    }
    size_t begin = 0;
    size_t size = textscan::TrimmedText(bytes, static_cast<size_t>(length), &begin);
    *value = bytes + begin;
    return size;
}

// The text copied into a fixed-width slot of `size` bytes: cut to size - 1 characters,
// zero-filled after it. Nothing is written when `size` is 0.
inline void DbfFieldCopy(const CProcessDBF& dbf, int index, char* out, size_t size) {
    if (size == 0) return;
    const char* value = nullptr;
    size_t length = DbfFieldView(dbf, index, &value);
    // The whole slot first: a fill puts every column in its slot, and a slot's width is a
    // constant there, which the zero-fill becomes a few stores for.
    memset(out, 0, size);
    memcpy(out, value, length < size - 1 ? length : size - 1);
}

// The text as a decimal integer (ParseInt's rules): 0 for the empty text.
int DbfFieldInt(const CProcessDBF& dbf, int index);

#endif  // MDLINK_SRC_DBF_DBF_FIELDS_H

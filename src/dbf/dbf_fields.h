// Reading a field of the reader's current row as a trimmed text: the copy every user of a
// DBF file makes of a value before it compares or publishes it.
#ifndef MDLINK_SRC_DBF_DBF_FIELDS_H
#define MDLINK_SRC_DBF_DBF_FIELDS_H

#include <cstddef>

#include "process_dbf.h"

// Reads a field of the reader's current row and copies it with blanks cut into `out`
// (outSize bytes, zero-filled, NUL-terminated, cut to fit). Returns GetFieldValue's result;
// on failure `out` is left empty.
int GetTrimmedField(CProcessDBF& dbf, const char* name, char* out, size_t outSize);

// GetTrimmedField of the field at descriptor `index` (CProcessDBF::FieldIndex; -1 reads as
// a missing field): the same text in `out`, without the lookup by name and the copies.
void GetTrimmedFieldAt(const CProcessDBF& dbf, int index, char* out, size_t outSize);

#endif  // MDLINK_SRC_DBF_DBF_FIELDS_H

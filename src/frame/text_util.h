// Small text helpers shared by every subsystem.
#ifndef MDLINK_SRC_FRAME_TEXT_UTIL_H
#define MDLINK_SRC_FRAME_TEXT_UTIL_H

#include <cstddef>

class CProcessDBF;

// Copies `in` without its leading and trailing blanks into `out`, which is zero-filled
// first; at most outSize - 1 characters, so `out` always ends with a NUL. An all-blank or
// empty text copies nothing. A NULL `in` leaves `out` zeroed.
void TrimCopy(char* out, size_t outSize, const char* in);

// Reads a field of the reader's current row and copies it with blanks cut into `out`
// (outSize bytes, zero-filled, NUL-terminated, cut to fit). Returns GetFieldValue's result;
// on failure `out` is left empty.
int GetTrimmedField(CProcessDBF& dbf, const char* name, char* out, size_t outSize);

// GetTrimmedField of the field at descriptor `index` (CProcessDBF::FieldIndex; -1 reads as
// a missing field): the same text in `out`, without the lookup by name and the copies.
void GetTrimmedFieldAt(const CProcessDBF& dbf, int index, char* out, size_t outSize);

// ParseInt of text[0, length), which need not end with a NUL and holds none.
int ParseIntView(const char* text, size_t length);

// Reads a decimal integer like atoi: leading blanks, an optional sign, digits. 0 for NULL.
int ParseInt(const char* text);

// Copies at most size - 1 characters of `in` into `out` and ends it with a NUL; `out` is
// zero-filled first. A NULL `in` leaves it empty.
void CopyText(char* out, size_t size, const char* in);

// True when `text` begins with `prefix` (a NULL text begins with nothing).
bool StartsWith(const char* text, const char* prefix);

#endif  // MDLINK_SRC_FRAME_TEXT_UTIL_H

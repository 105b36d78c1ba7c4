// Small text helpers shared by every subsystem.
#ifndef MDLINK_SRC_COMMON_TEXT_UTIL_H
#define MDLINK_SRC_COMMON_TEXT_UTIL_H

#include <cstddef>

// Copies `in` without its leading and trailing blanks into `out`, which is zero-filled
// first; at most outSize - 1 characters, so `out` always ends with a NUL. An all-blank or
// empty text copies nothing. A NULL `in` leaves `out` zeroed.
void TrimCopy(char* out, size_t outSize, const char* in);

// ParseInt of text[0, length), which need not end with a NUL and holds none.
int ParseIntView(const char* text, size_t length);

// Reads a decimal integer like atoi: leading blanks, an optional sign, digits. 0 for NULL.
int ParseInt(const char* text);

// Copies at most size - 1 characters of `in` into `out` and ends it with a NUL; `out` is
// zero-filled first. A NULL `in` leaves it empty.
void CopyText(char* out, size_t size, const char* in);

// True when `text` begins with `prefix` (a NULL text begins with nothing).
bool StartsWith(const char* text, const char* prefix);

#endif  // MDLINK_SRC_COMMON_TEXT_UTIL_H

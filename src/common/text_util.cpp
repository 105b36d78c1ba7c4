/*
 * Trims, copies and parses short texts. Both copying functions zero the whole output before they
 * look at the input, so a cut or missing text still ends with a NUL. Integers go through strtol,
 * except short runs of plain digits.
 */
#include "text_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

void TrimCopy(char* out, size_t outSize, const char* in) {
    if (out == nullptr || outSize == 0) return;
    memset(out, 0, outSize);
    if (in == nullptr) return;
    const char* begin = in;
    while (*begin == ' ') ++begin;
    const char* end = begin + strlen(begin);
    while (end > begin && end[-1] == ' ') --end;
    size_t length = static_cast<size_t>(end - begin);
    if (length > outSize - 1) length = outSize - 1;
    memcpy(out, begin, length);
}

int ParseIntView(const char* text, size_t length) {
    // Plain digits, the usual case, are read without a copy: their value is strtol's.
    if (length > 0 && length <= 9) {
        // Nine digits reach at most 999999999, which fits an int. "0042" returns 42 here, while
        // "-12" stops at i = 0 and goes on to strtol.
        int value = 0;
        size_t i = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + (text[i] - '0');
        if (i == length) return value;
    }
    // strtol needs a NUL, which the view may lack; an empty view also ends here and gives 0.
    char copy[256];
    if (length > sizeof(copy) - 1) length = sizeof(copy) - 1;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return ParseInt(copy);
}

int ParseInt(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<int>(strtol(text, nullptr, 10));
}

void CopyText(char* out, size_t size, const char* in) {
    if (out == nullptr || size == 0) return;
    memset(out, 0, size);
    if (in == nullptr) return;
    size_t length = strnlen(in, size - 1);
    memcpy(out, in, length);
}

bool StartsWith(const char* text, const char* prefix) {
    if (text == nullptr) return false;
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

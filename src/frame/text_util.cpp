#include "text_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../dbf/process_dbf.h"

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

int GetTrimmedField(CProcessDBF& dbf, const char* name, char* out, size_t outSize) {
    char value[256];
    int result = dbf.GetFieldValue(name, value, sizeof(value));
    if (result < 0) value[0] = '\0';
    TrimCopy(out, outSize, value);
    return result;
}

namespace {

// Eight bytes at a time: a pass over a file cuts the blanks of every field it reads.
const uint64_t kEightBlanks = 0x2020202020202020ull;

uint64_t Word(const char* bytes) {
    uint64_t word;
    memcpy(&word, bytes, sizeof(word));
    return word;
}

}  // namespace

size_t SkipBlanks(const char* text, size_t length) {
    size_t i = 0;
    while (i + 8 <= length && Word(text + i) == kEightBlanks) i += 8;
    while (i < length && text[i] == ' ') ++i;
    return i;
}

size_t CutBlanks(const char* text, size_t length) {
    while (length >= 8 && Word(text + length - 8) == kEightBlanks) length -= 8;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

void GetTrimmedFieldAt(const CProcessDBF& dbf, int index, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    // GetTrimmedField is TrimCopy of the text GetFieldValue copies.
    const char* text = nullptr;
    int length = dbf.FieldTextAt(index, &text);
    size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    size_t skip = SkipBlanks(text, size);
    size = CutBlanks(text + skip, size - skip);
    if (size > outSize - 1) size = outSize - 1;
    if (size > 0) memcpy(out, text + skip, size);
    memset(out + size, 0, outSize - size);
}

int ParseIntView(const char* text, size_t length) {
    // Plain digits, the usual case, are read without a copy: their value is strtol's.
    if (length > 0 && length <= 9) {
        int value = 0;
        size_t i = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + (text[i] - '0');
        if (i == length) return value;
    }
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

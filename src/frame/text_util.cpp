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

// A word holds eight bytes of a text, the first in its lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans read words little-endian");
const uint64_t kEightBlanks = 0x2020202020202020ull;
const uint64_t kLowBits = 0x0101010101010101ull;
const uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Word(const char* bytes) {
    uint64_t word;
    memcpy(&word, bytes, sizeof(word));
    return word;
}

// 0x80 in each byte of `word` that is 0. Only a byte above a 0 byte can be marked wrongly,
// so the lowest mark is exact.
uint64_t ZeroBytes(uint64_t word) {
    return (word - kLowBits) & ~word & kHighBits;
}

size_t LowestByte(uint64_t nonZero) {
    return static_cast<size_t>(__builtin_ctzll(nonZero)) / 8;
}

size_t HighestByte(uint64_t nonZero) {
    return static_cast<size_t>(63 - __builtin_clzll(nonZero)) / 8;
}

}  // namespace

size_t SkipBlanks(const char* text, size_t length) {
    if (length < 8) {
        size_t i = 0;
        while (i < length && text[i] == ' ') ++i;
        return i;
    }
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t other = Word(text + i) ^ kEightBlanks;
        if (other != 0) return i + LowestByte(other);
    }
    // The last word overlaps blanks already seen, which read as 0.
    uint64_t other = Word(text + length - 8) ^ kEightBlanks;
    return other != 0 ? length - 8 + LowestByte(other) : length;
}

size_t CutBlanks(const char* text, size_t length) {
    for (; length >= 8; length -= 8) {
        uint64_t other = Word(text + length - 8) ^ kEightBlanks;
        if (other != 0) return length - 8 + HighestByte(other) + 1;
    }
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

size_t CutBlanksAndNuls(const char* text, size_t length) {
    for (; length >= 8; length -= 8) {
        // A byte is a blank or a NUL when setting its blank bit leaves a blank.
        uint64_t other = (Word(text + length - 8) | kEightBlanks) ^ kEightBlanks;
        if (other != 0) return length - 8 + HighestByte(other) + 1;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

size_t FindNul(const char* text, size_t length) {
    if (length < 8) {
        size_t i = 0;
        while (i < length && text[i] != '\0') ++i;
        return i;
    }
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t nul = ZeroBytes(Word(text + i));
        if (nul != 0) return i + LowestByte(nul);
    }
    // The bytes the last word shares with the one before are not 0 and lie lowest.
    uint64_t nul = ZeroBytes(Word(text + length - 8));
    return nul != 0 ? length - 8 + LowestByte(nul) : length;
}

void GetTrimmedFieldAt(const CProcessDBF& dbf, int index, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    size_t size = 0, begin = 0;
    if (length > 0) {
        // TrimCopy of what GetFieldValue copies (trailing blanks and NULs cut, up to its
        // first NUL): from the first byte that is not a blank up to a NUL, without the
        // trailing blanks.
        size_t all = static_cast<size_t>(length);
        begin = SkipBlanks(bytes, all);
        size = CutBlanks(bytes + begin, FindNul(bytes + begin, all - begin));
    }
    if (size > outSize - 1) size = outSize - 1;
    if (size > 0) memcpy(out, bytes + begin, size);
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

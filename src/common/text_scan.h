// Scans of the bytes of a field, eight bytes at a time: every field of every row a pass fills
// goes through them, so they are inline and have no branch per byte. Each takes
// text[0, length); a word holds eight bytes of it, the first in its lowest byte.
#ifndef MDLINK_SRC_COMMON_TEXT_SCAN_H
#define MDLINK_SRC_COMMON_TEXT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textscan {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans read words little-endian");
const uint64_t kEightBlanks = 0x2020202020202020ull;
const uint64_t kLowBits = 0x0101010101010101ull;
const uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t Word(const char* bytes) {
    uint64_t word;
    memcpy(&word, bytes, sizeof(word));
    return word;
}

// 0x80 in each byte of `word` that is 0. Only a byte above a 0 byte can be marked wrongly,
// so the lowest mark is exact.
inline uint64_t ZeroBytes(uint64_t word) {
    return (word - kLowBits) & ~word & kHighBits;
}

inline size_t LowestByte(uint64_t nonZero) {
    return static_cast<size_t>(__builtin_ctzll(nonZero)) / 8;
}

inline size_t HighestByte(uint64_t nonZero) {
    return static_cast<size_t>(63 - __builtin_clzll(nonZero)) / 8;
}

// The number of blanks the text begins with.
inline size_t SkipBlanks(const char* text, size_t length) {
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

// The text's length without its trailing blanks.
inline size_t CutBlanks(const char* text, size_t length) {
    for (; length >= 8; length -= 8) {
        uint64_t other = Word(text + length - 8) ^ kEightBlanks;
        if (other != 0) return length - 8 + HighestByte(other) + 1;
    }
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// The text's length without its trailing blanks and NULs.
inline size_t CutBlanksAndNuls(const char* text, size_t length) {
    for (; length >= 8; length -= 8) {
        // A byte is a blank or a NUL when setting its blank bit leaves a blank.
        uint64_t other = (Word(text + length - 8) | kEightBlanks) ^ kEightBlanks;
        if (other != 0) return length - 8 + HighestByte(other) + 1;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

// The index of the text's first NUL, or its length when it has none.
inline size_t FindNul(const char* text, size_t length) {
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

// memcmp(a, b, length) == 0 without a call: the UDP pass compares the watched bytes of every
// row this way.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    if (length < 8) return memcmp(a, b, length) == 0;
    for (size_t i = 0; i + 8 <= length; i += 8) {
        if (Word(a + i) != Word(b + i)) return false;
    }
    // The last word overlaps bytes already compared.
    return Word(a + length - 8) == Word(b + length - 8);
}

// The text TrimCopy makes of a field's bytes read as a C string (trailing blanks and NULs
// cut, up to its first NUL): from the first byte that is not a blank up to a
// NUL, without trailing blanks. Its start in *begin, its length returned.
inline size_t TrimmedText(const char* bytes, size_t length, size_t* begin) {
    *begin = SkipBlanks(bytes, length);
    return CutBlanks(bytes + *begin, FindNul(bytes + *begin, length - *begin));
}

}  // namespace textscan

#endif  // MDLINK_SRC_COMMON_TEXT_SCAN_H

// Scans of the bytes of a fixed-width field: trimming a field to its text and comparing two
// runs of bytes (and copying one). Every watched field of every row a pass compares goes through
// them, so they are inline and have no branch per byte. Each takes text[0, length) and reads no
// byte outside it.
//
// Two ways are written, chosen once at compile time: SSE2 (textscan::sse2, on x86 where the
// compiler may use it: always on x86-64, on 32-bit x86 when __SSE2__ is defined) and eight
// bytes at a time in plain integers (textscan::portable, everywhere). Both give the same
// results; the names without a namespace are the chosen ones.
#ifndef MDLINK_SRC_COMMON_TEXT_SCAN_H
#define MDLINK_SRC_COMMON_TEXT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MDLINK_TEXT_SCAN_SSE2 1
#endif

namespace textscan {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans read words little-endian");

namespace portable {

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

// memcmp(a, b, length) == 0 without a call.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    if (length < 8) {
        if (length < 4) {
            for (size_t i = 0; i < length; ++i)
                if (a[i] != b[i]) return false;
            return true;
        }
        uint32_t x0, y0, x1, y1;
        memcpy(&x0, a, 4);
        memcpy(&y0, b, 4);
        memcpy(&x1, a + length - 4, 4);
        memcpy(&y1, b + length - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (size_t i = 0; i + 8 <= length; i += 8) {
        if (Word(a + i) != Word(b + i)) return false;
    }
    // The last word overlaps bytes already compared.
    return Word(a + length - 8) == Word(b + length - 8);
}

// See textscan::TrimmedText below.
inline size_t TrimmedText(const char* bytes, size_t length, size_t* begin) {
    *begin = SkipBlanks(bytes, length);
    return CutBlanks(bytes + *begin, FindNul(bytes + *begin, length - *begin));
}

}  // namespace portable

#if defined(MDLINK_TEXT_SCAN_SSE2)
namespace sse2 {

// Bit i of *blank set where bytes[i] is a blank, of *nul where it is 0, for i < length; a
// field of 1 to 64 bytes. Loads never reach past the field: a last load overlaps the one
// before it, whose bits it repeats.
inline void ByteMasks(const char* bytes, size_t length, uint64_t* blank, uint64_t* nul) {
    const __m128i blanks = _mm_set1_epi8(' ');
    const __m128i zeros = _mm_setzero_si128();
    uint64_t b = 0, n = 0;
    if (length >= 16) {
        size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            b |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) << i;
            n |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zeros))) << i;
        }
        if (i < length) {
            size_t at = length - 16;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            b |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) << at;
            n |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zeros))) << at;
        }
    } else {
        // Two loads of 8 (or 4) bytes, from the start and up to the end, in one register.
        __m128i v;
        size_t half = 4;
        if (length >= 8) {
            half = 8;
            v = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + length - 8)));
        } else if (length >= 4) {
            int32_t first, last;
            memcpy(&first, bytes, 4);
            memcpy(&last, bytes + length - 4, 4);
            v = _mm_set_epi32(0, 0, last, first);
        } else {
            int32_t first = 0;
            memcpy(&first, bytes, length);
            v = _mm_set_epi32(0, 0, 0, first);
        }
        uint32_t mb = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
        uint32_t mn = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zeros)));
        if (length < 4) {
            b = mb & ((1u << length) - 1);
            n = mn & ((1u << length) - 1);
        } else {
            uint32_t lanes = (1u << half) - 1;
            size_t second = length - half;
            b = (mb & lanes) | (((mb >> half) & lanes) << second);
            n = (mn & lanes) | (((mn >> half) & lanes) << second);
        }
    }
    *blank = b;
    *nul = n;
}

// See textscan::TrimmedText below.
inline size_t TrimmedText(const char* bytes, size_t length, size_t* begin) {
    if (length == 0 || length > 64) return portable::TrimmedText(bytes, length, begin);
    uint64_t blank = 0, nul = 0;
    ByteMasks(bytes, length, &blank, &nul);
    const uint64_t all = length == 64 ? ~0ull : (1ull << length) - 1;
    const uint64_t other = ~blank & all;
    if (other == 0) {
        *begin = length;
        return 0;
    }
    const size_t start = static_cast<size_t>(__builtin_ctzll(other));
    *begin = start;
    // The text ends at the first NUL from its start on; within it, at its last byte that is
    // not a blank (a NUL is not a blank, but none lies before the end).
    const uint64_t nulAfter = nul & (~0ull << start);
    const uint64_t before = nulAfter != 0 ? (nulAfter & (0 - nulAfter)) - 1 : all;
    const uint64_t text = other & before;
    if (text == 0) return 0;
    return static_cast<size_t>(63 - __builtin_clzll(text)) + 1 - start;
}

// memcmp(a, b, length) == 0 without a call.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    if (length < 16) return portable::SameBytes(a, b, length);
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF) return false;
    }
    if (i == length) return true;
    // The last load overlaps bytes already compared.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + length - 16));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + length - 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}

}  // namespace sse2
#endif

// memcpy(out, in, length) of a few dozen bytes, in words, without a call: a pass copies the
// watched bytes of every changed row and the texts of every message this way.
inline void CopyBytes(char* out, const char* in, size_t length) {
    if (length < 8) {
        if (length >= 4) {
            uint32_t first, last;
            memcpy(&first, in, 4);
            memcpy(&last, in + length - 4, 4);
            memcpy(out, &first, 4);
            memcpy(out + length - 4, &last, 4);
            return;
        }
        for (size_t i = 0; i < length; ++i) out[i] = in[i];
        return;
    }
    uint64_t word;
    for (size_t i = 0; i + 8 <= length; i += 8) {
        memcpy(&word, in + i, 8);
        memcpy(out + i, &word, 8);
    }
    // The last word overlaps bytes already copied.
    memcpy(&word, in + length - 8, 8);
    memcpy(out + length - 8, &word, 8);
}

// What the first byte in which two fields differ tells of the texts TrimmedText makes of them,
// each cut to its first `cut` characters (see FieldTexts).
enum class FieldTexts { kSameBytes, kDiffer, kUnknown };

// Compares two fields of `length` bytes each up to their first differing byte, at p. When no
// byte before p is a NUL and neither field's byte at p is a blank or a NUL, both texts start at
// the same place s <= p (the bytes before p are the same) and both reach past p, so they differ
// at p - s, before the cut when p < `cut`: kDiffer. kSameBytes when no byte differs, kUnknown
// when the texts must be cut to tell. A word at a time, no byte outside the fields read.
inline FieldTexts CompareFieldTexts(const char* a, const char* b, size_t length, size_t cut) {
    size_t at = 0;
    bool nulBefore = false;
    if (length < 8) {
        for (; at < length && a[at] == b[at]; ++at) nulBefore |= a[at] == '\0';
        if (at == length) return FieldTexts::kSameBytes;
    } else {
        size_t i = 0;
        uint64_t x = 0, diff = 0, nul = 0;
        for (;;) {
            x = portable::Word(a + i);
            diff = x ^ portable::Word(b + i);
            // The last word overlaps bytes already compared, which are equal.
            if (diff != 0 || i + 8 >= length) break;
            nul |= portable::ZeroBytes(x);
            i = i + 16 <= length ? i + 8 : length - 8;
        }
        if (diff == 0) return FieldTexts::kSameBytes;
        const size_t inWord = portable::LowestByte(diff);
        // A NUL below the difference marks the lowest byte truly; none below it is marked.
        const uint64_t below = inWord == 0 ? 0 : (~0ull >> (64 - 8 * inWord));
        nulBefore = (nul | (portable::ZeroBytes(x) & below)) != 0;
        at = i + inWord;
    }
    if (nulBefore || at >= cut || a[at] == ' ' || a[at] == '\0' || b[at] == ' ' || b[at] == '\0')
        return FieldTexts::kUnknown;
    return FieldTexts::kDiffer;
}

#if defined(MDLINK_TEXT_SCAN_SSE2)
namespace chosen = sse2;
#else
namespace chosen = portable;
#endif

// The text TrimCopy makes of a field's bytes read as a C string (trailing blanks and NULs
// cut, up to its first NUL): from the first byte that is not a blank up to a NUL, without
// trailing blanks. Its start in *begin (the field's length when it is all blanks), its
// length returned.
inline size_t TrimmedText(const char* bytes, size_t length, size_t* begin) {
    return chosen::TrimmedText(bytes, length, begin);
}

// memcmp(a, b, length) == 0 without a call: the passes compare the watched bytes of every
// row this way.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    return chosen::SameBytes(a, b, length);
}

}  // namespace textscan

#endif  // MDLINK_SRC_COMMON_TEXT_SCAN_H

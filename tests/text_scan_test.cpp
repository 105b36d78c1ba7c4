// The field scans of common/text_scan.h, each way they are written (SSE2 where the build has
// it, words everywhere), against a byte-by-byte reading of the same rule, over fields of 0 to
// 40 bytes made of blanks, NULs, characters and bytes from 0x80 up. Each field is copied into
// a block of exactly its size, so that a read past it is a fault the sanitizer build sees.
#include "src/common/text_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The trimmed text by the rule itself: from the first byte that is not a blank, up to the
// first NUL after it, without trailing blanks.
size_t ExpectedTrim(const std::string& field, size_t* begin) {
    size_t start = 0;
    while (start < field.size() && field[start] == ' ') ++start;
    *begin = start;
    size_t end = start;
    while (end < field.size() && field[end] != '\0') ++end;
    while (end > start && field[end - 1] == ' ') --end;
    return end - start;
}

// Fields of every length up to 40: blank, NUL and high-byte runs at both ends and inside,
// and mixes of the alphabet from a fixed sequence.
std::vector<std::string> Fields() {
    const char alphabet[] = {' ', '\0', 'S', '7', '!', '\x80', '\xC9', '\xFF', '\xA0'};
    std::vector<std::string> fields;
    unsigned seed = 12345;
    for (size_t length = 0; length <= 40; ++length) {
        fields.push_back(std::string(length, ' '));
        fields.push_back(std::string(length, '\0'));
        fields.push_back(std::string(length, '\xA0'));
        for (size_t at = 0; at < length; ++at) {
            std::string one(length, ' ');
            one[at] = '7';
            fields.push_back(one);
            std::string nul(length, 'S');
            nul[at] = '\0';
            fields.push_back(nul);
            std::string text(length, '9');
            for (size_t i = 0; i < at; ++i) text[i] = ' ';
            fields.push_back(text);
            std::string tail(length, ' ');
            for (size_t i = 0; i <= at; ++i) tail[i] = '\xC9';
            fields.push_back(tail);
        }
        for (int n = 0; n < 40; ++n) {
            std::string mixed(length, ' ');
            for (char& c : mixed) {
                seed = seed * 1103515245u + 12345u;
                c = alphabet[(seed >> 16) % sizeof(alphabet)];
            }
            fields.push_back(mixed);
        }
    }
    return fields;
}

using TrimFunction = size_t (*)(const char*, size_t, size_t*);
using SameFunction = bool (*)(const char*, const char*, size_t);

struct Way {
    const char* name;
    TrimFunction trim;
    SameFunction same;
};

std::vector<Way> Ways() {
    std::vector<Way> ways = {
        {"portable", textscan::portable::TrimmedText, textscan::portable::SameBytes},
        {"chosen", textscan::TrimmedText, textscan::SameBytes}};
#if defined(MDLINK_TEXT_SCAN_SSE2)
    ways.push_back({"sse2", textscan::sse2::TrimmedText, textscan::sse2::SameBytes});
#endif
    return ways;
}

TEST(TextScanTest, EveryWayTrimsAsTheRuleSays) {
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.name);
        for (const std::string& field : Fields()) {
            std::vector<char> block(field.begin(), field.end());
            const char* bytes = block.empty() ? "" : block.data();
            size_t expectedBegin = 0, begin = 99;
            size_t expected = ExpectedTrim(field, &expectedBegin);
            size_t length = way.trim(bytes, field.size(), &begin);
            ASSERT_EQ(expected, length) << "field of " << field.size() << " bytes";
            ASSERT_EQ(expectedBegin, begin) << "field of " << field.size() << " bytes";
        }
    }
}

TEST(TextScanTest, EveryWayComparesAsMemcmp) {
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.name);
        for (const std::string& field : Fields()) {
            std::vector<char> a(field.begin(), field.end()), b = a;
            const size_t length = field.size();
            ASSERT_TRUE(way.same(a.data(), b.data(), length)) << length;
            // One byte changed at each place, by its lowest bit and by its highest.
            for (size_t at = 0; at < length; ++at) {
                for (char flip : {'\x01', '\x80'}) {
                    b[at] = static_cast<char>(a[at] ^ flip);
                    ASSERT_FALSE(way.same(a.data(), b.data(), length)) << length << " at " << at;
                    b[at] = a[at];
                }
            }
        }
    }
}

// The texts of two fields as the rule cuts them, compared: what CompareFieldTexts may only
// claim when it says kDiffer.
bool CutTextsDiffer(const std::string& a, const std::string& b, size_t cut) {
    size_t beginA = 0, beginB = 0;
    size_t lengthA = ExpectedTrim(a, &beginA), lengthB = ExpectedTrim(b, &beginB);
    std::string textA = a.substr(beginA, lengthA < cut ? lengthA : cut);
    std::string textB = b.substr(beginB, lengthB < cut ? lengthB : cut);
    return textA != textB;
}

TEST(TextScanTest, FieldTextsAreToldApartOnlyWhenTheyDiffer) {
    const char replacements[] = {' ', '\0', '7', '\xC9'};
    long told = 0;
    for (const std::string& field : Fields()) {
        const size_t length = field.size();
        // The field against itself, against it with one byte replaced at each place, and
        // against it moved one place (a number aligned the other way).
        std::vector<std::string> others = {field};
        for (size_t at = 0; at < length; ++at) {
            for (char c : replacements) {
                std::string other = field;
                other[at] = c;
                others.push_back(other);
            }
        }
        if (length > 0) others.push_back(field.substr(1) + " ");
        for (const std::string& other : others) {
            std::vector<char> a(field.begin(), field.end()), b(other.begin(), other.end());
            for (size_t cut : {size_t{3}, size_t{8}, size_t{31}}) {
                textscan::FieldTexts verdict =
                    textscan::CompareFieldTexts(a.data(), b.data(), length, cut);
                ASSERT_EQ(field == other, verdict == textscan::FieldTexts::kSameBytes)
                    << length << " bytes, cut " << cut;
                if (verdict == textscan::FieldTexts::kDiffer) {
                    ASSERT_TRUE(CutTextsDiffer(field, other, cut))
                        << length << " bytes, cut " << cut;
                    ++told;
                }
            }
        }
    }
    // A number changed in a digit is told without cutting its text.
    const std::string before = "       12345.678", after = "       12346.678";
    EXPECT_EQ(textscan::FieldTexts::kDiffer,
              textscan::CompareFieldTexts(before.data(), after.data(), before.size(), 31));
    EXPECT_GT(told, 0);
}

}  // namespace

// The field reads that read a row's bytes where they lie (dbf/dbf_fields.h's view, copy and
// integer, ParseIntView and the streams' comparison with a slot) against a copy of the
// field's bytes cut as a C string and trimmed, over every field of five bytes made of
// blanks, NULs and a few characters: the texts, comparisons and numbers must be the same byte for
// byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/common/text_util.h"
#include "src/dbf/dbf_fields.h"
#include "src/dbf/process_dbf.h"
#include "src/streams/stream_util.h"
#include "tests/plugin_fixture.h"
#include "tools/common/dbf_writer.h"

namespace {

using mdtools::DbfField;
using mdtools::DbfRow;

class FieldViewTest : public PluginTest {};

// The value of a column as a record's slot holds it: the reader's copy with blanks cut at
// both ends (a blank before a NUL included, so that such a column equals its slot).
std::string CopiedValue(CProcessDBF& dbf, int index) {
    char buffer[256] = {};
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    if (length > 0) memcpy(buffer, bytes, static_cast<size_t>(length));
    char trimmed[256];
    TrimCopy(trimmed, sizeof(trimmed), buffer);
    return trimmed;
}

TEST_F(FieldViewTest, InPlaceReadsGiveWhatCopiesGive) {
    // '!' and the GBK byte 0xC9 differ from a blank in the lowest bit, and 0xC9 has the
    // highest bit set: the word scans' bit arithmetic meets both edges.
    const char alphabet[] = {' ', '\0', 'S', '7', '!', '\xC9'};
    const size_t kWidth = 5;
    std::vector<DbfRow> rows;
    std::string value(kWidth, ' ');
    size_t total = 1;
    for (size_t i = 0; i < kWidth; ++i) total *= sizeof(alphabet);
    for (size_t n = 0; n < total; ++n) {
        size_t rest = n;
        for (size_t i = 0; i < kWidth; ++i, rest /= sizeof(alphabet))
            value[i] = alphabet[rest % sizeof(alphabet)];
        // The wide fields put the value across the words the readers scan eight bytes at a
        // time: among blanks at any place, and repeated over the whole width.
        std::string placed(19, ' ');
        placed.replace(n % 15, kWidth, value);
        std::string repeated = (value + value + value + value).substr(0, 19);
        rows.push_back({value, value.substr(0, 1), placed, repeated});
    }
    std::string path = dir.File("VIEW.DBF");
    ASSERT_TRUE(mdtools::WriteDbf(
        path,
        {{"F", 'C', 5, 0}, {"ONE", 'C', 1, 0}, {"PLACED", 'C', 19, 0}, {"REPEATED", 'C', 19, 0}},
        rows));

    // Slots narrower and wider than the field; comparison widths around the value's length.
    const std::vector<std::string> slots = {
        "", "S", "7", "S7", "S 7", "77-", "S7-S7-", "-", "S7-", "S7-S7-S7-S7-S7", "7 - S 7 - S"};
    CProcessDBF dbf;
    dbf.SetReadAhead(true);
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
        ASSERT_EQ(dbf.GoRecord(row), 0);
        for (int index : {0, 1, 2, 3, 4, -1}) {  // 4 and -1: no such field
            SCOPED_TRACE(::testing::Message() << "row " << row << " index " << index);
            std::string expected = CopiedValue(dbf, index);
            const char* view = nullptr;
            size_t viewLength = DbfFieldView(dbf, index, &view);
            ASSERT_EQ(std::string(view, viewLength), expected);
            ASSERT_EQ(DbfFieldInt(dbf, index), ParseInt(expected.c_str()));
            for (size_t size : {1, 2, 4, 7, 9, 20, 32}) {
                char byIndex[32], byTrim[32];
                memset(byIndex, 'Z', sizeof(byIndex));
                DbfFieldCopy(dbf, index, byIndex, size);
                TrimCopy(byTrim, size, expected.c_str());
                ASSERT_EQ(std::string(byIndex, size), std::string(byTrim, size)) << size;
            }
            for (const std::string& slot : slots) {
                for (size_t width : {1, 2, 3, 6, 8, 12, 31}) {
                    bool differs = strncmp(expected.c_str(), slot.c_str(), width) != 0;
                    ASSERT_EQ(streams::SlotDiffers(dbf, index, slot.c_str(), width), differs)
                        << "slot '" << slot << "' width " << width;
                }
            }
        }
    }
}

TEST_F(FieldViewTest, ParseIntViewReadsLikeParseInt) {
    const char* const texts[] = {
        "0",  "7",   "000123", "123456789",   "1234567890", "2147483647", "99999999999",
        "-5", "+5",  " 5",     "5 ",          "12a",        "a12",        "",
        "-",  "\t9", "0x10",   "-2147483648", "3.75"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIntView(text, strlen(text)), ParseInt(text));
        // A view is not NUL-terminated: what follows it is not read.
        std::string followed = std::string(text) + "42";
        EXPECT_EQ(ParseIntView(followed.data(), strlen(text)), ParseInt(text));
    }
}

}  // namespace

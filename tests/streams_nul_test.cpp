// A watched column whose bytes go on after a NUL: its value is what the reader copies (up
// to the NUL) with blanks cut, as the record's slot holds it. Such a row is published once
// and then only when a byte before its NUL changes, on both paths of every file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/streams_fixture.h"

namespace {

using EmbeddedNulTest = StreamsTest;

struct NulCase {
    const char* name;
    std::function<std::string()> write;  // writes and configures the file
    const char* column;                  // a watched column of row 2
    std::function<void()> turn;          // one turn or pass of the path
    std::function<size_t()> published;
};

std::string Bytes(const char* text, size_t length) {
    return std::string(text, length);
}

TEST_F(EmbeddedNulTest, ARowIsPublishedAgainOnlyWhenAByteBeforeItsNulChanges) {
    auto drain = [this] { Drain(); };
    auto udp = [this] { return Udp().size(); };
    const NulCase cases[] = {
        {"quotes, stream path", [this] { return WriteHk({HkRow()}); }, "HQJYKZ", drain,
         [this] { return Stream(112202).size(); }},
        {"quotes, UDP path", [this] { return WriteHk({HkRow()}); }, "HQJYKZ", [this] { ScanHk(); },
         udp},
        {"market status, stream path", [this] { return WriteScxx({ScxxRow()}); }, "SCZJYHH", drain,
         [this] { return Stream(112214).size(); }},
        {"market status, UDP path", [this] { return WriteScxx({ScxxRow()}); }, "SCZJYHH",
         [this] { ScanScxx(); }, udp},
        {"security status", [this] { return WriteZqxx({ZqxxRow()}); }, "ZQYWKZ", drain,
         [this] { return Stream(112230).size(); }},
    };
    for (const NulCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlugin();
        std::string path = c.write();
        mdtools::DbfFile file(path);
        // "T", a blank, the NUL and more: the value is "T".
        ASSERT_TRUE(file.SetValue(2, c.column, Bytes("T \0X", 4)));
        ASSERT_EQ(0, Init());
        SetMarketOpenFlag("Y");
        c.turn();
        EXPECT_EQ(1u, c.published());
        for (int again = 0; again < 3; ++again) c.turn();
        EXPECT_EQ(1u, c.published()) << "unchanged";
        ASSERT_TRUE(file.SetValue(2, c.column, Bytes("T \0Y", 4)));
        c.turn();
        c.turn();
        EXPECT_EQ(1u, c.published()) << "a byte after the NUL";
        ASSERT_TRUE(file.SetValue(2, c.column, Bytes("E \0Y", 4)));
        c.turn();
        c.turn();
        EXPECT_EQ(2u, c.published()) << "a byte before the NUL";
        // The same text without the NUL is the same value.
        ASSERT_TRUE(file.SetValue(2, c.column, "E"));
        c.turn();
        c.turn();
        EXPECT_EQ(2u, c.published()) << "the NUL gone";
    }
}

}  // namespace

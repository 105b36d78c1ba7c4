// The test host behaves alike on every system: its configuration object reads INI text by
// the rules the host's configuration has always been read by (those of Debian's inih; one
// reader on every system, tools/common/ini_reader.cpp), and its GBK conversion (iconv on
// Linux, code page 936 on Windows) keeps the bytes that do not convert. The same tables run
// on both.
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/common/platform.h"

namespace {

struct IniCase {
    const char* what;
    const char* text;
    bool parses;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the key is absent
};

const IniCase kCases[] = {
    {"blanks around name and value", "[LNKMD]\n  SJSHKHQ =  /data/SJSHKHQ.DBF  \n", true, "LNKMD",
     "SJSHKHQ", "/data/SJSHKHQ.DBF"},
    {"colon as separator", "[miscconfig]\nenable_quick: 1\n", true, "miscconfig", "enable_quick",
     "1"},
    {"only the first separator splits", "[s]\nk = a=b:c\n", true, "s", "k", "a=b:c"},
    {"comment lines", "; one\n# two\n[s]\n;k=no\nk=yes\n", true, "s", "k", "yes"},
    {"inline comment after a blank", "[s]\nk = value ; note\n", true, "s", "k", "value"},
    {"semicolon inside a value", "[s]\nk = a;b\n", true, "s", "k", "a;b"},
    {"CRLF line ends", "[s]\r\nk=v\r\n", true, "s", "k", "v"},
    {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", true, "s", "k", "v"},
    {"empty value", "[s]\nk=\n", true, "s", "k", ""},
    {"later key wins", "[s]\nk=1\nk=2\n", true, "s", "k", "2"},
    {"key before any section", "k=v\n", true, "", "k", "v"},
    {"GBK bytes kept", "[s]\nname=\xC9\xEE\xB8\xDB\xCD\xA8\n", true, "s", "name",
     "\xC9\xEE\xB8\xDB\xCD\xA8"},
    {"Windows path", "[LNKMD]\nreff04=Z:\\data\\hkexreff04_YYYYMMDD.txt\n", true, "LNKMD", "reff04",
     "Z:\\data\\hkexreff04_YYYYMMDD.txt"},
    {"a line without separator is an error, the rest is read", "[s]\nnothing\nk=v\n", false, "s",
     "k", "v"},
    {"unclosed section is an error", "[s\nk=v\n", false, "s", "k", nullptr},
};

TEST(IniConfigTest, ReadsByInihRules) {
    for (const IniCase& c : kCases) {
        mdtools::IniConfig config;
        EXPECT_EQ(config.LoadText(c.text), c.parses) << c.what;
        const char* value = config.GetString(c.section, c.key, nullptr);
        if (c.expected == nullptr) {
            EXPECT_EQ(value, nullptr) << c.what;
        } else {
            ASSERT_NE(value, nullptr) << c.what;
            EXPECT_EQ(std::string(value), c.expected) << c.what;
        }
    }
}

TEST(IniConfigTest, IndentedLineContinuesTheValue) {
    // inih hands a continuation line to the handler as a further value of the same key,
    // which the configuration object keeps as the key's value.
    mdtools::IniConfig config;
    EXPECT_TRUE(config.LoadText("[s]\nk = first\n   second\nother=x\n"));
    EXPECT_STREQ(config.GetString("s", "k", nullptr), "second");
    EXPECT_STREQ(config.GetString("s", "other", nullptr), "x");

    // The continuation is taken whole: a ';' in it starts no comment. Blank and comment
    // lines do not end the value; any white space indents, and an indented "[x]" or "a=b"
    // continues too.
    const char* const kContinuations[][2] = {
        {"[s]\nk=1\n  b ; c\n", "b ; c"},       {"[s]\nk=1\n\n; note\n\tlater\n", "later"},
        {"[s]\nk=1\n\fformfeed\n", "formfeed"}, {"[s]\nk=1\n  [x]\n", "[x]"},
        {"[s]\nk=1\n  a=b\n", "a=b"},
    };
    for (const auto& c : kContinuations) {
        mdtools::IniConfig continued;
        EXPECT_TRUE(continued.LoadText(c[0])) << c[0];
        EXPECT_STREQ(continued.GetString("s", "k", nullptr), c[1]) << c[0];
        EXPECT_EQ(continued.HasSection("x"), 0) << c[0];
    }
}

TEST(IniConfigTest, FileOrNothing) {
    mdtest::TempDir dir;
    std::string path = dir.Write("host.ini", "[exchange_enable]\nmdlink.dll_S_enable=1\n");
    mdtools::IniConfig config;
    EXPECT_TRUE(config.LoadFile(path));
    EXPECT_EQ(config.GetInt("exchange_enable", "mdlink.dll_S_enable", 0), 1);
    EXPECT_STREQ(config.SourceName(), path.c_str());
    mdtools::IniConfig missing;
    EXPECT_FALSE(missing.LoadFile(dir.File("none.ini")));
}

struct GbkCase {
    const char* what;
    const char* gbk;
    const char* utf8;
};

// Both directions: GbkToUtf8(gbk) == utf8 and Utf8ToGbk(utf8) == gbk.
const GbkCase kRoundTrips[] = {
    {"ASCII", "mdlink.dll...", "mdlink.dll..."},
    {"connect name", "\xC9\xEE\xB8\xDB\xCD\xA8", "\xE6\xB7\xB1\xE6\xB8\xAF\xE9\x80\x9A"},
    {"mixed text", "[CProcessDBF::Open]\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE",
     "[CProcessDBF::Open]\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6"},
    {"second byte is a bar", "\x96\x7C", "\xE6\x9D\xB1"},
    {"empty", "", ""},
};

TEST(GbkTest, ConvertsBothWays) {
    for (const GbkCase& c : kRoundTrips) {
        EXPECT_EQ(mdtools::GbkToUtf8(c.gbk), c.utf8) << c.what;
        EXPECT_EQ(mdtools::Utf8ToGbk(c.utf8), c.gbk) << c.what;
    }
}

TEST(GbkTest, KeepsBytesThatDoNotConvert) {
    // A lead byte at the end, and one followed by a byte that cannot end a character.
    EXPECT_EQ(mdtools::GbkToUtf8("ab\x81"), "ab\x81");
    EXPECT_EQ(mdtools::GbkToUtf8("\x81 \xC9\xEE"), "\x81 \xE6\xB7\xB1");
    // A character GBK does not have stays in its UTF-8 bytes; the text around it converts.
    EXPECT_EQ(mdtools::Utf8ToGbk("\xE6\xB7\xB1\xF0\x9F\x98\x80!"), "\xC9\xEE\xF0\x9F\x98\x80!");
}

}  // namespace

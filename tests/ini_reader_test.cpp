// The INI reader of the host's configuration: lines of any length, and the first line at
// fault named. (How it reads good text is in test_host_test.cpp's table, which runs against
// the configuration object on every system.)
#include "tools/common/ini_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/common/ini_config.h"

namespace {

// A path of `length` characters under /data, ending in "/SJSHKHQ.DBF".
std::string LongPath(size_t length) {
    const std::string tail = "/SJSHKHQ.DBF";
    std::string path = "/data/";
    while (path.size() + tail.size() < length) path += "d/";
    // The loop adds two characters at a time and may overshoot by one, so the resize sets the
    // exact size. For 1100, the 12-character tail leaves 1088, which the loop reaches exactly; for
    // 1101 it stops at 1090 and is cut to 1089. A length below 12 would wrap the unsigned
    // subtraction.
    path.resize(length - tail.size(), 'd');
    return path + tail;
}

// The section is a plain pointer, so a case built from a local string, as the long section name
// is, needs that string to outlive the table.
struct LongLineCase {
    const char* what;
    std::string text;
    const char* section;
    std::string key;
    std::string expected;
};

TEST(IniReaderTest, ReadsLinesOfAnyLength) {
    const std::string path1100 = LongPath(1100);
    const std::string comment(5000, 'c');
    const std::string section(300, 's');
    const std::string name(300, 'n');
    // Around 200 characters, where a reader with a fixed line buffer would cut.
    const std::string value198(198 - 2, 'v'), value199(199 - 2, 'v'), value200(200 - 2, 'v'),
        value201(201 - 2, 'v');
    // The "k=" takes two characters, so value199 holds 197 and its line is 199 long without the
    // line end. If such a line were cut, its rest would be a run of "v" without a separator, which
    // LoadText should refuse. The continuation case expects the indented line to replace "first",
    // not to be joined to it.
    const LongLineCase cases[] = {
        {"a path of 1100 characters", "[LNKMD]\nSJSHKHQ=" + path1100 + "\n", "LNKMD", "SJSHKHQ",
         path1100},
        {"a long comment line between keys", "[s]\n;" + comment + "\n#" + comment + "\nk=v\n", "s",
         "k", "v"},
        {"a long inline comment", "[s]\nk=v ;" + comment + "\n", "s", "k", "v"},
        {"a long section name", "[" + section + "]\nk=v\n", section.c_str(), "k", "v"},
        {"a long key name", "[s]\n" + name + "=v\n", "s", name, "v"},
        {"a long continuation line", "[s]\nk=first\n  " + path1100 + "\n", "s", "k", path1100},
        {"a line of 198 characters", "[s]\nk=" + value198 + "\nj=1\n", "s", "k", value198},
        {"a line of 199 characters", "[s]\nk=" + value199 + "\nj=1\n", "s", "k", value199},
        {"a line of 200 characters", "[s]\nk=" + value200 + "\nj=1\n", "s", "k", value200},
        {"a line of 201 characters", "[s]\nk=" + value201 + "\nj=1\n", "s", "k", value201},
        {"a long CRLF line", "[s]\r\nk=" + path1100 + "\r\n", "s", "k", path1100},
    };
    for (const LongLineCase& c : cases) {
        mdtools::IniConfig config;
        mdtools::IniFault fault;
        EXPECT_TRUE(config.LoadText(c.text, &fault))
            << c.what << ": line " << fault.line << " " << fault.what;
        // The null default tells a missing key from an empty value. The ASSERT then leaves the
        // whole test, later cases included, because a std::string cannot be built from null.
        const char* value = config.GetString(c.section, c.key.c_str(), nullptr);
        ASSERT_NE(value, nullptr) << c.what;
        EXPECT_EQ(std::string(value), c.expected) << c.what;
        // Nothing of the long line spills over into a key of its own.
        EXPECT_EQ(config.SectionCount(), 1) << c.what;
    }
}

struct FaultCase {
    const char* what;
    std::string text;
    int line;
    const char* reason;  // a part of IniFault::what
};

TEST(IniReaderTest, NamesTheFirstLineAtFault) {
    const std::string longValue = "k=" + LongPath(1100) + "\n";
    const std::string longComment = ";" + std::string(5000, 'c') + "\n";
    const FaultCase cases[] = {
        {"a line without separator", "[s]\nnothing\nk=v\n", 2, "no \"=\" or \":\""},
        {"an unclosed section", "[s\nk=v\n", 1, "\"[\" without \"]\""},
        {"a section closed only inside a comment", "k=v\n[s ;]\n", 2, "without \"]\""},
        {"a separator only inside a comment", "[s]\nname ;=v\n", 2, "no \"=\""},
        {"the first of two", "[s]\nk=v\none\ntwo\n", 3, "no \"=\""},
        {"after long lines", "[LNKMD]\n" + longValue + longComment + "broken\n", 4, "no \"=\""},
        {"after a line of 199 characters", "[s]\nk=" + std::string(197, 'v') + "\nbroken\n", 3,
         "no \"=\""},
        {"after a byte-order mark", "\xEF\xBB\xBFnothing\n", 1, "no \"=\""},
        {"with CRLF line ends", "[s]\r\n\r\nnothing\r\n", 3, "no \"=\""},
        {"without a final line end", "[s]\nk=v\nnothing", 3, "no \"=\""},
    };
    for (const FaultCase& c : cases) {
        // The section and name of each key the reader hands to the callback. They are the
        // yardstick for the configuration object below; where the callback never runs, that loop
        // checks nothing.
        std::vector<std::pair<std::string, std::string>> keys;
        mdtools::IniFault fault = mdtools::ReadIniText(
            c.text, [&](const std::string& section, const std::string& name, const std::string&) {
                keys.emplace_back(section, name);
            });
        EXPECT_EQ(fault.line, c.line) << c.what;
        EXPECT_NE(fault.what.find(c.reason), std::string::npos) << c.what << ": " << fault.what;
        // The configuration object refuses the text but keeps what the good lines said.
        mdtools::IniConfig config;
        mdtools::IniFault configFault;
        EXPECT_FALSE(config.LoadText(c.text, &configFault)) << c.what;
        EXPECT_EQ(configFault.line, c.line) << c.what;
        for (const auto& key : keys)
            EXPECT_EQ(config.HasKey(key.first.c_str(), key.second.c_str()), 1)
                << c.what << ": " << key.second;
    }
    mdtools::IniFault none = mdtools::ReadIniText("[s]\nk=v\n", [](auto&, auto&, auto&) {});
    EXPECT_EQ(none.line, 0);
    EXPECT_EQ(none.what, "");
}

}  // namespace

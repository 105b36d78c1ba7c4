// The UDP text record and the joining of its parts, written by hand for every message of a
// pass, against the texts snprintf would give: "%s%s..." for the join, and for a record the
// kind by "%-6s" with the body's length by "%d" over its end, the body after it, and the
// buffer zero from the record's end, whatever a longer record before left there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/streams/stream_util.h"

namespace {

TEST(UdpTextTest, JoinTextsIsSnprintfOfTheParts) {
    const std::string longPart(40, 'L');
    struct Case {
        std::vector<const char*> parts;
        size_t size;
    };
    const Case cases[] = {
        {{"S,", "00700", ",", "388.200", ",", "", ","}, 1024},
        {{}, 16},
        {{"", ""}, 1},
        {{"abc", "def"}, 0},
        {{"abc", "def"}, 1},
        {{"abc", "def"}, 4},  // cut inside the second part
        {{"abc", "def"}, 7},  // exactly fits
        {{"ab", longPart.c_str(), "tail"}, 10},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const char* part : c.parts) all += part;
        SCOPED_TRACE(all + " in " + std::to_string(c.size));
        // As snprintf writes: the texts cut to size - 1, a NUL, nothing past it.
        std::string expected(64, '#');
        if (c.size > 0) {
            const std::string kept = all.substr(0, c.size - 1);
            expected.replace(0, kept.size() + 1, kept + '\0');
        }
        char out[64];
        memset(out, '#', sizeof out);
        EXPECT_EQ(streams::JoinTexts(out, c.size, c.parts.data(), c.parts.size()),
                  static_cast<int>(all.size()));
        EXPECT_EQ(std::string(out, sizeof out), expected);
    }
}

TEST(UdpTextTest, RecordsFollowOneAnotherInOneBuffer) {
    struct Step {
        const char* kind;
        std::string body;
        bool fits;
    };
    const Step steps[] = {
        {"0", "S,00700,388.200,380.000,0,", true},
        {"8", "S,1,", true},  // shorter: what the last one held beyond it is zeroed
        {"0", std::string(300, 'b'), true},
        {"0", std::string(1017, 'm'), true},  // the longest that fits
        {"0", "S,2,", true},
        {"0", std::string(1018, 'x'), false},  // too long: the whole buffer zeroed
        {"KINDTOOLONG", "S,3,", true},         // the kind cut at six characters
    };
    char* buffer = nullptr;
    ASSERT_TRUE(streams::EnsureUdpText(buffer));
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.kind) + " with " + std::to_string(step.body.size()));
        std::vector<char> expected(streams::kUdpTextSize, '\0');
        int expectedLength = -1;
        if (step.fits) {
            char header[16];
            std::snprintf(header, sizeof header, "%-6.6s", step.kind);
            char digits[16];
            int count =
                std::snprintf(digits, sizeof digits, "%d", static_cast<int>(step.body.size()));
            std::string record = std::string(header, 6 - count) + digits + step.body;
            std::copy(record.begin(), record.end(), expected.begin());
            expectedLength = static_cast<int>(record.size());
        }
        EXPECT_EQ(streams::BuildUdpText(buffer, step.kind, step.body.data(),
                                        static_cast<int>(step.body.size())),
                  expectedLength);
        EXPECT_EQ(std::vector<char>(buffer, buffer + streams::kUdpTextSize), expected);
    }
    delete[] buffer;
}

}  // namespace

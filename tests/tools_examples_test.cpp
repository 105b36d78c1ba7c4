// The example commands of README.md and docs/ run as written on a day mdsim writes.
//
// What counts as an example: a line of an indented code block (four spaces) of README.md or
// a docs/*.md file that starts with "build/bin/mdhost " or "build/bin/mdsim ". Synopses
// ("mdhost --config FILE …") and commands named in running text are written without
// "build/bin/" and are not run. Each example runs through /bin/sh, as a reader pastes it,
// with "build/bin/" standing for the folder of the built programs and "/tmp/day" for a
// fresh folder in which `mdsim init` has written the default day. It must exit 0, an mdhost
// example must show at least one data or reply event (a check, its passing summary; a
// looked-up log line, its meaning), and every query an example asks ("query 389 …",
// "query 392") must be answered: a reply of that function that is not NULL, in the
// readable or the JSON output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_host.h"
#include "tools/common/child_process.h"
#include "tools/common/platform.h"

namespace {

struct Example {
    std::string file;  // relative to the source tree
    int line;
    std::string command;
};

std::vector<Example> ExamplesOf(const std::string& relative) {
    std::vector<Example> examples;
    std::ifstream in(std::string(MDLINK_SOURCE_DIR) + "/" + relative);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.compare(0, 4, "    ") != 0) continue;
        std::string command = line.substr(4);
        if (command.compare(0, 17, "build/bin/mdhost ") == 0 ||
            command.compare(0, 16, "build/bin/mdsim ") == 0)
            examples.push_back({relative, number, command});
    }
    return examples;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

// A data event or a reply (not a NULL one) in any of mdhost's outputs: a JSON line, a
// readable line, or the closing summary's message counts (all that --watch leaves in its
// output besides the table).
bool ShowsAnEvent(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.find("\"event\":\"data\"") != std::string::npos) return true;
        if (line.find("\"event\":\"reply\"") != std::string::npos &&
            line.find("\"reply\":null") == std::string::npos)
            return true;
        if (line.compare(0, 6, "reply ") == 0 && line.find("none (NULL)") == std::string::npos)
            return true;
        // A check of the day ends with its summary; a looked-up log line has its meaning.
        if (line.find("would prepare every configured source") != std::string::npos) return true;
        if (line.compare(0, 12, "  meaning   ") == 0) return true;
        for (const char* lead : {"stream ", "ref ", "udp ",
                                 "  stream messages: ", "  ref messages: ", "  udp messages: "})
            if (line.compare(0, strlen(lead), lead) == 0) return true;
    }
    return false;
}

// The functions of the queries a command's script asks, in order ("query 389 00001" → 389).
std::vector<int> QueriesOf(const std::string& command) {
    std::vector<int> functions;
    for (size_t at = command.find("query "); at != std::string::npos;
         at = command.find("query ", at + 1))
        functions.push_back(atoi(command.c_str() + at + 6));
    return functions;
}

// Whether the output holds a reply of `function` with data: "reply 389 v33 (447 bytes): …"
// or {"event":"reply","function":389,…} without "reply":null.
bool Answers(const std::vector<std::string>& lines, int function) {
    const std::string readable = "reply " + std::to_string(function) + " ";
    const std::string json = "\"function\":" + std::to_string(function) + ",";
    for (const std::string& line : lines) {
        if (line.compare(0, readable.size(), readable) == 0 &&
            line.find("none (NULL)") == std::string::npos)
            return true;
        if (line.find("\"event\":\"reply\"") != std::string::npos &&
            line.find(json) != std::string::npos &&
            line.find("\"reply\":null") == std::string::npos)
            return true;
    }
    return false;
}

TEST(ToolsExamplesTest, AnExampleQueryMustBeAnswered) {
    EXPECT_EQ((std::vector<int>{389, 392}), QueriesOf("init; query 389 00001; query 392; stop"));
    const std::vector<std::string> nulls = {
        "reply 389 v33: none (NULL)",
        R"({"event":"reply","function":392,"version":33,"length":0,"reply":null})"};
    EXPECT_FALSE(Answers(nulls, 389));
    EXPECT_FALSE(Answers(nulls, 392));
    EXPECT_TRUE(Answers({"reply 389 v33 (447 bytes): last_price=89.400"}, 389));
    EXPECT_FALSE(Answers({"reply 389 v33 (447 bytes): last_price=89.400"}, 392));
    EXPECT_TRUE(Answers({R"({"event":"reply","function":392,"version":33,"length":154,)"
                         R"("reply":{"fields":[]}})"},
                        392));
}

TEST(ToolsExamplesTest, EveryExampleCommandRunsAsWritten) {
    const std::string bin = mdtools::ExecutableDir();
    if (!std::filesystem::exists(bin + "mdhost") || !std::filesystem::exists(bin + "mdsim"))
        GTEST_SKIP() << "mdhost and mdsim are not built beside " << bin;
    std::vector<std::string> files = {"README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(MDLINK_SOURCE_DIR "/docs"))
        if (entry.path().extension() == ".md")
            files.push_back("docs/" + entry.path().filename().string());

    std::vector<Example> examples;
    for (const std::string& file : files) {
        std::vector<Example> found = ExamplesOf(file);
        examples.insert(examples.end(), found.begin(), found.end());
        // The newcomer's two ways in: both show what to type.
        if (file == "README.md" || file == "docs/tools.md") {
            EXPECT_FALSE(found.empty()) << file << " shows no example command";
        }
    }
    for (const Example& example : examples) {
        SCOPED_TRACE(example.file + ":" + std::to_string(example.line) + ": " + example.command);
        mdtest::TempDir day;
        mdtools::ProgramResult init = mdtools::RunProgram({bin + "mdsim", "init", day.Path()});
        ASSERT_EQ(init.code, 0) << init.err;
        std::string command = example.command;
        ReplaceAll(&command, "/tmp/day", day.Path());
        ReplaceAll(&command, "build/bin/", bin);
        mdtools::ProgramResult r = mdtools::RunProgram({"/bin/sh", "-c", command});
        EXPECT_EQ(r.code, 0) << r.err;
        if (example.command.compare(0, 17, "build/bin/mdhost ") == 0) {
            EXPECT_TRUE(ShowsAnEvent(r.lines)) << r.lines.size() << " lines\n" << r.err;
            for (int function : QueriesOf(example.command))
                EXPECT_TRUE(Answers(r.lines, function))
                    << "query " << function << " is not answered\n"
                    << r.err;
        }
    }
}

}  // namespace

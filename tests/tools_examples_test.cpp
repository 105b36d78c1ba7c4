// The example commands of README.md and docs/ run as written on a day mdsim writes.
//
// What counts as an example: a line of an indented code block (four spaces) of README.md or
// a docs/*.md file that starts with "build/bin/mdhost " or "build/bin/mdsim ". Synopses
// ("mdhost --config FILE …") and commands named in running text are written without
// "build/bin/" and are not run. Each example runs through /bin/sh, as a reader pastes it,
// with "build/bin/" standing for the folder of the built programs and "/tmp/day" for a
// fresh folder in which `mdsim init` has written the default day. It must exit 0, and an
// mdhost example must show at least one data or reply event (a check, its passing summary).
#include <gtest/gtest.h>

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
        // A check of the day ends with its summary.
        if (line.find("would prepare every configured source") != std::string::npos) return true;
        for (const char* lead : {"stream ", "ref ", "udp ",
                                 "  stream messages: ", "  ref messages: ", "  udp messages: "})
            if (line.compare(0, strlen(lead), lead) == 0) return true;
    }
    return false;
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
        }
    }
}

}  // namespace

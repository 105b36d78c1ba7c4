// The tools' child-process runner: what each stream mode hands over or keeps, and the exit
// codes of a child that ends, is stopped or does not start. POSIX only: the children are
// shell commands.
#include "tools/common/child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

using mdtools::ChildProcess;

// The whole script is one argument after -c, so quotes, redirections and exit codes in it are
// handled by the shell.
std::vector<std::string> Shell(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// Returns an empty string for a file that cannot be opened as well as for an empty one, so a
// comparison with expected text fails in both cases.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A last line without its line end reaches a handler but is not kept as a complete line.
TEST(ChildProcessTest, OutputGoesToTheHandlerOrIsKept) {
    // The doubled backslash leaves the line ends to printf. The script yields two lines, an empty
    // one and "three" without a line end, then exit code 3.
    const std::string script = "printf 'one\\ntwo\\n\\nthree'; printf 'oops' >&2; exit 3";
    struct Case {
        const char* name;
        bool withHandler;
        std::vector<std::string> handed, kept;
    };
    const Case cases[] = {
        {"handler", true, {"one", "two", "", "three"}, {}},
        {"kept", false, {}, {"one", "two", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> handed;
        ChildProcess::Streams streams;
        // Without a handler onLine stays empty, and that is what selects keeping the lines.
        if (c.withHandler)
            streams.onLine = [&](const std::string& line) { handed.push_back(line); };
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Start(Shell(script), streams, &error)) << error;
        EXPECT_EQ(child.Wait(), 3);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(child.Lines(), c.kept);
        EXPECT_EQ(child.Stderr(), "oops");
    }
}

TEST(ChildProcessTest, StandardErrorIsAppendedToItsFile) {
    mdtest::TempDir dir;
    ChildProcess::Streams streams;
    streams.errorFile = dir.File("child.err");
    streams.input = false;
    // Both children get the same Streams. "first" must survive the second start, which a truncated
    // file would not allow.
    for (const char* text : {"first", "second"}) {
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Start(Shell(std::string("echo ") + text + " >&2"), streams, &error))
            << error;
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.Stderr(), "");
    }
    EXPECT_EQ(ReadFile(dir.File("child.err")), "first\nsecond\n");
}

TEST(ChildProcessTest, InputReachesTheChildUntilItIsClosed) {
    ChildProcess child;
    // The loop ends when read meets the end of input, which CloseInput brings. Its status is that
    // of the last echo, hence 0.
    ASSERT_TRUE(child.Start(Shell("while read line; do echo \"got $line\"; done")));
    ASSERT_TRUE(child.Write("a\nb\n"));
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Lines(), (std::vector<std::string>{"got a", "got b"}));
}

TEST(ChildProcessTest, ExitCodesOfStoppedAndUnstartableChildren) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        // Null where there is nothing to stop.
        bool (ChildProcess::*stop)();
        int code;
    };
    // exec puts sleep in the shell's own process, so the signal hits sleep itself. The expected
    // code is 128 plus the signal number, e.g. 128 + 15 = 143 for SIGTERM.
    const Case cases[] = {
        {"interrupt", Shell("exec sleep 30"), &ChildProcess::Interrupt, 128 + 2},
        {"terminate", Shell("exec sleep 30"), &ChildProcess::Terminate, 128 + 15},
        {"kill", Shell("exec sleep 30"), &ChildProcess::Kill, 128 + 9},
        {"no such program", {"/nonexistent/program"}, nullptr, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        // Start succeeds even for the missing program; that failure shows only as code 127 from
        // Wait.
        ASSERT_TRUE(child.Start(c.argv));
        if (c.stop != nullptr) {
            EXPECT_TRUE(child.Running());
            EXPECT_TRUE((child.*c.stop)());
        }
        EXPECT_EQ(child.Wait(), c.code);
        EXPECT_FALSE(child.Running());
        // An ended child takes no more requests.
        EXPECT_FALSE(child.Kill());
    }
}

TEST(ChildProcessTest, RunProgramKeepsOutputAndCode) {
    // Kept lines lose their line end, while the error text stays raw: "out" against "err\n".
    mdtools::ProgramResult result = mdtools::RunProgram(Shell("echo out; echo err >&2; exit 4"));
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.lines, std::vector<std::string>{"out"});
    EXPECT_EQ(result.err, "err\n");
}

}  // namespace

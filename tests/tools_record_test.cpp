// mdsim record, record --verify and replay as a user runs them: beside a moving simulated
// day, killed with SIGKILL, and given bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_host.h"
#include "tests/tool_files.h"
#include "tools/common/child_process.h"
#include "tools/common/mdrec.h"
#include "tools/common/platform.h"

namespace {

using toolfiles::Bin;
using toolfiles::ReadFile;
using toolfiles::WriteFile;

// The kill test asks only that these exist after replay, not what they hold: the market goes on
// writing the day after the recorder dies, so the day's own files no longer match the recording.
const char* const kDayFiles[] = {"SJSHKHQ.DBF", "SJSSCXX.DBF", "SJSZQXX.DBF"};

// Gives each test its own day of 50 securities in a fresh folder. The tests learn how far the
// recorder has come by reading the recording from disk while it is being written, so the polling
// helpers treat a file they cannot read yet as one with nothing in it.
class ToolsRecordTest : public ::testing::Test {
  protected:
    // A skip or a fatal failure here keeps gtest from running the test body, so the tests can take
    // the programs and the written day for granted.
    void SetUp() override {
        if (!std::filesystem::exists(Bin("mdsim")))
            GTEST_SKIP() << "mdsim is not built beside " << mdtools::ExecutableDir();
        // The recording lies beside the day folder, not in it, so the file-by-file comparison
        // after a replay does not come across it.
        day = dir.File("day");
        recording = dir.File("day.mdrec");
        mdtools::ProgramResult init =
            mdtools::RunProgram({Bin("mdsim"), "init", day, "--securities", "50", "--seed", "3"});
        ASSERT_EQ(init.code, 0) << init.err;
    }

    // Starts the recorder and waits for its first line (the initial files are written).
    void StartRecorder(mdtools::ChildProcess* recorder) {
        std::string error;
        // The 120 seconds are only an upper bound, longer than the sleeping time of one full poll;
        // the tests end the recorder themselves with an interrupt or a kill.
        ASSERT_TRUE(recorder->Start({Bin("mdsim"), "record", "--config", day + "/host.ini", "--out",
                                     recording, "--seconds", "120"},
                                    &error))
            << error;
        // The check for an empty list must come first, since the condition may be asked before any
        // line has arrived.
        ASSERT_TRUE(recorder->WaitForLines([](const std::vector<std::string>& lines) {
            return !lines.empty() && lines[0].find("mdsim: recording 9 files") == 0;
        })) << recorder->Stderr();
    }

    // The whole steps in the recording so far.
    uint64_t Steps() const {
        // A recording that cannot be verified counts as 0 steps, which lets a poller simply try
        // again. The kill test also relies on a cut recording still giving the number of its whole
        // steps.
        mdrec::VerifyReport report;
        std::string error;
        return mdrec::Verify(recording, &report, &error) ? report.steps : 0;
    }

    // Polls until the recording holds at least `steps` steps.
    bool WaitForSteps(uint64_t steps) const {
        // 1200 rounds of 50 ms make at least 60 seconds before giving up; each round verifies the
        // recording again by its path.
        for (int i = 0; i < 1200; ++i) {
            if (Steps() >= steps) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Polls until the recording holds a step in which the file of `key` was rewritten.
    bool WaitForRewrite(const std::string& key) const {
        for (int i = 0; i < 1200; ++i) {
            // A new reader in each round starts from the first step, so an entry that was half
            // written last time is read whole later. The rewrite may be in any step, not just the
            // newest.
            mdrec::Reader reader;
            std::string error;
            if (reader.Open(recording, &error)) {
                mdrec::Step step;
                while (reader.Next(&step)) {
                    // A change names its file by an index into the session's sources, so the key
                    // has to be looked up there.
                    for (const mdrec::Change& change : step.changes)
                        if (change.kind == mdrec::ChangeKind::kRewritten &&
                            reader.GetSession().sources[change.source].key == key)
                            return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Finds the text anywhere in a line and returns the first such line. With no match the result
    // is empty, so a search in it finds nothing and the caller's EXPECT_NE fails.
    static std::string Line(const mdtools::ProgramResult& r, const std::string& start) {
        for (const std::string& line : r.lines)
            if (line.find(start) != std::string::npos) return line;
        return "";
    }

    mdtest::TempDir dir;
    // Both are paths inside dir and stay empty until SetUp fills them.
    std::string day, recording;
};

// A day moved by mdsim run, a replacement and a reference rewrite, recorded until Ctrl-C:
// whole, and replayed into the same bytes.
TEST_F(ToolsRecordTest, RecordsAMovingDayAndReplaysItByteForByte) {
    // The recorder must be running before the market moves, or the changes would be part of the
    // initial files instead of steps.
    mdtools::ChildProcess recorder;
    StartRecorder(&recorder);
    mdtools::ProgramResult run =
        mdtools::RunProgram({Bin("mdsim"), "run", day, "--seconds", "2", "--rate", "50"});
    ASSERT_EQ(run.code, 0) << run.err;
    uint64_t afterRun = Steps();
    // A new SJSSCXX.DBF renamed over the old one, then a reference file rewritten: the last
    // is what the recorder must have seen before it is stopped.
    const std::string scxx = day + "/SJSSCXX.DBF";
    // The copy has the same bytes as the old file, so this step is about the replacement itself
    // and not about new content. Being in the day folder, it is renamed within one file system,
    // and it is gone again before the folder is listed below.
    WriteFile(day + "/next.DBF", ReadFile(scxx));
    std::string reason;
    ASSERT_TRUE(mdtools::MoveOver(day + "/next.DBF", scxx, &reason)) << reason;
    // The file name carries today's local date, so it has to be worked out when the test runs.
    const std::string zxjc = day + "/hkexzxjc_" + mdrec::LocalDateOf(mdrec::NowEpochMs()) + ".txt";
    ASSERT_TRUE(mdtools::WriteAt(zxjc, 0, "R0403|09"));
    ASSERT_TRUE(WaitForSteps(afterRun + 1));
    ASSERT_TRUE(WaitForRewrite("zxjc"));
    ASSERT_TRUE(recorder.Interrupt());
    ASSERT_EQ(recorder.Wait(), 0) << recorder.Stderr();
    // Exactly two lines, the opening and the closing one; the assertion also guards the index
    // below.
    ASSERT_EQ(recorder.Lines().size(), 2u);
    EXPECT_NE(recorder.Lines()[1].find("(interrupted)"), std::string::npos) << recorder.Lines()[1];

    mdtools::ProgramResult verify =
        mdtools::RunProgram({Bin("mdsim"), "record", "--verify", recording});
    EXPECT_EQ(verify.code, 0) << verify.err;
    // Counted by the library directly, to be held against what the two commands print.
    const uint64_t steps = Steps();
    EXPECT_GT(steps, 10u);
    EXPECT_NE(Line(verify, "whole entries").find(std::to_string(steps) + " steps, the end"),
              std::string::npos)
        << Line(verify, "whole entries");
    EXPECT_NE(Line(verify, "bytes whole").find("all"), std::string::npos);

    const std::string played = dir.File("played");
    mdtools::ProgramResult replay = mdtools::RunProgram(
        {Bin("mdsim"), "replay", recording, "--dir", played, "--speed", "max", "--steps"});
    ASSERT_EQ(replay.code, 0) << replay.err;
    size_t stepLines = 0, replaced = 0;
    for (const std::string& line : replay.lines) {
        if (line.rfind("step ", 0) == 0) ++stepLines;
        if (line.find("SJSSCXX replaced") != std::string::npos) ++replaced;
    }
    // Step 0, the initial files, counts too: a recording of 12 steps prints step 0 to step 11.
    EXPECT_EQ(stepLines, steps);
    EXPECT_EQ(replaced, 1u);
    EXPECT_NE(Line(replay, "step 0 ").find("SJSHKHQ initial"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(day)) {
        const std::string name = entry.path().filename().string();
        // The replay's host.ini names files in its own folder, so its bytes must differ; it is
        // checked separately below.
        if (name == "host.ini") continue;
        EXPECT_EQ(ReadFile(played + "/" + name), ReadFile(entry.path().string())) << name;
    }
    // The replay's host.ini names the played files.
    EXPECT_NE(ReadFile(played + "/host.ini").find("SJSHKHQ=" + played + "/SJSHKHQ.DBF"),
              std::string::npos);
}

// SIGKILL at any moment leaves whole entries and at most one cut one; a cut recording is
// checked and replayed up to its last whole entry, with exit code 3.
TEST_F(ToolsRecordTest, ARecorderKilledWithSigkillLeavesAReplayableRecording) {
    mdtools::ChildProcess recorder, market;
    StartRecorder(&recorder);
    std::string error;
    ASSERT_TRUE(
        market.Start({Bin("mdsim"), "run", day, "--seconds", "60", "--rate", "400"}, &error))
        << error;
    ASSERT_TRUE(WaitForSteps(20));
    ASSERT_TRUE(recorder.Kill());
    // A death by signal is reported as 128 plus its number, here 137 for SIGKILL.
    EXPECT_EQ(recorder.Wait(), 128 + 9);
    market.Interrupt();
    market.Wait();

    mdtools::ProgramResult verify =
        mdtools::RunProgram({Bin("mdsim"), "record", "--verify", recording});
    // The kill may fall between two entries (0) or inside one (3), and both are right.
    ASSERT_TRUE(verify.code == 0 || verify.code == 3) << verify.err;
    const uint64_t steps = Steps();
    // Steps seen whole before the kill must still be there after it.
    EXPECT_GE(steps, 20u);
    if (verify.code == 0) {
        EXPECT_NE(Line(verify, "bytes whole").find("no end entry"), std::string::npos);
    }

    // Cut inside the last entry, as a kill in the middle of its write leaves it.
    std::string bytes = ReadFile(recording);
    WriteFile(recording, bytes.substr(0, bytes.size() - 7));
    verify = mdtools::RunProgram({Bin("mdsim"), "record", "--verify", recording});
    EXPECT_EQ(verify.code, 3);
    const uint64_t whole = Steps();
    // If the last entry was a whole step, the cut costs it, say 25 steps down to 24; if the kill
    // had already left a partial entry, the count can stay at 25. It can never grow.
    EXPECT_LT(whole, steps + 1);
    std::string cutLine = Line(verify, "cut at byte");
    EXPECT_NE(cutLine.find("entry cut short"), std::string::npos) << cutLine;
    // Steps are numbered from 0, so 24 whole steps play up to step 23.
    EXPECT_NE(cutLine.find("plays up to step " + std::to_string(whole - 1)), std::string::npos)
        << cutLine;

    mdtools::ProgramResult replay = mdtools::RunProgram(
        {Bin("mdsim"), "replay", recording, "--dir", dir.File("played"), "--speed", "max"});
    EXPECT_EQ(replay.code, 3);
    EXPECT_NE(replay.err.find("the recording is cut"), std::string::npos) << replay.err;
    EXPECT_NE(Line(replay, "mdsim: replayed").find("replayed " + std::to_string(whole) + " steps"),
              std::string::npos)
        << Line(replay, "mdsim: replayed");
    for (const char* name : kDayFiles)
        EXPECT_TRUE(std::filesystem::exists(dir.File("played/") + name)) << name;
}

// Exit code 2 stands for bad arguments or an unusable configuration, 1 for a file or folder that
// cannot be opened, made or read as a recording.
TEST_F(ToolsRecordTest, BadUseIsRefusedWithAReason) {
    const std::string ini = day + "/host.ini";
    const std::string text = dir.Write("text.txt", "no recording\n");
    // Readable, but without a known file key, so it gets past the "cannot read" refusal and meets
    // the next one.
    const std::string noFiles = dir.Write("nofiles.ini", "[LNKMD]\nother=/x\n");
    // The replay cases need a real recording, so that the option is what gets refused and not the
    // file.
    mdtools::ProgramResult made = mdtools::RunProgram(
        {Bin("mdsim"), "record", "--config", ini, "--out", recording, "--seconds", "0.2"});
    ASSERT_EQ(made.code, 0) << made.err;
    // Each case has one thing wrong. For example, 10:61 has a minute out of range, 00:00 is the
    // day's earliest time and so already behind, none/x.mdrec lies in a folder that does not
    // exist, and text as --dir is a plain file where a folder is wanted.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"record"}, 2, "record wants --config FILE and --out FILE"},
        {{"record", "--config", ini}, 2, "record wants --config FILE and --out FILE"},
        {{"record", "--config", ini, "--out", "x", "--seconds", "1", "--until", "23:59"},
         2,
         "excludes"},
        {{"record", "--config", dir.File("none.ini"), "--out", "x"},
         2,
         "cannot read the configuration"},
        {{"record", "--config", noFiles, "--out", "x"}, 2, "names none of the files"},
        {{"record", "--config", ini, "--out", "x", "--until", "25:00"}, 2, "--until wants HH:MM"},
        {{"record", "--config", ini, "--out", "x", "--until", "00:00"}, 2, "has already passed"},
        {{"record", "--config", ini, "--out", dir.File("none/x.mdrec")}, 1, "cannot create"},
        {{"record", "--verify", dir.File("none.mdrec")}, 1, "cannot open"},
        {{"record", "--verify", text}, 1, "not a recording"},
        {{"replay", recording}, 2, "--dir is required"},
        {{"replay", recording, "--dir", dir.File("p"), "--speed", "0"},
         2,
         "--speed wants a factor"},
        {{"replay", recording, "--dir", dir.File("p"), "--speed", "fast"},
         2,
         "--speed wants a factor"},
        {{"replay", recording, "--dir", dir.File("p"), "--from", "9h"}, 2, "--from wants HH:MM"},
        {{"replay", recording, "--dir", dir.File("p"), "--to", "10:61"}, 2, "--to wants HH:MM"},
        {{"replay", recording, "--dir", dir.File("p"), "--from", "10:00", "--to", "09:00"},
         2,
         "--to must come after --from"},
        {{"replay", text, "--dir", dir.File("p")}, 1, "not a recording"},
        {{"replay", recording, "--dir", text}, 1, "cannot make the folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Bin("mdsim")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        mdtools::ProgramResult r = mdtools::RunProgram(argv);
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        EXPECT_EQ(r.code, c.code) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
    }
    for (const char* command : {"record", "replay"}) {
        mdtools::ProgramResult help = mdtools::RunProgram({Bin("mdsim"), command, "--help"});
        EXPECT_EQ(help.code, 0);
        std::string all;
        for (const std::string& line : help.lines) all += line + "\n";
        // Looks for one option of each command's own. The std::string makes this a comparison of
        // text; two bare pointers would compare addresses.
        EXPECT_NE(all.find(std::string(command) == "record" ? "--verify" : "--as-today"),
                  std::string::npos)
            << all;
    }
}

}  // namespace

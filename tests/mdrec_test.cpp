// Recordings of a trading day (tools/common/mdrec.h): a recorder following files the test
// edits the ways the exchange does, a player re-creating them step by step, recordings cut
// or damaged as a killed recorder or a bad disk leaves them, and the date moved to today.
#include "tools/common/mdrec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_host.h"
#include "tests/tool_files.h"
#include "tools/common/dbf_reader.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"
#include "tools/common/ini_config.h"
#include "tools/common/platform.h"

namespace {

using toolfiles::ReadFile;
using toolfiles::WriteFile;

// Eight digits, as long as any other date in this form, so the as-today test can swap it for
// today's date without moving another byte.
const char kDate[] = "20240105";

// The files of a folder by source key: their bytes, or absent.
using Snapshot = std::map<std::string, std::string>;

// The outcome of one change made to the day, before the recorder's pass.
struct Edit {
    const char* what;
    mdrec::ChangeKind kind;     // of the change the pass must record
    // Null when the edit changes nothing: the pass must then report 0 changes and write no step.
    const char* key;            // the file it changes
    // Rows count from 1 and row 1 is the date row, so the first security is row 2. A shrink lists
    // no rows, because it writes none.
    std::vector<int32_t> rows;  // the DBF rows it writes
};

// Builds a day folder of three DBF files and one dated text file, plus the host configuration that
// names them. The tests edit the folder, record it through Record and compare folders through
// Take. The recording and the played folders lie beside the day folder, not inside it.
class MdrecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        day = dir.Path() + "/day";
        std::string reason;
        ASSERT_TRUE(mdtools::MakeDirs(day, &reason)) << reason;
        std::vector<mdtools::DbfRow> hkhq = {{"00000", "", "", "", "", "", "", "", kDate}};
        // Securities 00701 to 00705 land in rows 2 to 6 behind the date row. That makes six rows
        // in all, so two appended ones become rows 7 and 8.
        for (int i = 1; i <= 5; ++i)
            hkhq.push_back({"0070" + std::to_string(i), "NAME", "10.000", "10.100", "", "", "100",
                            "1010.000", "S"});
        ASSERT_TRUE(mdtools::WriteDbf(day + "/SJSHKHQ.DBF", mdtools::HkhqFields(), hkhq));
        ASSERT_TRUE(mdtools::WriteDbf(
            day + "/SJSSCXX.DBF", mdtools::ScxxFields(),
            {{kDate, "0"}, {"S", "XHKG", "1", "", "42000000000.00", "41000000000.00", "1"}}));
        ASSERT_TRUE(mdtools::WriteDbf(day + "/SJSZQXX.DBF", mdtools::ZqxxFields(),
                                      {{"", kDate}, {"00701", "S", "1111"}}));
        WriteFile(day + "/hkexzxjc_" + kDate + ".txt", "R0403|01|0.010|0.250\r\n");
        // The DBF names are fixed, while zxjc is given as a dated pattern, so the tests cover both
        // kinds of source. The miscconfig section names no file; it is there to show that other
        // settings survive into the played host.ini.
        config = "[LNKMD]\nSJSHKHQ=" + day + "/SJSHKHQ.DBF\nSJSSCXX=" + day +
                 "/SJSSCXX.DBF\nSJSZQXX=" + day + "/SJSZQXX.DBF\nzxjc=" + day +
                 "/hkexzxjc_YYYYMMDD.txt\n\n[miscconfig]\nenable_quick=0\n";
        session.date = kDate;
        session.startEpochMs = 1704420000000LL;  // a morning of that day
        session.periodMs = 50;
        session.configText = config;
        std::string error;
        // The date turns the zxjc pattern into the name of the file written above, so both have to
        // use kDate.
        ASSERT_TRUE(mdrec::SourcesFromConfig(config, kDate, &session.sources, &error)) << error;
        ASSERT_EQ(session.sources.size(), 4u);
        recording = dir.Path() + "/day.mdrec";
    }

    // Reads the session's sources from any folder: each pattern is resolved for the date, cut down
    // to its file name and looked up under the folder. A missing file gets no key, so comparing
    // two snapshots also catches a file that exists on one side alone.
    Snapshot Take(const std::string& folder, const std::string& date) const {
        Snapshot files;
        for (const mdrec::Source& s : session.sources) {
            std::string name = mdrec::ResolveDatedName(s.pattern, date);
            // The substring keeps the slash: a pattern ending in /hkexzxjc_YYYYMMDD.txt with
            // 20240105 becomes the folder plus /hkexzxjc_20240105.txt.
            name = folder + name.substr(name.find_last_of('/'));
            mdtools::FileStatus status;
            std::string reason;
            if (mdtools::StatShared(name, &status, &reason) == 1) files[s.key] = ReadFile(name);
        }
        return files;
    }

    // Records the edits, one pass after each; the day's files after every step.
    std::vector<Snapshot> Record(const std::vector<std::function<void()>>& edits,
                                 mdrec::Writer* writer, mdrec::Recorder* recorder,
                                 std::vector<int>* changed) {
        std::string error;
        std::vector<Snapshot> steps;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void
        // and this one returns the snapshots.
        EXPECT_TRUE(writer->Open(recording, session, &error)) << error;
        EXPECT_TRUE(recorder->Start(session, session.startEpochMs, &error)) << error;
        // Start records the initial files as step 0, so the first snapshot is taken before any
        // edit runs.
        steps.push_back(Take(day, kDate));
        int64_t at = session.startEpochMs;
        for (const auto& edit : edits) {
            edit();
            // Recorded time advances by the session's period of 50 ms per pass. It is passed in,
            // so no real waiting is needed.
            at += 50;
            int n = recorder->Pass(at, &error);
            EXPECT_GE(n, 0) << error;
            // One entry per edit, zeros included, whereas the snapshots grow only with a recorded
            // step. The two lists therefore differ in length once an edit changes nothing.
            changed->push_back(n);
            // A pass without a change writes no step. Skipping its snapshot keeps steps[i] equal
            // to the folder after recorded step i.
            if (n > 0) steps.push_back(Take(day, kDate));
        }
        return steps;
    }

    mdtest::TempDir dir;
    std::string day, config, recording;
    mdrec::Session session;
};

// Every kind of change the exchange makes, recorded and played back: after each step the
// played folder holds exactly what the day's folder held after that pass.
TEST_F(MdrecTest, EveryStepPlaysBackByteForByte) {
    const std::string hkhq = day + "/SJSHKHQ.DBF";
    const std::string zxjc = day + "/hkexzxjc_" + std::string(kDate) + ".txt";
    // What each pass must record, in the same order as the edits below. The two lists are matched
    // by position, so a new case needs an entry in both.
    const std::vector<Edit> expected = {
        {"a price rewritten in place", mdrec::ChangeKind::kPatched, "SJSHKHQ", {3}},
        {"two rows appended", mdrec::ChangeKind::kPatched, "SJSHKHQ", {7, 8}},
        {"cut back to four data rows", mdrec::ChangeKind::kPatched, "SJSHKHQ", {}},
        {"nothing", mdrec::ChangeKind::kPatched, nullptr, {}},
        {"the reference file rewritten in place", mdrec::ChangeKind::kRewritten, "zxjc", {}},
        {"a new SJSSCXX.DBF renamed over the old", mdrec::ChangeKind::kReplaced, "SJSSCXX", {}},
        {"SJSZQXX.DBF removed", mdrec::ChangeKind::kRemoved, "SJSZQXX", {}},
        {"SJSZQXX.DBF back", mdrec::ChangeKind::kCreated, "SJSZQXX", {}},
        {"row 1 and a quota row in one pass", mdrec::ChangeKind::kPatched, "SJSHKHQ", {1}},
    };
    // The edits build on each other: the shrink to 5 rows undoes the append and also drops 00705,
    // and SJSZQXX.DBF has to be removed before it can come back.
    std::vector<std::function<void()>> edits = {
        [&] { mdtools::DbfFile(hkhq).SetValue(3, "HQAPCJ", "10.200"); },
        [&] {
            mdtools::DbfFile(hkhq).AppendRows(
                {{"00706", "SIX", "1.000"}, {"00707", "SEVEN", "2.000"}});
        },
        [&] { mdtools::DbfFile(hkhq).Shrink(5); },
        [] {},
        [&] {
            std::string text = "R0403|01|0.010|0.250\r\nR0403|02|0.001|0.500\r\n";
            // The new text is longer than the old one (44 bytes against 22), so writing from
            // offset 0 leaves no old tail and the file needs no truncation.
            ASSERT_TRUE(mdtools::WriteAt(zxjc, 0, text));
        },
        [&] {
            ASSERT_TRUE(
                mdtools::WriteDbf(day + "/new.DBF", mdtools::ScxxFields(),
                                  {{kDate, "0"}, {"S", "XHKG", "1", "", "1.00", "0.00", "2"}}));
            std::string reason;
            // The new file is completed under another name and then moved over the path, so the
            // path gets a different file. That is what separates kReplaced from kRewritten.
            ASSERT_TRUE(mdtools::MoveOver(day + "/new.DBF", day + "/SJSSCXX.DBF", &reason))
                << reason;
        },
        [&] {
            std::string reason;
            // A fatal assertion in a lambda leaves the lambda alone. Recording goes on, and the
            // test is still marked as failed.
            ASSERT_TRUE(mdtools::RemoveFile(day + "/SJSZQXX.DBF", &reason)) << reason;
        },
        [&] {
            ASSERT_TRUE(mdtools::WriteDbf(day + "/SJSZQXX.DBF", mdtools::ZqxxFields(),
                                          {{"", kDate}, {"00701", "S", "1011"}}));
        },
        [&] { mdtools::DbfFile(hkhq).SetValue(1, "HQZJCJ", "1.000"); },
    };
    ASSERT_EQ(edits.size(), expected.size());
    std::vector<int> changed;
    std::vector<Snapshot> steps;
    // Declared outside the block, since the recorder and the writer that supply these figures are
    // gone when they are compared.
    uint64_t content = 0, written = 0;
    {
        // The block ends the writer's life before the player opens the recording; this test makes
        // no Close call of its own.
        mdrec::Writer writer;
        mdrec::Recorder recorder(&writer);
        steps = Record(edits, &writer, &recorder, &changed);
        std::string error;
        ASSERT_TRUE(writer.AppendEnd({recorder.StepsWritten(), 0, "test"}, &error)) << error;
        content = recorder.ContentBytes();
        written = writer.BytesWritten();
    }
    // Each edit touches one file, so a pass counts 1, or 0 for the entry with a null key.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(changed[i], expected[i].key == nullptr ? 0 : 1) << expected[i].what;
    // Compact: the initial files and the rows, not much more.
    EXPECT_LE(written, 2 * content);

    mdrec::PlayOptions options;
    options.dir = dir.Path() + "/played";
    mdrec::Player player;
    std::string error;
    ASSERT_TRUE(player.Open(recording, options, &error)) << error;
    mdrec::StepInfo info;
    // Step 0 carries the initial content of all four sources, so it alone must fill the empty
    // folder.
    ASSERT_TRUE(player.ApplyNextStep(&info)) << player.Error();
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.files.size(), 4u);
    EXPECT_EQ(Take(options.dir, kDate), steps[0]);
    mdtools::FileStatus before, after;
    // Counts recorded steps, not edits. It starts at 1 because step 0 is already played, and the
    // edit that changes nothing is skipped: eight of the nine edits make it 9 at the end, the
    // number of snapshots.
    size_t step = 1;
    for (const Edit& edit : expected) {
        if (edit.key == nullptr) continue;
        SCOPED_TRACE(edit.what);
        // The DBF files are named after their keys, but zxjc is not, so its file name is spelled
        // out.
        const std::string path =
            options.dir + "/" +
            (std::string(edit.key) == "zxjc" ? "hkexzxjc_" + std::string(kDate) + ".txt"
                                             : std::string(edit.key) + ".DBF");
        // The identity has to be taken before the step is applied, as a replaced file's old
        // identity cannot be read from the path afterwards. When SJSZQXX.DBF comes back there is
        // no file yet, and had is false.
        bool had = mdtools::StatShared(path, &before, &error) == 1;
        ASSERT_TRUE(player.ApplyNextStep(&info)) << player.Error();
        EXPECT_EQ(info.index, static_cast<int64_t>(step));
        EXPECT_EQ(Take(options.dir, kDate), steps[step]);
        ASSERT_EQ(info.files.size(), 1u);
        EXPECT_EQ(info.files[0].key, edit.key);
        EXPECT_EQ(info.files[0].kind, edit.kind);
        if (edit.kind == mdrec::ChangeKind::kPatched) {
            // The step must name exactly the rows written: {7, 8} for the append and none for the
            // shrink, which only shortens the file.
            EXPECT_EQ(info.files[0].rows, edit.rows);
            // Written in place: the same file.
            ASSERT_EQ(mdtools::StatShared(path, &after, &error), 1);
            EXPECT_TRUE(had && before.file == after.file && before.device == after.device);
        }
        // A replacement must arrive as another file at the same path, as it did on the recorded
        // day. Content alone would not show the difference, hence the check of the file identity.
        if (edit.kind == mdrec::ChangeKind::kReplaced) {
            ASSERT_EQ(mdtools::StatShared(path, &after, &error), 1);
            EXPECT_NE(before.file, after.file);
        }
        ++step;
    }
    // ApplyNextStep returns false at the end and on a failure alike. Error and Cut tell them
    // apart: both must be unset for a recording that was ended properly.
    EXPECT_FALSE(player.ApplyNextStep(&info));
    EXPECT_TRUE(player.Error().empty()) << player.Error();
    EXPECT_FALSE(player.Cut());
    EXPECT_EQ(step, steps.size());

    // host.ini names the played files, the dated name as its pattern.
    ASSERT_TRUE(player.WriteHostIni(&error)) << error;
    mdtools::IniConfig ini;
    ASSERT_TRUE(ini.LoadFile(options.dir + "/host.ini"));
    std::string zxjcPattern = ini.GetString("LNKMD", "zxjc", "");
    // 22 is the length of "/hkexzxjc_YYYYMMDD.txt". The check keeps the subtraction below from
    // wrapping around when the key is missing and the text is empty.
    ASSERT_GT(zxjcPattern.size(), 22u);
    EXPECT_EQ(zxjcPattern.substr(zxjcPattern.size() - 22), "/hkexzxjc_YYYYMMDD.txt");
    EXPECT_EQ(ReadFile(mdrec::ResolveDatedName(zxjcPattern, kDate)), steps.back().at("zxjc"));
    // The default of -1 proves that the 0 was read from the played host.ini and not supplied by
    // the lookup.
    EXPECT_EQ(ini.GetInt("miscconfig", "enable_quick", -1), 0);
}

// A recording of steps 0..3 (three price edits) and its end, and the day after each step.
class MdrecCutTest : public MdrecTest {
  protected:
    void SetUp() override {
        // The base fixture comes first: it creates the day folder and the session that the edits
        // and Record rely on.
        MdrecTest::SetUp();
        const std::string hkhq = day + "/SJSHKHQ.DBF";
        std::vector<std::function<void()>> edits;
        // The lambdas run later, inside Record, when the loop variable is gone, so they hold the
        // path and the price by value.
        for (const char* price : {"10.200", "10.300", "10.400"})
            edits.push_back([hkhq, price] { mdtools::DbfFile(hkhq).SetValue(2, "HQAPCJ", price); });
        mdrec::Writer writer;
        mdrec::Recorder recorder(&writer);
        std::vector<int> changed;
        steps = Record(edits, &writer, &recorder, &changed);
        std::string error;
        ASSERT_TRUE(writer.AppendEnd({recorder.StepsWritten(), 0, "test"}, &error)) << error;
        // Closed before the bytes are read, so that the copy the tests cut up is the finished
        // recording.
        writer.Close();
        bytes = ReadFile(recording);
        // Where each entry ends: the session, the four steps, the end.
        mdrec::Reader reader;
        ASSERT_TRUE(reader.Open(recording, &error)) << error;
        // Opening the reader consumes the session entry, so the offset here is already the end of
        // that entry, ends[0].
        ends.push_back(reader.Offset());
        mdrec::Step step;
        while (reader.Next(&step)) ends.push_back(reader.Offset());
        // Next returns false once it meets the end entry, so the loop does not collect that
        // offset; it is added separately below.
        ASSERT_TRUE(reader.Ended());
        ends.push_back(reader.Offset());
        ASSERT_EQ(ends.size(), 6u);
        // Nothing may follow the end entry: its end is the end of the file.
        ASSERT_EQ(ends.back(), bytes.size());
    }
    std::vector<Snapshot> steps;
    std::string bytes;
    // ends[0] closes the session, ends[n + 1] closes step n and ends[5] closes the end entry. Step
    // 2, for example, occupies the bytes from ends[2] up to ends[3].
    std::vector<uint64_t> ends;
};

// What a recorder killed at any moment, or a damaged disk, leaves: Verify counts the whole
// entries and names the cut; the player plays up to the last whole step.
TEST_F(MdrecCutTest, PlaysUpToTheLastWholeEntry) {
    struct Case {
        const char* what;
        uint64_t size;   // the recording cut to this many bytes
        int64_t flipAt;  // and this byte changed (-1 none)
        uint64_t steps;  // whole steps left
        bool cut, ended;
        const char* reason;
    };
    // Reading stops at the first entry that is not whole. With step 2 damaged, steps 0 and 1 count
    // and step 3 is lost although its own bytes are intact. A cut exactly between two entries is
    // no cut, just a recording without an end. An empty reason matches any text, so those rows
    // leave the wording open.
    const Case cases[] = {
        {"whole", ends[5], -1, 4, false, true, ""},
        {"killed between two entries", ends[4], -1, 4, false, false, ""},
        {"killed in the end entry's header", ends[4] + 5, -1, 4, true, false, "entry cut short"},
        {"killed in step 3's content", (ends[3] + ends[4]) / 2, -1, 3, true, false,
         "entry cut short"},
        {"killed before step 3's checksum", ends[4] - 2, -1, 3, true, false, "entry cut short"},
        {"a byte of step 2 changed", ends[5], static_cast<int64_t>((ends[2] + ends[3]) / 2), 2,
         true, false, "checksum mismatch"},
        {"a byte of step 2's length changed", ends[5], static_cast<int64_t>(ends[2] + 1), 2, true,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes.substr(0, c.size);
        // XOR with a nonzero value changes the byte whatever it held, so the damage is certain for
        // any recorded content.
        if (c.flipAt >= 0) damaged[static_cast<size_t>(c.flipAt)] ^= 0x55;
        const std::string path = dir.Path() + "/damaged.mdrec";
        WriteFile(path, damaged);
        mdrec::VerifyReport report;
        std::string error;
        // Verify succeeds on a damaged recording too; the damage is found in the report, not in
        // the return value.
        ASSERT_TRUE(mdrec::Verify(path, &report, &error)) << error;
        EXPECT_TRUE(report.headerOk);
        EXPECT_EQ(report.steps, c.steps);
        // The session counts as an entry, and so does the end: 1 + 4 + 1 = 6 for the whole
        // recording, 5 when it stops after step 3.
        EXPECT_EQ(report.wholeEntries, 1 + c.steps + (c.ended ? 1 : 0));
        EXPECT_EQ(report.cut, c.cut);
        EXPECT_EQ(report.ended, c.ended);
        // With three whole steps this is ends[3], the end of step 2, which is the length of the
        // part that can still be used.
        EXPECT_EQ(report.wholeBytes, c.ended ? ends[5] : ends[c.steps]);
        EXPECT_NE(report.cutReason.find(c.reason), std::string::npos) << report.cutReason;

        mdrec::PlayOptions options;
        // All cases play into the same folder, so step 0 also has to replace what the case before
        // left there.
        options.dir = dir.Path() + "/played";
        mdrec::Player player;
        ASSERT_TRUE(player.Open(path, options, &error)) << error;
        uint64_t played = 0;
        mdrec::StepInfo info;
        while (player.ApplyNextStep(&info)) ++played;
        // A cut is no player error: playing stops quietly after the last whole step and Cut
        // reports it.
        EXPECT_TRUE(player.Error().empty()) << player.Error();
        EXPECT_EQ(played, c.steps);
        EXPECT_EQ(player.Cut(), c.cut);
        // A count against an index from 0: three whole steps leave the folder as in steps[2].
        EXPECT_EQ(Take(options.dir, kDate), steps[c.steps - 1]);
    }
}

// Files that are no recording this program can read are refused with the reason.
TEST_F(MdrecCutTest, RefusesWhatIsNoRecording) {
    // Gives the 16-byte header another version and a matching checksum, so that the refusal comes
    // from the version and not from a damaged header. The version is in bytes 8 and 9, low byte
    // first: 2 is stored as 2, 0.
    auto withVersion = [this](uint16_t version) {
        std::string b = bytes.substr(0, 16);
        b[8] = static_cast<char>(version & 0xFF);
        b[9] = static_cast<char>(version >> 8);
        // The CRC-32 covers the first 12 bytes and is stored behind them in bytes 12 to 15, low
        // byte first. It has to be computed after the version is changed.
        uint32_t crc =
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), 12));
        for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        return b + bytes.substr(16);
    };
    std::string damagedHeader = bytes;
    // A byte covered by the checksum is changed while the checksum stays, the opposite of
    // withVersion.
    damagedHeader[10] = 1;
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {
        {"an empty file", "", "shorter than its header"},
        {"a text file", "[LNKMD]\nSJSHKHQ=/data/SJSHKHQ.DBF\n", "no MDREC header"},
        {"a later format", withVersion(2), "format version 2"},
        {"a damaged header", damagedHeader, "header is damaged"},
        {"no session", bytes.substr(0, 16), "session) is missing"},
        {"a cut session", bytes.substr(0, static_cast<size_t>(ends[0]) - 1),
         "session) is not whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Path() + "/bad.mdrec";
        WriteFile(path, c.content);
        mdrec::Reader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(path, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        mdrec::Player player;
        mdrec::PlayOptions options;
        options.dir = dir.Path() + "/played";
        // Cleared so that the message checked next is the player's own and not the reader's left
        // over.
        error.clear();
        EXPECT_FALSE(player.Open(path, options, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        mdrec::VerifyReport report;
        // Unlike the reader and the player, Verify returns true here as well. Zero whole entries
        // is what shows that nothing can be played.
        EXPECT_TRUE(mdrec::Verify(path, &report, &error));
        EXPECT_EQ(report.wholeEntries, 0u);
    }
    mdrec::Reader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(dir.Path() + "/none.mdrec", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// --as-today: the dated names and the date of row 1 of each real-time file carry today's
// date, including after a step that rewrites row 1; no other byte differs.
TEST_F(MdrecTest, AsTodayMovesTheDateTheFilesCarry) {
    const std::string hkhq = day + "/SJSHKHQ.DBF";
    mdrec::Writer writer;
    mdrec::Recorder recorder(&writer);
    std::vector<int> changed;
    // The first edit rewrites row 1, where the date is. The second puts the recorded date into row
    // 2, which must keep it even when the day is moved to today.
    std::vector<Snapshot> steps =
        Record({[&] { mdtools::DbfFile(hkhq).SetValue(1, "HQZJCJ", "1.000"); },
                [&] { mdtools::DbfFile(hkhq).SetValue(2, "HQJYLB", kDate); }},
               &writer, &recorder, &changed);
    writer.Close();
    const std::string today = mdrec::LocalDateOf(mdrec::NowEpochMs());
    // Were the two dates equal, the checks could not tell a moved date from one left alone.
    ASSERT_NE(today, kDate);
    for (bool asToday : {false, true}) {
        SCOPED_TRACE(asToday ? "as today" : "as recorded");
        const std::string date = asToday ? today : kDate;
        mdrec::PlayOptions options;
        options.dir = dir.Path() + (asToday ? "/today" : "/recorded");
        options.asToday = asToday;
        mdrec::Player player;
        std::string error;
        ASSERT_TRUE(player.Open(recording, options, &error)) << error;
        EXPECT_EQ(player.PlayedDate(), date);
        for (size_t step = 0; step < steps.size(); ++step) {
            ASSERT_TRUE(player.ApplyNextStep(nullptr)) << player.Error();
            // Looked up by the played date: finding four files proves that the dated text file has
            // today's name when asToday is set.
            Snapshot played = Take(options.dir, date);
            ASSERT_EQ(played.size(), 4u);
            // Only the name of the text file carries the date, so its content must match the
            // recording in both modes.
            EXPECT_EQ(played["zxjc"], steps[step]["zxjc"]);
            const struct {
                const char* key;
                const char* column;
            } dbfs[] = {{"SJSHKHQ", "HQJYLB"}, {"SJSSCXX", "SCJYLB"}, {"SJSZQXX", "ZQJYLB"}};
            for (const auto& d : dbfs) {
                mdtools::DbfTable table;
                const std::string path = options.dir + "/" + d.key + ".DBF";
                ASSERT_TRUE(mdtools::ReadDbfTable(path, &table, &error)) << error;
                EXPECT_EQ(table.Value(1, d.column), date) << d.key;
                // The date's bytes are all that differ.
                std::string recorded = steps[step][d.key];
                std::string bytes = played[d.key];
                ASSERT_EQ(bytes.size(), recorded.size());
                // The first match is row 1's date, since row 1 comes before the rows that may hold
                // the same text. Replacing that one match leaves the date in row 2 of SJSHKHQ as
                // recorded.
                size_t at = recorded.find(kDate);
                if (asToday) recorded.replace(at, 8, today);
                EXPECT_EQ(bytes, recorded) << d.key;
            }
        }
        // A date in another row is no date the plug-in checks: it stays.
        mdtools::DbfTable table;
        ASSERT_TRUE(mdtools::ReadDbfTable(options.dir + "/SJSHKHQ.DBF", &table, &error));
        EXPECT_EQ(table.Value(2, "HQJYLB"), kDate);
    }
}

// A recording of one reference file whose content is rewritten once a minute from 10:00.
class MdrecPlayOptionsTest : public MdrecTest {
  protected:
    void SetUp() override {
        MdrecTest::SetUp();
        // The session lists zxjc first although the configuration names it last. The check below
        // guards that order, because the steps written here are meant for this file.
        session.sources = {session.sources.front()};
        ASSERT_EQ(session.sources[0].key, "zxjc");
        mdrec::Writer writer;
        std::string error;
        ASSERT_TRUE(writer.Open(recording, session, &error)) << error;
        for (uint32_t i = 0; i < 4; ++i) {
            mdrec::Step step;
            step.index = i;
            // The two times of a step run apart on purpose: epochMs advances by 150 ms, which
            // keeps the paced test short, while msOfDay advances by a minute, which gives the from
            // and to tests plain clock times.
            step.epochMs = session.startEpochMs + i * kApartMs;
            step.date = kDate;
            // Step 2, for example, gets (600 + 2) * 60000 = 36120000 ms, which is 10:02.
            step.msOfDay = (10 * 60 + static_cast<int32_t>(i)) * 60000;
            mdrec::Change change;
            change.kind = i == 0 ? mdrec::ChangeKind::kInitial : mdrec::ChangeKind::kRewritten;
            change.bytes = "v" + std::to_string(i);
            step.changes.push_back(change);
            ASSERT_TRUE(writer.AppendStep(step, &error)) << error;
        }
    }
    // What each step played left in the file, "*" after a catch-up.
    std::vector<std::string> Play(mdrec::PlayOptions options) {
        options.dir = dir.Path() + "/played";
        mdrec::Player player;
        std::string error;
        EXPECT_TRUE(player.Open(recording, options, &error)) << error;
        std::vector<std::string> seen;
        mdrec::StepInfo info;
        // The file is read after each step, so the list shows which contents a reader of the
        // folder could have seen. Steps folded into a catch-up leave one entry between them.
        while (player.ApplyNextStep(&info))
            seen.push_back(ReadFile(player.PathOf(0)) + (info.catchUp ? "*" : ""));
        EXPECT_TRUE(player.Error().empty()) << player.Error();
        return seen;
    }
    static const int64_t kApartMs = 150;  // the recorded time between two steps
};

// The start is inclusive and the end exclusive: from 10:01 to 10:03 plays v1 and v2 but not v3.
// Steps before the start are applied at once as a catch-up, so from 10:01:30 the first content
// seen is v1. A start before the recording still marks step 0 as the catch-up, and one after its
// end leaves just the final state.
TEST_F(MdrecPlayOptionsTest, FromAndToChooseTheSteps) {
    const struct {
        const char *from, *to;
        std::vector<std::string> seen;
    } cases[] = {
        {"", "", {"v0", "v1", "v2", "v3"}},
        {"10:01:30", "", {"v1*", "v2", "v3"}},
        {"10:01", "10:03", {"v0*", "v1", "v2"}},
        {"09:00", "", {"v0*", "v1", "v2", "v3"}},
        {"", "10:02", {"v0", "v1"}},
        {"11:00", "", {"v3*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
        mdrec::PlayOptions options;
        // An empty text leaves the option at its default, which means no limit on that side.
        if (*c.from) {
            ASSERT_TRUE(mdrec::ParseClock(c.from, &options.fromMs));
        }
        if (*c.to) {
            ASSERT_TRUE(mdrec::ParseClock(c.to, &options.toMs));
        }
        EXPECT_EQ(Play(options), c.seen);
    }
}

// The recorded pace, or N times faster: never earlier than due (a lower bound only, so that a
// busy machine cannot fail it).
TEST_F(MdrecPlayOptionsTest, PacedPlayWaitsForEachStep) {
    for (double speed : {1.0, 3.0}) {
        mdrec::PlayOptions options;
        options.speed = speed;
        // A steady clock, so that a change of the system time during the test cannot shorten the
        // measured span.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Play(options).size(), 4u);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // Four steps have three gaps of 150 ms: at least 450 ms at speed 1 and 150 ms at speed 3,
        // less 1 ms of tolerance.
        EXPECT_GE(ms, 3 * kApartMs / speed - 1) << speed;
    }
}

// A recording made on Windows names its files by Windows paths: played anywhere, each file
// lands in the folder under its own name.
TEST_F(MdrecTest, WindowsPathsPlayIntoTheFolder) {
    // The key stays zxjc and only the paths are changed, so the player has to find the file name
    // behind backslashes on any platform.
    session.sources = {session.sources.front()};
    session.sources[0].pattern = "Z:\\day\\hkexzxjc_YYYYMMDD.txt";
    session.sources[0].path = "Z:\\day\\hkexzxjc_20240105.txt";
    mdrec::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open(recording, session, &error)) << error;
    mdrec::Step step;
    step.date = kDate;
    mdrec::Change change;
    change.kind = mdrec::ChangeKind::kInitial;
    change.bytes = "R0403|01\r\n";
    step.changes.push_back(change);
    ASSERT_TRUE(writer.AppendStep(step, &error)) << error;
    writer.Close();
    mdrec::PlayOptions options;
    options.dir = dir.Path() + "/played";
    mdrec::Player player;
    ASSERT_TRUE(player.Open(recording, options, &error)) << error;
    ASSERT_TRUE(player.ApplyNextStep(nullptr)) << player.Error();
    EXPECT_EQ(ReadFile(options.dir + "/hkexzxjc_20240105.txt"), change.bytes);
    ASSERT_TRUE(player.WriteHostIni(&error)) << error;
    mdtools::IniConfig ini;
    ASSERT_TRUE(ini.LoadFile(options.dir + "/host.ini"));
    std::string zxjc = ini.GetString("LNKMD", "zxjc", "");
    // The last 12 characters of the played path are "20240105.txt". Putting the pattern in their
    // place gives what host.ini must hold, so that the name can be resolved for a date again.
    EXPECT_EQ(zxjc, player.PathOf(0).substr(0, player.PathOf(0).size() - 12) + "YYYYMMDD.txt");
}

// A single M after a dot is the month as one character: 1 for January, A for October, C for
// December. So .MDD becomes .105 on 5 January and .A05 on 5 October. The /d.M/x.M case shows that
// folder names are resolved as well as the file name.
TEST(MdrecNames, DatedNamesResolveAsThePluginResolvesThem) {
    const struct {
        const char *pattern, *date, *name;
    } cases[] = {
        {"/d/hkexreff04_YYYYMMDD.txt", "20240105", "/d/hkexreff04_20240105.txt"},
        {"/d/a_YYMMDD_yymmdd.txt", "20240105", "/d/a_240105_240105.txt"},
        {"/d/a_MMDD_mmdd.txt", "20241231", "/d/a_1231_1231.txt"},
        {"/d/SJSHKHQ.MDD", "20240105", "/d/SJSHKHQ.105"},
        {"/d/SJSHKHQ.MDD", "20241005", "/d/SJSHKHQ.A05"},
        {"/d.M/x.M", "20241205", "/d.C/x.C"},
        {"/d/SJSHKHQ.DBF", "20240105", "/d/SJSHKHQ.DBF"},
        {"C:\\day\\imcparams_YYYYMMDD.xml", "20240105", "C:\\day\\imcparams_20240105.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mdrec::ResolveDatedName(c.pattern, c.date), c.name) << c.pattern;
}

TEST(MdrecNames, ClockTexts) {
    int32_t ms = 0;
    EXPECT_TRUE(mdrec::ParseClock("09:30", &ms));
    // 9 * 3600000 + 30 * 60000 = 34200000 ms since midnight.
    EXPECT_EQ(ms, 34200000);
    EXPECT_TRUE(mdrec::ParseClock("23:59:59", &ms));
    EXPECT_EQ(mdrec::ClockText(ms + 7), "23:59:59.007");
    // Each part needs exactly two digits within its range, and nothing may follow. 24:00 is
    // refused too, so the latest time that can be given is 23:59:59.
    for (const char* bad : {"9:30", "24:00", "10:60", "10:30:61", "10:30x", "", "10-30", "10:30:5"})
        EXPECT_FALSE(mdrec::ParseClock(bad, &ms)) << bad;
}

}  // namespace

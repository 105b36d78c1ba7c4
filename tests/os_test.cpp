// The OS layer on the system the tests run on (Linux, or Windows under Wine): shared reads
// of a file that is rewritten while open, positioned and short reads, identities, the clock
// and fault seams.
#include "src/os/os.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/test_host.h"

namespace {

class OsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        mdos::SetFileFaults(mdos::FileFaults());
        mdos::SetTestClock(nullptr, nullptr);
    }

    // Reads `length` bytes at `offset` as text; "<error>" on a failed read.
    static std::string Read(const mdos::FileHandle& file, uint64_t offset, size_t length) {
        std::string buffer(length, '\0');
        int error = 0;
        long n = mdos::ReadAt(file, offset, &buffer[0], length, &error);
        if (n < 0) return "<error>";
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }

    mdtest::TempDir dir;
};

TEST_F(OsTest, OpenRefusesWhatIsNotAnExistingFile) {
    ASSERT_FALSE(dir.Path().empty());
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", dir.File("missing.dbf")},
        {"folder", dir.Path()},
    };
    for (const Case& c : cases) {
        int error = 0;
        mdos::FileHandle file = mdos::OpenShared(c.path.c_str(), &error);
        EXPECT_FALSE(file.IsValid()) << c.what;
        EXPECT_NE(error, 0) << c.what;
        mdos::CloseFile(&file);
    }
    // Opening never creates the file.
    EXPECT_FALSE(mdos::FileExists(dir.File("missing.dbf").c_str()));
}

TEST_F(OsTest, ReadsAtPositionsAndStopsAtTheEnd) {
    std::string path = dir.Write("ten.bin", "0123456789");
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
    ASSERT_TRUE(file.IsValid()) << error;
    struct Case {
        uint64_t offset;
        size_t length;
        const char* expected;
    };
    const Case cases[] = {
        {0, 4, "0123"},
        {3, 4, "3456"},
        {8, 10, "89"},               // short read at the end
        {10, 4, ""},                 // at the end
        {100, 4, ""},                // past the end
        {uint64_t(1) << 33, 4, ""},  // past 4 GiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(file, c.offset, c.length), c.expected) << "offset " << c.offset;
    mdos::CloseFile(&file);
    EXPECT_FALSE(file.IsValid());
    char byte = 0;
    EXPECT_EQ(mdos::ReadAt(file, 0, &byte, 1, &error), -1);
}

// The exchange's writer rewrites rows in place and appends while the plug-in holds the file
// open: both must go through, and the reader must see the new bytes.
TEST_F(OsTest, WriterRewritesAndAppendsWhileTheFileIsOpen) {
    std::string path = dir.Write("live.dbf", "AAAABBBB");
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
    ASSERT_TRUE(file.IsValid()) << error;
    ASSERT_EQ(Read(file, 0, 8), "AAAABBBB");
    {
        std::fstream writer(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(writer.is_open()) << "the open reader blocks a writer";
        writer.seekp(4);
        writer.write("CCCC", 4);
        writer.seekp(0, std::ios::end);
        writer.write("DD", 2);
        writer.flush();
        ASSERT_TRUE(writer.good());
    }
    EXPECT_EQ(Read(file, 0, 16), "AAAACCCCDD");
    // A second reader shares the file with the first.
    mdos::FileHandle second = mdos::OpenShared(path.c_str(), &error);
    EXPECT_TRUE(second.IsValid()) << error;
    mdos::CloseFile(&second);
    mdos::CloseFile(&file);
}

TEST_F(OsTest, IdentityFollowsThePath) {
    std::string a = dir.Write("a.dbf", "a");
    std::string b = dir.Write("b.dbf", "b");
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(a.c_str(), &error);
    ASSERT_TRUE(file.IsValid()) << error;
    EXPECT_TRUE(mdos::IsSameFile(file, a.c_str()));
    EXPECT_FALSE(mdos::IsSameFile(file, b.c_str()));
    EXPECT_FALSE(mdos::IsSameFile(file, dir.File("missing.dbf").c_str()));
    EXPECT_FALSE(mdos::IsSameFile(file, dir.Path().c_str()));
    EXPECT_FALSE(mdos::IsSameFile(file, nullptr));
    mdos::CloseFile(&file);
    mdos::FileHandle closed;
    EXPECT_FALSE(mdos::IsSameFile(closed, b.c_str()));
}

// Whether the path still names the open file, after each way a writer may change it or put
// another file there. A rename over an open file is refused by Windows' rename (and under
// Wine even with delete sharing): there the file stays named.
TEST_F(OsTest, ThePathNamesTheOpenFileUntilAnotherIsPutThere) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> change;  // true when it took place
        bool named;                                           // after the change
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) { return true; }, true},
        {"written in place",
         [](const std::string& path) {
             std::ofstream out(path, std::ios::binary | std::ios::app);
             out << "more";
             return out.good();
         },
         true},
        {"renamed over",
         [this](const std::string& path) {
             std::string replacement = dir.Write("new.dbf", "new");
             return std::rename(replacement.c_str(), path.c_str()) == 0;
         },
         false},
        {"moved away, a new file made at the path",
         [this](const std::string& path) {
             if (std::rename(path.c_str(), (path + ".old").c_str()) != 0) return false;
             dir.Write("f.dbf", "new");
             return true;
         },
         false},
        {"moved away, nothing at the path",
         [](const std::string& path) {
             return std::rename(path.c_str(), (path + ".old").c_str()) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write("f.dbf", "old");
        int error = 0;
        mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
        ASSERT_TRUE(file.IsValid()) << error;
        EXPECT_TRUE(mdos::IsSameFile(file, path.c_str()));
        bool changed = c.change(path);
        EXPECT_EQ(mdos::IsSameFile(file, path.c_str()), changed ? c.named : true);
        mdos::CloseFile(&file);
        std::remove((path + ".old").c_str());
    }
}

TEST_F(OsTest, FaultsFireOnTheArmedCall) {
    std::string path = dir.Write("f.bin", "0123456789");
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
    ASSERT_TRUE(file.IsValid());

    mdos::FileFaults faults;
    faults.openFailNth = 2;
    mdos::SetFileFaults(faults);
    mdos::FileHandle first = mdos::OpenShared(path.c_str(), &error);
    error = 0;
    mdos::FileHandle second = mdos::OpenShared(path.c_str(), &error);
    mdos::FileHandle third = mdos::OpenShared(path.c_str(), &error);
    EXPECT_TRUE(first.IsValid());
    EXPECT_FALSE(second.IsValid());
    EXPECT_NE(error, 0);
    EXPECT_TRUE(third.IsValid());
    mdos::CloseFile(&first);
    mdos::CloseFile(&third);

    faults = mdos::FileFaults();
    faults.shortReadNth = 1;
    mdos::SetFileFaults(faults);
    EXPECT_EQ(Read(file, 0, 8), "0123");
    EXPECT_EQ(Read(file, 0, 8), "01234567");

    faults = mdos::FileFaults();
    faults.readErrorNth = 2;
    faults.always = true;
    mdos::SetFileFaults(faults);
    EXPECT_EQ(Read(file, 0, 2), "01");
    EXPECT_EQ(Read(file, 0, 2), "<error>");
    EXPECT_EQ(Read(file, 0, 2), "<error>");
    mdos::SetFileFaults(mdos::FileFaults());
    EXPECT_EQ(Read(file, 0, 2), "01");
    mdos::CloseFile(&file);
}

TEST_F(OsTest, ExistenceNeedsNoReadAccessToTheContent) {
    std::string path = dir.Write("e.txt", "");
    EXPECT_TRUE(mdos::FileExists(path.c_str()));
    EXPECT_TRUE(mdos::FileExists(dir.Path().c_str()));
    EXPECT_FALSE(mdos::FileExists(dir.File("none.txt").c_str()));
    EXPECT_FALSE(mdos::FileExists(nullptr));
}

TEST_F(OsTest, ExecutableDirIsAnExistingFolderEndingWithTheSeparator) {
    std::string exeDir = mdos::ExecutableDir();
    ASSERT_GE(exeDir.size(), 2u);
    EXPECT_EQ(exeDir.back(), mdos::PathSeparator());
    EXPECT_TRUE(mdos::FileExists(exeDir.c_str())) << exeDir;
    // Folder names of the path are separated by the OS's separator.
    EXPECT_NE(exeDir.find(mdos::PathSeparator()), exeDir.size() - 1) << exeDir;
}

TEST_F(OsTest, TestClockReplacesAndRestoresTheClock) {
    mdos::LocalTime fixed;
    fixed.year = 2031;
    fixed.month = 12;
    fixed.day = 31;
    fixed.hour = 23;
    fixed.minute = 59;
    fixed.second = 58;
    fixed.millisecond = 999;
    uint32_t tick = 0xFFFFFFF0u;
    mdos::SetTestClock(&fixed, &tick);
    mdos::LocalTime t = mdos::GetLocalTime();
    EXPECT_EQ(t.year, 2031);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.millisecond, 999);
    EXPECT_EQ(mdos::TickCount(), 0xFFFFFFF0u);

    mdos::SetTestClock(nullptr, nullptr);
    t = mdos::GetLocalTime();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
    // The real tick count moves with a sleep (allowing for a coarse tick).
    uint32_t before = mdos::TickCount();
    mdos::SleepMs(60);
    uint32_t elapsed = mdos::TickCount() - before;
    EXPECT_GE(elapsed, 40u);
}

}  // namespace

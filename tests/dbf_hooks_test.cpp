// The DBF reader through its hooks: files handed to it from memory (damaged layouts, rows cut
// short, read errors with their codes, a replacement put at the path), every handle closed
// once, the row buffer held through the table, and the OS table under the built-in one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dbf/process_dbf.h"
#include "tests/dbf_stored_value.h"
#include "tests/plugin_fixture.h"
#include "tests/support/dbf_memory.h"
#include "tests/support/test_os.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/platform.h"

namespace {

using mdtools::DbfField;
using mdtools::DbfRow;

const std::vector<DbfField> kFields = {
    {"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"PRICE", 'N', 9, 3}};
const std::vector<DbfRow> kRows = {
    {"000001", "FIRST", "1.5"}, {"000002", "SECOND", "2"}, {"000003", "THIRD", "3"}};
// 32 + 3 descriptors of 32 + the terminator; rows of 1 + 6 + 12 + 9.
const size_t kHeaderLength = 129;
const size_t kRecordLength = 28;

const char kPath[] = "MEM.DBF";

void PutU16(std::string* bytes, size_t at, unsigned value) {
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

struct Report {
    std::string text;  // in UTF-8
    int level;
    bool operator==(const Report& other) const {
        return text == other.text && level == other.level;
    }
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << report.level << " " << report.text;
}

// What the report hook of DbfHooksTest::Recording() received.
std::vector<Report> g_reports;

class DbfHooksTest : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        g_reports.clear();
        good = mdtools::DbfBytes(kFields, kRows);
        ASSERT_EQ(good.size(), kHeaderLength + 3 * kRecordLength + 1);
    }

    // A table over `files` whose reports land in g_reports instead of the plug-in's log.
    DbfHooks Recording() {
        DbfHooks hooks = files.Hooks();
        hooks.report = [](void*, const char* text, int level) {
            g_reports.push_back({mdtools::GbkToUtf8(text), level});
        };
        return hooks;
    }

    static std::string Value(CProcessDBF& dbf, const char* name) { return StoredValue(dbf, name); }

    CDbfMemoryFiles files;
    std::string good;
};

TEST_F(DbfHooksTest, DamagedLayoutsGiveTheirCodeAndMessageAndCloseTheFile) {
    const std::vector<Report> headFailed = {
        {"[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0", 8},
        {"[CProcessDBF::Open] ReadHead() fail! return -2", 8}};
    const std::vector<Report> descFailed = {
        {"[CProcessDBF::Open] 实际读取字段与想要读取字段不同! GetLastError() return 0", 8}};
    const std::vector<Report> badCount = {
        {"[CProcessDBF::Open] m_iFieldCount<1||m_iFieldCount>254 字段个数无效!", 8}};
    struct Case {
        std::string what;
        std::string bytes;
        int code;
        std::vector<Report> messages;
    };
    std::vector<Case> cases;
    // Cut anywhere in the header, then anywhere in the descriptors.
    for (size_t cut = 0; cut < 32; ++cut)
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), -2, headFailed});
    for (size_t cut = 32; cut < kHeaderLength - 1; cut += 7)
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), -4, descFailed});
    // Ends right after the descriptors, before the terminator and the rows: the layout is
    // whole, and the missing rows are the end of the file.
    cases.push_back({"no terminator", good.substr(0, kHeaderLength - 1), 0, {}});
    std::string patched = good;
    PutU16(&patched, 8, 32 + 31);
    cases.push_back({"no descriptor", patched, -3, badCount});
    patched = good;
    PutU16(&patched, 8, 32 + 255 * 32 + 1);
    cases.push_back({"255 descriptors", patched, -3, badCount});
    patched = good;
    PutU16(&patched, 10, kRecordLength - 1);
    cases.push_back({"rows too short for the fields",
                     patched,
                     -6,
                     {{"[CProcessDBF::Open] 字段总长度超出记录长度! 记录长度: 27", 8}}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_reports.clear();
        files.Put(kPath, c.bytes);
        {
            CProcessDBF dbf(Recording());
            EXPECT_EQ(dbf.Open(kPath), c.code);
            EXPECT_EQ(dbf.IsActive(), c.code == 0);
            EXPECT_EQ(files.OpenCount(), c.code == 0 ? 1 : 0);
        }
        EXPECT_EQ(files.OpenCount(), 0);
        EXPECT_EQ(g_reports, c.messages);
    }
    EXPECT_EQ(files.StrayCloses(), 0);
    // The table's report hook took every message; the plug-in's log got none.
    EXPECT_TRUE(rec.Logs().empty());
}

TEST_F(DbfHooksTest, ReadErrorsEndTheirMessageWithTheTablesCode) {
    files.Put(kPath, good);
    struct Case {
        const char* what;
        int failingRead;  // 1 the header, 2 the descriptors
        int code;
        std::vector<Report> messages;
    };
    const Case cases[] = {
        {"header",
         1,
         -2,
         {{"[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 71", 8},
          {"[CProcessDBF::Open] ReadHead() fail! return -2", 8}}},
        {"descriptors",
         2,
         -4,
         {{"[CProcessDBF::Open] 实际读取字段与想要读取字段不同! GetLastError() return 71", 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_reports.clear();
        files.FailReads(c.failingRead, 71);
        CProcessDBF dbf(Recording());
        EXPECT_EQ(dbf.Open(kPath), c.code);
        EXPECT_EQ(dbf.GetLastError(), 71);
        EXPECT_EQ(g_reports, c.messages);
        EXPECT_EQ(files.OpenCount(), 0);
    }
    files.FailReads(0, 0);
}

TEST_F(DbfHooksTest, RowsCutShortOrFailingKeepThePreviousRow) {
    // The third row lacks its last byte (and the end marker).
    files.Put(kPath, good.substr(0, kHeaderLength + 3 * kRecordLength - 1));
    CProcessDBF dbf(Recording());
    ASSERT_EQ(dbf.Open(kPath), 0);
    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "SECOND");

    EXPECT_EQ(dbf.ReadRecord(3), -1);
    EXPECT_EQ(dbf.GoRecord(3), 1);
    EXPECT_TRUE(dbf.IsEof());
    EXPECT_EQ(dbf.GetCurRecord(), 2);
    EXPECT_EQ(Value(dbf, "NAME"), "SECOND");
    EXPECT_TRUE(g_reports.empty());  // a short read is no error

    files.FailReads(1, 71);
    EXPECT_EQ(dbf.ReadRecord(1), -1);
    EXPECT_EQ(Value(dbf, "NAME"), "SECOND");
    EXPECT_EQ(dbf.GetLastError(), 71);
    EXPECT_EQ(
        g_reports,
        std::vector<Report>({{"[CProcessDBF::ReadRecord] 读取文件第1行失败,返回错误代码：71", 2}}));

    // The writer finishes the row in place: the next read finds it whole.
    files.FailReads(0, 0);
    files.Bytes(kPath)->append(good.substr(good.size() - 2));
    ASSERT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "THIRD");
}

TEST_F(DbfHooksTest, AReplacementIsFollowedABrokenOneIgnoredAndNoneClosesTheReader) {
    files.Put(kPath, good);
    CProcessDBF dbf(Recording());
    ASSERT_EQ(dbf.Open(kPath), 0);
    uint32_t layout = dbf.LayoutVersion();

    // Broken replacements: the reader keeps the file it has and closes what it tried.
    for (const std::string& broken : {good.substr(0, 20), good.substr(0, 60)}) {
        files.Put(kPath, broken);
        EXPECT_EQ(dbf.ReadHead(), 0);
        EXPECT_EQ(dbf.LayoutVersion(), layout);
        EXPECT_EQ(files.OpenCount(), 1);
        ASSERT_EQ(dbf.GoRecord(3), 0);
        EXPECT_EQ(Value(dbf, "NAME"), "THIRD");
    }

    const std::vector<DbfField> wide = {{"CODE", 'C', 6, 0}, {"EXTRA", 'C', 40, 0}};
    files.Put(kPath, mdtools::DbfBytes(wide, {{"000009", "MORE"}}));
    EXPECT_EQ(dbf.ReadHead(), 0);
    EXPECT_NE(dbf.LayoutVersion(), layout);
    EXPECT_EQ(files.OpenCount(), 1);  // the old file closed
    EXPECT_EQ(dbf.GetHead()->recordCount, 1u);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "EXTRA"), "MORE");
    EXPECT_EQ(Value(dbf, "NAME"), "<-2>");
    EXPECT_TRUE(g_reports.empty());

    // Nothing that opens at the path: the reader lets its file go, with the open's error.
    files.Remove(kPath);
    EXPECT_EQ(dbf.ReadHead(), -2);
    EXPECT_FALSE(dbf.IsActive());
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(dbf.GetLastError(), CDbfMemoryFiles::kNoSuchFile);
    const std::vector<Report> closing = {
        {"[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : " +
             std::to_string(CDbfMemoryFiles::kNoSuchFile),
         8}};
    EXPECT_EQ(g_reports, closing);
    files.Put(kPath, good);
    ASSERT_EQ(dbf.Open(kPath), 0);
    ASSERT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "THIRD");

    dbf.Close();
    dbf.Close();
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(files.StrayCloses(), 0);
}

// Row buffers of the counting table below: allocated minus freed, and growths.
int g_nLiveRows = 0;
int g_nRowGrowths = 0;

TEST_F(DbfHooksTest, TheRowBufferIsHeldAndReleasedThroughTheTable) {
    DbfHooks hooks = files.Hooks();
    hooks.allocRow = [](void*, size_t size) {
        ++g_nLiveRows;
        return DbfOsHooks().allocRow(nullptr, size);
    };
    hooks.growRow = [](void*, void* block, size_t size) {
        ++g_nRowGrowths;
        return DbfOsHooks().growRow(nullptr, block, size);
    };
    hooks.freeRow = [](void*, void* block) {
        --g_nLiveRows;
        DbfOsHooks().freeRow(nullptr, block);
    };
    g_nLiveRows = 0;
    g_nRowGrowths = 0;
    files.Put(kPath, good);
    {
        CProcessDBF dbf(hooks);
        ASSERT_EQ(dbf.Open(kPath), 0);
        EXPECT_EQ(g_nLiveRows, 1);
        // Each open holds one buffer, whatever the one before held.
        ASSERT_EQ(dbf.Open(kPath), 0);
        EXPECT_EQ(g_nLiveRows, 1);
        // Longer rows grow it.
        files.Put(kPath, mdtools::DbfBytes({{"EXTRA", 'C', 200, 0}}, {{"MORE"}}));
        ASSERT_EQ(dbf.GoRecord(1), 0);
        EXPECT_EQ(dbf.ReadHead(), 0);
        ASSERT_EQ(dbf.GoRecord(1), 0);
        EXPECT_EQ(Value(dbf, "EXTRA"), "MORE");
        EXPECT_EQ(g_nLiveRows, 1);
        EXPECT_EQ(g_nRowGrowths, 1);
        dbf.Close();
        EXPECT_EQ(g_nLiveRows, 1);  // kept across Close
    }
    EXPECT_EQ(g_nLiveRows, 0);
}

// Readers made without a table read through the OS table installed at each operation: faults
// armed there reach a reader that exists already, and not one with a table of its own.
TEST_F(DbfHooksTest, TheOsTableReachesReadersThatExistAlready) {
    const std::string path = dir.Write("DISK.DBF", good);
    files.Put(kPath, good);
    CProcessDBF disk;
    CProcessDBF own(Recording());
    ASSERT_EQ(disk.Open(path.c_str()), 0);
    ASSERT_EQ(own.Open(kPath), 0);

    mdtest::OsFaults faults;
    faults.readErrorNth = 1;
    faults.always = true;
    mdtest::SetOsFaults(faults);
    EXPECT_EQ(disk.ReadHead(), -2);
    EXPECT_EQ(own.ReadHead(), 0);
    EXPECT_EQ(mdtest::OsFaultsFired(), 1);

    mdtest::SetOsFaults(mdtest::OsFaults());
    EXPECT_EQ(disk.ReadHead(), 0);
    ASSERT_EQ(disk.GoRecord(3), 0);
    EXPECT_EQ(Value(disk, "NAME"), "THIRD");
}

// The table the counting read below forwards to, and the reads it counted.
DbfHooks g_countedBase;
int g_reads = 0;

long CountedReadAt(void* user, const mdos::FileHandle& file, uint64_t offset, void* buffer,
                   size_t length, int* lastError) {
    ++g_reads;
    return g_countedBase.readAt(user, file, offset, buffer, length, lastError);
}

// The source step's header read brings row 1 along: one read for both, row 1 as the file held
// it then, held for the next read only, and never served from a file laid out otherwise.
TEST_F(DbfHooksTest, TheHeaderReadOfTheSourceStepBringsRowOne) {
    files.Put(kPath, good);
    g_countedBase = Recording();
    DbfHooks hooks = g_countedBase;
    hooks.readAt = &CountedReadAt;
    CProcessDBF dbf(hooks);
    ASSERT_EQ(dbf.Open(kPath), 0);

    g_reads = 0;
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");
    ASSERT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(g_reads, 2);
    EXPECT_EQ(Value(dbf, "NAME"), "THIRD");

    // ReadHead reads the header alone.
    g_reads = 0;
    ASSERT_EQ(dbf.ReadHead(), 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(g_reads, 2);

    // Held for the next read only: row 1 rewritten after the header read is read anew once
    // another row was read in between, and again at a second read of row 1.
    std::string* bytes = files.Bytes(kPath);
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    (*bytes)[kHeaderLength + 7] = 'X';
    ASSERT_EQ(dbf.GoRecord(2), 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "XIRST");
    (*bytes)[kHeaderLength + 7] = 'Y';
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "YIRST");
    (*bytes)[kHeaderLength + 7] = 'Z';
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "ZIRST");

    // A replacement with another header length: row 1 comes from where its header puts it.
    std::vector<DbfField> other = {{"NAME", 'C', 5, 0}};
    files.Put(kPath, mdtools::DbfBytes(other, {{"OTHER"}, {"NEXT"}}));
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "OTHER");
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    g_reads = 0;
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(g_reads, 0);
    EXPECT_EQ(Value(dbf, "NAME"), "OTHER");

    // A read that fails is the header's failure, as with ReadHead.
    files.FailReads(1, 5);
    EXPECT_EQ(dbf.ReadHeadWithRowOne(), -2);
    files.FailReads(0, 0);
    EXPECT_EQ(dbf.GetHead()->recordCount, 2u);
    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "NEXT");
    EXPECT_EQ(
        g_reports,
        (std::vector<Report>{{"[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 5", 8}}));
}

// A file that ends inside row 1: the header is read, and row 1 is left to its own read, which
// finds it short, as without the header bringing it.
TEST_F(DbfHooksTest, AFileEndingInsideRowOneStillHasItsHeaderRead) {
    files.Put(kPath, good);
    CProcessDBF dbf(Recording());
    ASSERT_EQ(dbf.Open(kPath), 0);
    files.Bytes(kPath)->resize(kHeaderLength + kRecordLength / 2);
    ASSERT_EQ(dbf.ReadHeadWithRowOne(), 0);
    EXPECT_EQ(dbf.GetHead()->recordCount, 3u);
    EXPECT_EQ(dbf.GoRecord(1), 1);
    EXPECT_TRUE(dbf.IsEof());
}

}  // namespace

// The DBF reader on small files written by the test: every result code, the messages it
// logs, bounds that hold whatever the file claims, and files that change while it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/dbf/dbf_fields.h"
#include "src/dbf/process_dbf.h"
#include "src/os/os.h"
#include "tests/dbf_stored_value.h"
#include "tests/plugin_fixture.h"
#include "tests/support/test_os.h"
#include "tools/common/dbf_writer.h"

namespace {

using mdtools::DbfDamage;
using mdtools::DbfField;
using mdtools::DbfRow;

const std::vector<DbfField> kFields = {
    {"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"PRICE", 'N', 9, 3}};

// "深港通" in GBK: the reader hands such bytes on as they stand.
const std::string kGbkName = "\xC9\xEE\xB8\xDB\xCD\xA8";

class DbfReaderTest : public PluginTest {
  protected:
    std::string WriteRows(const std::vector<DbfRow>& rows,
                          const std::vector<DbfField>& fields = kFields) {
        std::string error;
        EXPECT_TRUE(mdtools::WriteDbf(path, fields, rows, &error)) << error;
        return path;
    }

    // The value of a field in the current row, or "<code>" when the read failed.
    static std::string Value(CProcessDBF& dbf, const char* name) { return StoredValue(dbf, name); }

    static void SetFaults(int openFailNth, int shortReadNth, int readErrorNth, int allocFailNth = 0,
                          bool always = false) {
        mdtest::OsFaults faults;
        faults.openFailNth = openFailNth;
        faults.shortReadNth = shortReadNth;
        faults.readErrorNth = readErrorNth;
        faults.allocFailNth = allocFailNth;
        faults.always = always;
        mdtest::SetOsFaults(faults);
    }

    bool Logged(const std::string& text, int level) const {
        return rec.HasLog("mdlink.dll..." + text, level);
    }

    std::string path = dir.File("TEST.DBF");
    const std::vector<DbfRow> kRows = {
        {"000001", "FIRST", "1.5"}, {"  0002", kGbkName, "22.125"}, {"03", " LEAD ", "-3"}};
};

TEST_F(DbfReaderTest, OpenReadsLayoutAndPositionsOnRowOne) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_TRUE(dbf.IsActive());
    EXPECT_FALSE(dbf.IsEof());
    // 32 + 3 * 32 + the terminator byte: integer division gives the three descriptors.
    EXPECT_EQ(dbf.GetHead()->headerLength, 129);
    EXPECT_EQ(dbf.GetFieldCount(), 3);
    EXPECT_EQ(dbf.GetHead()->recordCount, 3u);
    EXPECT_EQ(dbf.GetCurRecord(), 1);
    EXPECT_EQ(Value(dbf, "CODE"), "000001");
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");
    EXPECT_EQ(Value(dbf, "PRICE"), "      1.5");  // numbers are right-aligned; callers trim

    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(Value(dbf, "CODE"), "  0002");  // leading blanks stay
    EXPECT_EQ(Value(dbf, "NAME"), kGbkName);  // GBK bytes unchanged
    ASSERT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(dbf.GetCurRecord(), 3);
    EXPECT_EQ(Value(dbf, "NAME"), " LEAD");

    // The index accessor gives the same results as the lookup by name.
    int index = dbf.FieldIndex("NAME");
    ASSERT_EQ(index, 1);
    const char* bytes = nullptr;
    ASSERT_EQ(dbf.FieldBytesAt(index, &bytes), 12);
    EXPECT_EQ(std::string(bytes, 12), " LEAD       ");
    EXPECT_EQ(dbf.FieldIndex("name"), -1);
    EXPECT_TRUE(rec.Logs().empty());

    dbf.Close();
    EXPECT_FALSE(dbf.IsActive());
    EXPECT_EQ(dbf.GetRecordBuffer(), nullptr);
    EXPECT_EQ(Value(dbf, "CODE"), "<-2>");
    dbf.Close();
}

TEST_F(DbfReaderTest, OpenOfAnEmptyFileStaysBeforeRowOne) {
    WriteRows({});
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(dbf.GetCurRecord(), 0);
    EXPECT_EQ(dbf.GetRecordBuffer(), nullptr);
    EXPECT_EQ(Value(dbf, "CODE"), "");  // the blank row buffer
    EXPECT_EQ(dbf.GoRecord(1), 1);
    EXPECT_TRUE(dbf.IsEof());
}

TEST_F(DbfReaderTest, OpenFailuresGiveTheirCodeAndMessage) {
    const std::string openFailed = "[CProcessDBF::Open]打开文件";
    const std::string headFailed = "[CProcessDBF::Open] ReadHead() fail! return -2";
    const std::string badCount =
        "[CProcessDBF::Open] m_iFieldCount<1||m_iFieldCount>254 字段个数无效!";
    const std::string descFailed =
        "[CProcessDBF::Open] 实际读取字段与想要读取字段不同! GetLastError() return ";
    struct Case {
        const char* what;
        int damage;  // a DbfDamage, or -1 for a good file
        int openFail, shortRead, readError, allocFail;
        int code;
        std::string message;
        int level;
    };
    const Case cases[] = {
        {"open refused", -1, 1, 0, 0, 0, -1, openFailed, 8},
        {"header cut", static_cast<int>(DbfDamage::kShortHeader), 0, 0, 0, 0, -2, headFailed, 8},
        {"header read error", -1, 0, 0, 1, 0, -2, headFailed, 8},
        {"0 descriptors", static_cast<int>(DbfDamage::kNoDescriptors), 0, 0, 0, 0, -3, badCount, 8},
        {"255 descriptors", static_cast<int>(DbfDamage::kTooManyDescriptors), 0, 0, 0, 0, -3,
         badCount, 8},
        {"descriptors cut", static_cast<int>(DbfDamage::kDescriptorsCut), 0, 0, 0, 0, -4,
         descFailed + "0", 8},
        {"descriptors short read", -1, 0, 2, 0, 0, -4, descFailed + "0", 8},
        {"descriptors read error", -1, 0, 0, 2, 0, -4, descFailed, 8},
        {"no row buffer", -1, 0, 0, 0, 1, -5,
         "[CProcessDBF::Open] malloc() fail! GetLastError() return ", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.Clear();
        if (c.damage < 0)
            WriteRows(kRows);
        else
            ASSERT_TRUE(
                mdtools::WriteDamagedDbf(path, kFields, kRows, static_cast<DbfDamage>(c.damage)));
        SetFaults(c.openFail, c.shortRead, c.readError, c.allocFail);
        CProcessDBF dbf;
        EXPECT_EQ(dbf.Open(path.c_str()), c.code);
        mdtest::SetOsFaults(mdtest::OsFaults());
        EXPECT_FALSE(dbf.IsActive());
        EXPECT_TRUE(Logged(c.message, c.level)) << rec.Logs().size() << " messages";
    }
    // The OS error code ends the open message.
    rec.Clear();
    CProcessDBF dbf;
    std::string missing = dir.File("MISSING.DBF");
    EXPECT_EQ(dbf.Open(missing.c_str()), -1);
    EXPECT_NE(dbf.GetLastError(), 0);
    EXPECT_TRUE(Logged(
        openFailed + missing + "失败 返回错误信息：" + std::to_string(dbf.GetLastError()), 8));
    EXPECT_EQ(rec.Logs().size(), 1u);
    // A header that cannot be read logs its own message before Open's.
    EXPECT_TRUE(mdtools::WriteDamagedDbf(path, kFields, kRows, DbfDamage::kShortHeader));
    rec.Clear();
    EXPECT_EQ(dbf.Open(path.c_str()), -2);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0", 8));
}

TEST_F(DbfReaderTest, PathsTooLongAreRefusedAndTheLongestReopens) {
    WriteRows(kRows);
    // Cut to 1023 characters this would name the file just written.
    std::string longPath = path;
    while (longPath.size() < CProcessDBF::kPathSize - 1) longPath.insert(0, "/");
    ASSERT_EQ(longPath.size(), 1023u);
    CProcessDBF dbf;
    EXPECT_EQ(dbf.Open(longPath.c_str()), 0);
    EXPECT_EQ(dbf.Open(longPath.c_str()),
              0);  // an open reader opened again, as a source check does
    EXPECT_EQ(dbf.Open((longPath + "X").c_str()), -1);
    EXPECT_EQ(dbf.Open(nullptr), -1);
    EXPECT_FALSE(dbf.IsActive());
}

TEST_F(DbfReaderTest, GoRecordCodesAndEndOfFile) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(dbf.GoRecord(0), -1);
    EXPECT_EQ(dbf.GoRecord(-7), -1);
    EXPECT_EQ(dbf.GoRecord(4), 1);
    EXPECT_TRUE(dbf.IsEof());
    EXPECT_EQ(dbf.GetCurRecord(), 1);
    EXPECT_EQ(dbf.GoRecord(3), 0);
    EXPECT_FALSE(dbf.IsEof());
    EXPECT_EQ(dbf.GoRecord(4), 1);
    EXPECT_TRUE(dbf.IsEof());

    // The file grows: a row past the known count re-reads the header.
    mdtools::DbfFile file(path);
    ASSERT_TRUE(file.AppendRows({{"000004", "GROWN", "4"}}));
    EXPECT_EQ(dbf.GetHead()->recordCount, 3u);
    ASSERT_EQ(dbf.GoRecord(4), 0);
    EXPECT_EQ(dbf.GetHead()->recordCount, 4u);
    EXPECT_EQ(Value(dbf, "NAME"), "GROWN");

    // A header re-read that fails gives -2 and keeps the header last read.
    SetFaults(0, 1, 0);
    EXPECT_EQ(dbf.GoRecord(5), -2);
    EXPECT_EQ(dbf.GetHead()->recordCount, 4u);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0", 8));
    SetFaults(0, 0, 1);
    EXPECT_EQ(dbf.ReadHead(), -2);
    EXPECT_EQ(dbf.GetHead()->recordCount, 4u);
    mdtest::SetOsFaults(mdtest::OsFaults());
    EXPECT_EQ(dbf.ReadHead(), 0);
}

TEST_F(DbfReaderTest, RowsBeyondTheRecordCountAreNotRead) {
    // The writer has put row 3 in place but not yet counted it.
    WriteRows(kRows);
    mdtools::DbfFile file(path);
    ASSERT_TRUE(file.SetRecordCount(2));
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(dbf.GoRecord(3), 1);
    EXPECT_TRUE(dbf.IsEof());
    ASSERT_TRUE(file.SetRecordCount(3));
    EXPECT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(Value(dbf, "CODE"), "03");

    // A count larger than the file: the missing rows read as end of file.
    ASSERT_TRUE(mdtools::WriteDamagedDbf(path, kFields, kRows, DbfDamage::kCountBeyondFile));
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(dbf.GoRecord(4), 1);
    EXPECT_TRUE(dbf.IsEof());
    EXPECT_EQ(dbf.GetCurRecord(), 3);
    EXPECT_EQ(Value(dbf, "CODE"), "03");
    EXPECT_TRUE(rec.Logs().empty());
}

TEST_F(DbfReaderTest, AnIncompleteRowKeepsThePreviousRow) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);

    SetFaults(0, 1, 0);
    EXPECT_EQ(dbf.ReadRecord(2), -1);
    EXPECT_EQ(dbf.GetCurRecord(), 1);
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");
    SetFaults(0, 1, 0);
    EXPECT_EQ(dbf.GoRecord(2), 1);
    EXPECT_TRUE(dbf.IsEof());
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");
    EXPECT_TRUE(rec.Logs().empty());  // a short read is no error

    SetFaults(0, 0, 1);
    EXPECT_EQ(dbf.ReadRecord(2), -1);
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");
    EXPECT_NE(dbf.GetLastError(), 0);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadRecord] 读取文件第2行失败,返回错误代码：" +
                           std::to_string(dbf.GetLastError()),
                       2));
    mdtest::SetOsFaults(mdtest::OsFaults());
    EXPECT_EQ(dbf.ReadRecord(2), 0);
    EXPECT_EQ(Value(dbf, "NAME"), kGbkName);
}

TEST_F(DbfReaderTest, RowBufferAllocationFailures) {
    WriteRows(kRows);
    // A reader that was never opened allocates its first buffer when it reads.
    CProcessDBF fresh;
    SetFaults(0, 0, 0, 1);
    EXPECT_EQ(fresh.ReadRecord(1), -3);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadRecord]malloc() fail", 16));

    // A replacement with longer rows makes the buffer grow.
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    std::vector<DbfField> wide = kFields;
    wide.push_back({"EXTRA", 'C', 200, 0});
    WriteRows({{"000009", "WIDE", "9", "MORE"}}, wide);
    ASSERT_EQ(dbf.ReadHead(), 0);
    SetFaults(0, 0, 0, 1, true);
    EXPECT_EQ(dbf.ReadRecord(1), -4);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadRecord]realloc() fail", 16));
    EXPECT_EQ(dbf.GoRecord(1), -5);
    EXPECT_EQ(Value(dbf, "EXTRA"), "<-4>");  // not in the row held
    SetFaults(0, 0, 0);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "EXTRA"), "MORE");
}

// The three field reads' one result for a column the layout lacks and for a slot too small.
TEST_F(DbfReaderTest, FieldReadsOfAMissingColumnAndIntoASmallSlot) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(dbf.FieldIndex(nullptr), -1);
    EXPECT_EQ(dbf.FieldIndex("code"), -1);  // case-sensitive
    for (int index : {dbf.FieldIndex("NOSUCH"), -1, 3}) {
        SCOPED_TRACE(index);
        const char* value = nullptr;
        EXPECT_EQ(DbfFieldView(dbf, index, &value), 0u);
        EXPECT_STREQ(value, "");
        char out[8];
        memset(out, 'Z', sizeof(out));
        DbfFieldCopy(dbf, index, out, sizeof(out));
        EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));
        EXPECT_EQ(DbfFieldInt(dbf, index), 0);
    }
    // CODE is 6 wide: a slot of 6 holds 5 of its characters and the NUL.
    int code = dbf.FieldIndex("CODE");
    char out[7];
    memset(out, 'Z', sizeof(out));
    DbfFieldCopy(dbf, code, out, 6);
    EXPECT_EQ(std::string(out, 7), std::string("00000\0Z", 7));
    DbfFieldCopy(dbf, code, out, 7);
    EXPECT_STREQ(out, "000001");
    EXPECT_EQ(DbfFieldInt(dbf, code), 1);
    EXPECT_TRUE(rec.Logs().empty());
}

TEST_F(DbfReaderTest, RecordLengthsThatDoNotHoldTheFieldsAreRefused) {
    const std::string refused = "[CProcessDBF::Open] 字段总长度超出记录长度! 记录长度: ";
    // Rows one byte shorter than the fields need (the last field would stick out), and rows
    // of no bytes at all.
    for (DbfDamage damage : {DbfDamage::kRecordLengthTooShort, DbfDamage::kRecordLengthZero}) {
        rec.Clear();
        ASSERT_TRUE(mdtools::WriteDamagedDbf(path, kFields, kRows, damage));
        CProcessDBF dbf;
        EXPECT_EQ(dbf.Open(path.c_str()), -6);
        EXPECT_FALSE(dbf.IsActive());
        int length = damage == DbfDamage::kRecordLengthZero ? 0 : 27;
        EXPECT_TRUE(Logged(refused + std::to_string(length), 8));
        EXPECT_EQ(rec.Logs().size(), 1u);
    }

    // The header rewritten in place with a shorter record length: the re-read is refused and
    // the reader keeps the layout it knows.
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    FILE* out = fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    const unsigned char shorter[2] = {27, 0};
    ASSERT_EQ(fseek(out, 10, SEEK_SET), 0);
    ASSERT_EQ(fwrite(shorter, 1, 2, out), 2u);
    ASSERT_EQ(fclose(out), 0);
    rec.Clear();
    EXPECT_EQ(dbf.ReadHead(), -2);
    EXPECT_TRUE(Logged("[CProcessDBF::ReadHead] 记录长度容不下字段! 记录长度: 27", 8));
    EXPECT_EQ(dbf.GetHead()->recordLength, 28);
    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(Value(dbf, "PRICE"), "   22.125");
}

TEST_F(DbfReaderTest, NamesOfElevenBytesAndDeletedRows) {
    std::vector<DbfField> fields = kFields;
    fields[0].name = "CODE_ELEVEN";
    ASSERT_TRUE(mdtools::WriteDamagedDbf(path, fields, kRows, DbfDamage::kNameWithoutNul));
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_EQ(Value(dbf, "CODE_ELEVEN"), "000001");
    EXPECT_EQ(Value(dbf, "NAME"), "FIRST");

    // Deleted rows read like any other.
    WriteRows(kRows);
    mdtools::DbfFile file(path);
    ASSERT_TRUE(file.SetDeleted(2, true));
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(dbf.GetRecordBuffer()[0], '*');
    EXPECT_EQ(Value(dbf, "NAME"), kGbkName);
}

TEST_F(DbfReaderTest, ARenameOverThePathIsFollowedAtTheNextHeaderRead) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);

    WriteRows({{"NEW001", "REPLACED", "1"}});
    ASSERT_EQ(dbf.GoRecord(2), 0);  // still the open copy
    EXPECT_EQ(Value(dbf, "NAME"), kGbkName);
    ASSERT_EQ(dbf.ReadHead(), 0);
    EXPECT_TRUE(dbf.IsActive());
    EXPECT_EQ(dbf.GetHead()->recordCount, 1u);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "REPLACED");

    // A replacement that cannot be read whole is ignored until a good one comes.
    ASSERT_TRUE(mdtools::WriteDamagedDbf(path, kFields, kRows, DbfDamage::kDescriptorsCut));
    ASSERT_EQ(dbf.ReadHead(), 0);
    EXPECT_EQ(dbf.GetHead()->recordCount, 1u);
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "REPLACED");

    // The replacement's layout is taken with it.
    std::vector<DbfField> other = {{"NAME", 'C', 4, 0}, {"ADDED", 'C', 3, 0}};
    WriteRows({{"ABCD", "XYZ"}, {"EFGH", "UVW"}}, other);
    ASSERT_EQ(dbf.GoRecord(2), 0);  // past the known count: re-reads the header
    EXPECT_EQ(Value(dbf, "NAME"), "EFGH");
    EXPECT_EQ(Value(dbf, "ADDED"), "UVW");
    EXPECT_EQ(Value(dbf, "CODE"), "<-2>");
    EXPECT_TRUE(rec.Logs().empty());

    // A path where nothing is any more: the reader is closed, as over a missing file.
    ASSERT_TRUE(remove(path.c_str()) == 0);
    EXPECT_EQ(dbf.ReadHead(), -2);
    EXPECT_FALSE(dbf.IsActive());
    EXPECT_TRUE(Logged("[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 2", 8));
}

// The reader asks the open handle, not the path, whether it was replaced: each of several
// renames over the path is followed at the next header read, and the file it follows then
// is kept while nothing replaces it.
TEST_F(DbfReaderTest, EachOfSeveralRenamesIsFollowedByTheHandle) {
    WriteRows(kRows);
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    for (const char* name : {"SECOND", "THIRD", "FOURTH"}) {
        WriteRows({{"X", name, "1"}, {"Y", name, "2"}});
        ASSERT_EQ(dbf.ReadHead(), 0);
        uint32_t layout = dbf.LayoutVersion();
        ASSERT_EQ(dbf.ReadHead(), 0);
        EXPECT_EQ(dbf.LayoutVersion(), layout) << name;
        EXPECT_EQ(dbf.GetHead()->recordCount, 2u);
        ASSERT_EQ(dbf.GoRecord(2), 0);
        EXPECT_EQ(Value(dbf, "NAME"), name);
    }
    // Rewritten in place (the same file), it is read where it is.
    mdtools::DbfFile file(path);
    ASSERT_TRUE(file.SetDeleted(2, true));
    ASSERT_EQ(dbf.ReadHead(), 0);
    ASSERT_EQ(dbf.GoRecord(2), 0);
    EXPECT_EQ(dbf.GetRecordBuffer()[0], '*');
    EXPECT_TRUE(rec.Logs().empty());
}

// A reader follows a file that another thread rewrites in place, grows and shrinks. Every
// row is made from its row number and a sequence number, so a row read is checked against
// itself. Bytes rewritten or cut in place can always be seen half-done by a concurrent read
// (the format has no way to tell), so rows read while an edit ran are only checked to stay
// inside the reader's buffers; every row read while no edit ran must be one the writer wrote.
TEST_F(DbfReaderTest, FollowsAFileRewrittenInPlaceByAnotherThread) {
    const std::vector<DbfField> fields = {
        {"ROW", 'N', 6, 0}, {"SEQ", 'N', 10, 0}, {"TEXT", 'C', 24, 0}, {"MIX", 'N', 12, 0}};
    auto makeRow = [](int row, long seq) {
        return DbfRow{std::to_string(row), std::to_string(seq),
                      "R" + std::to_string(row) + "S" + std::to_string(seq) + "END",
                      std::to_string((seq * 7919 + row) % 1000000007L)};
    };
    const int kMaxRows = 40;
    std::vector<DbfRow> rows;
    long seq = 0;
    for (int r = 1; r <= 10; ++r) rows.push_back(makeRow(r, ++seq));
    WriteRows(rows, fields);

    // Odd while the writer edits the file.
    std::atomic<long> editing{0};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        mdtools::DbfFile file(path);
        int count = 10;
        unsigned state = 12345;
        for (int i = 0; i < 1500 && file.ok() && !stop; ++i) {
            state = state * 1103515245u + 12345u;
            unsigned pick = (state >> 16) % 10;
            editing.fetch_add(1);
            if (pick < 6) {
                int row = 1 + static_cast<int>((state >> 8) % static_cast<unsigned>(count));
                file.RewriteRow(row, makeRow(row, ++seq));
            } else if (pick < 8 && count < kMaxRows) {
                file.AppendRows({makeRow(count + 1, ++seq), makeRow(count + 2, ++seq)});
                count += 2;
            } else if (count > 2) {
                count -= 1 + static_cast<int>((state >> 4) % 3);
                if (count < 1) count = 1;
                file.Shrink(count);
            }
            editing.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        done = true;
    });
    struct Joiner {
        std::thread& thread;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop = true;
            thread.join();
        }
    } joiner{writer, stop};

    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    long checked = 0, rowsRead = 0;
    auto field = [&](const char* name) {
        std::string stored = StoredValue(dbf, name);
        EXPECT_TRUE(stored.empty() || stored[0] != '<') << name << " " << stored;
        EXPECT_LT(stored.size(), 64u);
        return stored;
    };
    while (!done && !HasFailure()) {
        ASSERT_EQ(dbf.ReadHead(), 0);
        int count = static_cast<int>(dbf.GetHead()->recordCount);
        ASSERT_LE(count, kMaxRows + 2);
        for (int n = 1; n <= count + 1; ++n) {
            long before = editing.load();
            int r = dbf.GoRecord(n);
            long after = editing.load();
            ASSERT_TRUE(r == 0 || r == 1) << r;
            if (r != 0) continue;
            ++rowsRead;
            std::string rowNo = field("ROW");
            std::string seqText = field("SEQ");
            std::string text = field("TEXT");
            std::string mix = field("MIX");
            if (before != after || (before & 1) != 0) continue;
            ++checked;
            ASSERT_EQ(seqText.find_first_not_of(" 0123456789"), std::string::npos) << seqText;
            DbfRow expected = makeRow(n, std::stol(seqText));
            ASSERT_EQ(rowNo, std::string(6 - expected[0].size(), ' ') + expected[0]);
            ASSERT_EQ(text, expected[2]);
            ASSERT_EQ(mix, std::string(12 - expected[3].size(), ' ') + expected[3]);
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_GE(rowsRead, checked);
    EXPECT_TRUE(rec.Logs().empty());
}

}  // namespace

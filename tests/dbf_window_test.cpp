// The DBF reader's read-ahead window: a reader that reads ahead must give every caller what a
// reader reading row by row gives, see rows rewritten since it last read the header, and
// leave a read that fails to the row's own read. Also the two accessors for callers that
// look fields up once: LayoutVersion and FieldBytesAt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class DbfWindowTest : public PluginTest {
  protected:
    // Rows whose every field says which row it is.
    static std::vector<DbfRow> NumberedRows(int count, const std::vector<DbfField>& fields) {
        std::vector<DbfRow> rows;
        for (int r = 1; r <= count; ++r) {
            DbfRow row;
            for (size_t f = 0; f < fields.size(); ++f)
                row.push_back("R" + std::to_string(r) + "F" + std::to_string(f));
            rows.push_back(row);
        }
        return rows;
    }

    static std::string Value(CProcessDBF& dbf, const char* name) { return StoredValue(dbf, name); }

    // What a caller sees of one GoRecord: the result, the position, end of file and the row.
    static std::string Step(CProcessDBF& dbf, int n) {
        int r = dbf.GoRecord(n);
        std::string seen = std::to_string(r) + "@" + std::to_string(dbf.GetCurRecord()) +
                           (dbf.IsEof() ? "E" : "-");
        const char* row = dbf.GetRecordBuffer();
        if (row != nullptr) seen.append(row, dbf.GetHead()->recordLength);
        return seen;
    }

    // A pass as the streams make it: the header, then rows 1 to one past the count.
    static std::vector<std::string> Pass(CProcessDBF& dbf) {
        std::vector<std::string> seen;
        seen.push_back(std::to_string(dbf.ReadHead()));
        int count = static_cast<int>(dbf.GetHead()->recordCount);
        for (int n = 1; n <= count + 1; ++n) seen.push_back(Step(dbf, n));
        return seen;
    }

    std::string path = dir.File("WINDOW.DBF");
};

// Files of every shape a window can meet: many windows, rows that do not divide a window,
// a count beyond the rows the file holds; fields that stick out of the row and rows of
// length 0 are refused at open by both readers.
TEST_F(DbfWindowTest, PassesGiveWhatRowByRowReadsGive) {
    const std::vector<DbfField> narrow = {{"CODE", 'C', 6, 0}, {"PRICE", 'N', 9, 3}};
    const std::vector<DbfField> odd = {{"A", 'C', 97, 0}, {"B", 'N', 12, 2}};
    const std::vector<DbfField> wide = {
        {"A", 'C', 255, 0}, {"B", 'C', 255, 0}, {"C", 'C', 255, 0}, {"D", 'C', 255, 0}};
    struct Case {
        const char* what;
        std::vector<DbfField> fields;
        int rows;
        int damage;  // a DbfDamage, or -1 for a good file
    };
    const Case cases[] = {
        {"one window", narrow, 40, -1},
        {"many windows", odd, 6000, -1},
        {"rows wider than a window holds many of", wide, 700, -1},
        {"count beyond the file", odd, 3000, static_cast<int>(DbfDamage::kCountBeyondFile)},
        {"fields outside the row", narrow, 50, static_cast<int>(DbfDamage::kRecordLengthTooShort)},
        {"rows of length 0", narrow, 50, static_cast<int>(DbfDamage::kRecordLengthZero)},
        {"two rows", narrow, 2, -1},
        {"no rows", narrow, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DbfRow> rows = NumberedRows(c.rows, c.fields);
        if (c.damage < 0)
            ASSERT_TRUE(mdtools::WriteDbf(path, c.fields, rows));
        else
            ASSERT_TRUE(
                mdtools::WriteDamagedDbf(path, c.fields, rows, static_cast<DbfDamage>(c.damage)));
        CProcessDBF plain, ahead;
        ahead.SetReadAhead(true);
        // A record length that does not hold the fields is refused by both alike.
        int opened = plain.Open(path.c_str());
        ASSERT_EQ(ahead.Open(path.c_str()), opened);
        bool refused = c.damage == static_cast<int>(DbfDamage::kRecordLengthTooShort) ||
                       c.damage == static_cast<int>(DbfDamage::kRecordLengthZero);
        ASSERT_EQ(opened, refused ? -6 : 0);
        if (refused) {
            rec.Clear();  // the refusals' messages
            continue;
        }
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(Pass(plain), Pass(ahead));
        // Field values by name and by index agree too, on the row the pass ended on.
        for (const DbfField& f : c.fields)
            EXPECT_EQ(Value(plain, f.name.c_str()), Value(ahead, f.name.c_str()));
        EXPECT_TRUE(rec.Logs().empty());
    }
}

TEST_F(DbfWindowTest, APassSeesRowsRewrittenSinceTheHeaderWasRead) {
    const std::vector<DbfField> fields = {{"CODE", 'C', 6, 0}, {"NAME", 'C', 90, 0}};
    std::vector<DbfRow> rows = NumberedRows(5000, fields);
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, rows));
    CProcessDBF dbf;
    dbf.SetReadAhead(true);
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    std::vector<std::string> first = Pass(dbf);

    // Rows at the start, inside and at the edges of windows, and at the end; then more rows.
    mdtools::DbfFile file(path);
    // A pass's windows start at row 3 and hold as many rows of 97 bytes as fit.
    const int perWindow = CProcessDBF::kWindowBytes / 97;
    const int rewritten[] = {1, 2, 3, 4, 2 + perWindow, 3 + perWindow, 5000};
    for (int row : rewritten) ASSERT_TRUE(file.SetValue(row, "NAME", "NEW" + std::to_string(row)));
    ASSERT_TRUE(file.AppendRows({{"APPEND", "GROWN"}}));
    // The last rows of the pass came from one window; after a header read they are read anew.
    ASSERT_EQ(dbf.ReadHead(), 0);
    ASSERT_EQ(dbf.GoRecord(5000), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "NEW5000");
    // A row asked for alone is read as it is now.
    ASSERT_EQ(dbf.GoRecord(1), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "NEW1");

    ASSERT_EQ(dbf.ReadHead(), 0);
    ASSERT_EQ(dbf.GetHead()->recordCount, 5001u);
    for (int n = 1; n <= 5001; ++n) {
        ASSERT_EQ(dbf.GoRecord(n), 0) << n;
        bool isNew = false;
        for (int row : rewritten) isNew = isNew || row == n;
        std::string expected = n == 5001 ? "GROWN"
                               : isNew   ? "NEW" + std::to_string(n)
                                         : rows[n - 1][1];
        ASSERT_EQ(Value(dbf, "NAME"), expected) << n;
    }

    // Shrunk under the reader: the pass ends at the new count.
    ASSERT_TRUE(file.Shrink(1000));
    std::vector<std::string> shrunk = Pass(dbf);
    ASSERT_EQ(shrunk.size(), 1002u);
    EXPECT_EQ(shrunk.back().substr(0, 8), "1@1000E ");
    EXPECT_NE(first.size(), shrunk.size());
}

TEST_F(DbfWindowTest, AWindowReadThatFailsLeavesTheRowToItsOwnRead) {
    const std::vector<DbfField> fields = {{"CODE", 'C', 6, 0}, {"NAME", 'C', 20, 0}};
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, NumberedRows(100, fields)));
    CProcessDBF dbf;
    dbf.SetReadAhead(true);
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    auto startPass = [&] {
        ASSERT_EQ(dbf.ReadHead(), 0);
        ASSERT_EQ(dbf.GoRecord(1), 0);
        ASSERT_EQ(dbf.GoRecord(2), 0);
    };
    auto arm = [](int shortNth, int errorNth, bool always) {
        mdtest::OsFaults faults;
        faults.shortReadNth = shortNth;
        faults.readErrorNth = errorNth;
        faults.always = always;
        mdtest::SetOsFaults(faults);
    };

    // The window's read fails once: the row's own read brings it, and later rows come whole.
    startPass();
    arm(0, 1, false);
    ASSERT_EQ(dbf.GoRecord(3), 0);
    EXPECT_EQ(Value(dbf, "NAME"), "R3F1");
    for (int n = 4; n <= 100; ++n) ASSERT_EQ(dbf.GoRecord(n), 0) << n;
    EXPECT_EQ(Value(dbf, "NAME"), "R100F1");
    EXPECT_TRUE(rec.Logs().empty());

    // Every read fails: the row's own read reports it as it always has.
    startPass();
    arm(0, 1, true);
    EXPECT_EQ(dbf.GoRecord(3), 1);
    EXPECT_TRUE(dbf.IsEof());
    EXPECT_EQ(dbf.GetCurRecord(), 2);
    EXPECT_EQ(Value(dbf, "NAME"), "R2F1");
    EXPECT_EQ(rec.CountLogs("[CProcessDBF::ReadRecord] 读取文件第3行失败,返回错误代码：", 2), 1);
    mdtest::SetOsFaults(mdtest::OsFaults());

    // A window cut short holds the whole rows it got; the others are read when asked for.
    startPass();
    arm(1, 0, false);
    for (int n = 3; n <= 100; ++n) {
        ASSERT_EQ(dbf.GoRecord(n), 0) << n;
        ASSERT_EQ(Value(dbf, "CODE"), "R" + std::to_string(n) + "F0") << n;
    }
    mdtest::SetOsFaults(mdtest::OsFaults());
}

TEST_F(DbfWindowTest, LayoutVersionAndFieldBytes) {
    const std::vector<DbfField> fields = {{"CODE", 'C', 6, 0}, {"PRICE", 'N', 9, 3}};
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, {{"AB", "1.5"}, {"CD", "2"}}));
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    uint32_t opened = dbf.LayoutVersion();
    const char* bytes = nullptr;
    ASSERT_EQ(dbf.FieldBytesAt(0, &bytes), 6);
    EXPECT_EQ(std::string(bytes, 6), "AB    ");  // before the cut of trailing blanks
    ASSERT_EQ(dbf.FieldBytesAt(1, &bytes), 9);
    EXPECT_EQ(std::string(bytes, 9), "      1.5");
    EXPECT_EQ(dbf.FieldBytesAt(-1, &bytes), -3);
    EXPECT_EQ(dbf.FieldBytesAt(2, &bytes), -3);

    ASSERT_EQ(dbf.ReadHead(), 0);
    EXPECT_EQ(dbf.LayoutVersion(), opened);
    // Opened again onto another layout: the indexes taken before are stale.
    dbf.Close();
    ASSERT_TRUE(
        mdtools::WriteDbf(path, {{"PRICE", 'N', 9, 3}, {"CODE", 'C', 6, 0}}, {{"3", "EF"}}));
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    EXPECT_NE(dbf.LayoutVersion(), opened);
    EXPECT_EQ(dbf.FieldIndex("CODE"), 1);

    // A row too short for its fields is refused at open: no field of it is read.
    dbf.Close();
    ASSERT_TRUE(
        mdtools::WriteDamagedDbf(path, fields, {{"AB", "1.5"}}, DbfDamage::kRecordLengthTooShort));
    ASSERT_EQ(dbf.Open(path.c_str()), -6);
    EXPECT_EQ(dbf.FieldBytesAt(1, &bytes), -3);
    dbf.Close();
    EXPECT_EQ(dbf.FieldBytesAt(0, &bytes), -3);
}

// A rename over the path, which the reader follows at its next header read, brings the new
// file's layout and a new layout version; the same file read again keeps its version.
TEST_F(DbfWindowTest, ARenameOntoAnotherLayoutChangesTheLayoutVersion) {
    ASSERT_TRUE(
        mdtools::WriteDbf(path, {{"CODE", 'C', 6, 0}, {"PRICE", 'N', 9, 3}}, {{"AB", "1"}}));
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    uint32_t opened = dbf.LayoutVersion();
    ASSERT_TRUE(
        mdtools::WriteDbf(path, {{"PRICE", 'N', 9, 3}, {"CODE", 'C', 6, 0}}, {{"3", "EF"}}));
    ASSERT_EQ(dbf.ReadHead(), 0);
    EXPECT_NE(dbf.LayoutVersion(), opened);
    EXPECT_EQ(dbf.FieldIndex("CODE"), 1);
    uint32_t replaced = dbf.LayoutVersion();
    ASSERT_EQ(dbf.ReadHead(), 0);
    EXPECT_EQ(dbf.LayoutVersion(), replaced);
}

// Names are looked up in a hash table: every one of 254 fields is found, of equal names the
// first wins, and a name is matched whole and exactly.
TEST_F(DbfWindowTest, FieldNamesAreFoundExactlyAmongMany) {
    std::vector<DbfField> fields;
    DbfRow row;
    for (int i = 0; i < CProcessDBF::kMaxFields - 2; ++i) {
        fields.push_back({"F" + std::to_string(i), 'C', 3, 0});
        row.push_back(std::to_string(i));
    }
    fields.push_back({"F7", 'C', 3, 0});  // a second F7
    row.push_back("dup");
    fields.push_back({"TENCHARSXX", 'C', 3, 0});
    row.push_back("xyz");
    ASSERT_TRUE(mdtools::WriteDbf(path, fields, {row}));
    CProcessDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str()), 0);
    ASSERT_EQ(dbf.GetFieldCount(), CProcessDBF::kMaxFields);
    for (int i = 0; i < CProcessDBF::kMaxFields - 2; ++i) {
        std::string name = "F" + std::to_string(i);
        ASSERT_EQ(dbf.FieldIndex(name.c_str()), i) << name;
        ASSERT_EQ(Value(dbf, name.c_str()), std::to_string(i)) << name;
    }
    EXPECT_EQ(Value(dbf, "F7"), "7");
    EXPECT_EQ(dbf.FieldIndex("TENCHARSXX"), CProcessDBF::kMaxFields - 1);
    EXPECT_EQ(Value(dbf, "TENCHARSXX"), "xyz");
    for (const char* other : {"f7", "F", "F7 ", "TENCHARSXXY", "TENCHARSX", ""}) {
        EXPECT_EQ(dbf.FieldIndex(other), -1) << other;
        EXPECT_EQ(Value(dbf, other), "<-2>") << other;
    }
    dbf.Close();
    EXPECT_EQ(dbf.FieldIndex("F1"), -1);
}

}  // namespace

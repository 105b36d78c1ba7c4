// mdhost check: what a real-time DBF file holds, read with the plug-in's own reader, beside
// what its preparation gave.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "src/dbf/dbf_fields.h"
#include "src/dbf/dbf_source.h"
#include "src/dbf/process_dbf.h"
#include "src/os/os.h"

namespace mdhost {
namespace {

using json = nlohmann::ordered_json;

// A column a stream or query reads: the narrowest width that holds what the plug-in needs
// of it, and how many characters it keeps (0: no limit worth a word).
struct CheckedColumn {
    const char* name;
    int minWidth;
    int kept;
    const char* use;
    const char* lostWhenMissing = nullptr;  // beyond "read as empty", for the key columns
    const char* lostWhenNarrow = nullptr;   // what a column too narrow loses, for the same
};

// Ties a source key to its columns. dateColumn has two uses: in row 1 it carries the file's date,
// and from row 2 on it carries the trading class that RowFindings tests.
struct DbfSourceColumns {
    const char* key;
    const char* dateColumn;
    std::vector<CheckedColumn> columns;
};

// The values of a column stand in the order name, minWidth, kept, use, lostWhenMissing,
// lostWhenNarrow. Where minWidth equals kept, as for HQZQDM with 5 and 5, each other width is
// reported: 4 as narrow, 6 as cut. A kept of 0 turns the upper test off.
const DbfSourceColumns kDbfColumns[] = {
    {"SJSHKHQ",
     "HQJYLB",
     {{"HQZQDM", 5, 5, "the security code",
       "quotes go out without a code, and query 389 answers 620900 for every code",
       "quotes go out under cut codes, and query 389 answers 620900 for the whole codes"},
      {"HQJYLB", 8, 0, "row 1's date and each row's trading class"},
      {"HQZRSP", 1, 31, "the previous close"},
      {"HQAPCJ", 1, 31, "the last price"},
      {"HQCJJE", 1, 31, "the turnover"},
      {"HQCJSL", 1, 31, "the volume"},
      {"HQZGCJ", 1, 31, "the high"},
      {"HQZDCJ", 1, 31, "the low"},
      {"HQJYKZ", 1, 8, "the trading control"},
      {"HQZTJG", 1, 31, "the upper price limit"},
      {"HQDTJG", 1, 31, "the lower price limit"},
      {"HQCPNO", 1, 0, "the record number"},
      {"HQZJCJ", 1, 0, "row 1's upstream UDP switch"},
      {"HQBJW1", 1, 0, "query 389's bid"},
      {"HQSJW1", 1, 0, "query 389's ask"},
      {"HQBSL1", 1, 0, "query 389's bid quantity"},
      {"HQSSL1", 1, 0, "query 389's ask quantity"}}},
    {"SJSSCXX",
     "SCJYLB",
     {{"SCJYLB", 8, 63, "row 1's date and each row's trading class"},
      {"SCSCDM", 4, 4, "the market code (XHKG) and row 1's upstream UDP switch",
       "no row is the Hong Kong row: no quota message is published",
       "no row is the Hong Kong row: no quota message is published"},
      {"SCJYHH", 1, 4, "the session"},
      {"SCZJYHH", 1, 4, "the market status"},
      {"SCCSED", 1, 31, "the initial quota"},
      {"SCSYED", 1, 31, "the remaining quota"},
      {"SCEDZT", 1, 1, "the quota status"}}},
    {"SJSZQXX",
     "ZQJYLB",
     {{"ZQZQDM", 5, 5, "the security code", "security statuses go out without a code",
       "security statuses go out under cut codes"},
      {"ZQJYLB", 8, 0, "row 1's date and each row's trading class"},
      {"ZQYWKZ", 4, 0, "the business-control string (its first four characters)"}}},
};

// A version outside this list only adds a warning in CheckHeader; the checks that follow still
// run.
bool IsDbaseVersion(uint8_t version) {
    switch (version) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x30:
        case 0x31:
        case 0x83:
        case 0x8B:
        case 0xF5:
            return true;
        default:
            return false;
    }
}

// The header and descriptors as stored, read through the plug-in's OS layer: what the
// reader refuses at open is explained from them.
struct RawDbf {
    // While this is false, head holds no usable values and fields is empty. When it is true,
    // fields may still be empty: the descriptor count was out of range, or descriptorsCut is set.
    bool headerRead = false;
    DbfHead head = {};
    std::vector<DbfFieldDesc> fields;
    bool descriptorsCut = false;
};

RawDbf ReadRawDbf(const std::string& path) {
    RawDbf raw;
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
    if (!file.IsValid()) return raw;
    // A short read counts as no header, so a partly filled head is never interpreted.
    raw.headerRead = mdos::ReadAt(file, 0, &raw.head, sizeof(raw.head), &error) ==
                     static_cast<long>(sizeof(raw.head));
    // The header is 32 bytes, then 32 for each field, then an end byte that the integer division
    // drops: three fields make 32 + 96 + 1 = 129, and (129 - 32) / 32 = 3. The test for 32 keeps a
    // smaller length from giving a negative count.
    int count =
        raw.headerRead && raw.head.headerLength >= 32 ? (raw.head.headerLength - 32) / 32 : 0;
    // The limit is tested before the resize, so a damaged header length cannot ask for more
    // descriptors than the reader takes.
    if (count >= 1 && count <= CProcessDBF::kMaxFields) {
        raw.fields.resize(count);
        size_t want = count * sizeof(DbfFieldDesc);
        raw.descriptorsCut =
            mdos::ReadAt(file, 32, raw.fields.data(), want, &error) != static_cast<long>(want);
        // Descriptors read in part are dropped, so that no sum is made from zeroed or half-filled
        // entries.
        if (raw.descriptorsCut) raw.fields.clear();
    }
    mdos::CloseFile(&file);
    return raw;
}

void CheckHeader(const RawDbf& raw, uint64_t size, SourceReport* report) {
    json& d = report->details;
    // The checks run from the outside in, and each one that returns does so because the later ones
    // would calculate with values it has just found unusable: first the header, then the
    // descriptor count, the descriptors, the record length and last the rows.
    if (!raw.headerRead) {
        report->Warn("the file holds " + std::to_string(size) +
                     " bytes, fewer than the 32 of a dBASE header");
        return;
    }
    // The packed image's values, copied out: a reference to one of them may be misaligned.
    const struct {
        unsigned version, headerLength, recordLength;
        // Held in 64 bits so that the size calculated below does not wrap: 4,000,000 rows of 1,200
        // bytes are 4.8 billion bytes, more than 32 bits hold.
        uint64_t recordCount;
    } head = {raw.head.version, raw.head.headerLength, raw.head.recordLength, raw.head.recordCount};
    d["version"] = head.version;
    d["header_length"] = head.headerLength;
    d["record_length"] = head.recordLength;
    d["record_count"] = head.recordCount;
    if (!IsDbaseVersion(head.version)) {
        char text[128];
        snprintf(text, sizeof(text),
                 "version byte 0x%02X is no dBASE version (the reader does not test it)",
                 head.version);
        report->Warn(text);
    }
    int descriptors = head.headerLength >= 32 ? (head.headerLength - 32) / 32 : 0;
    d["field_count"] = descriptors;
    if (descriptors < 1 || descriptors > CProcessDBF::kMaxFields) {
        report->Warn("header length " + std::to_string(head.headerLength) + " gives " +
                     std::to_string(descriptors) + " field descriptors, not 1 to 254");
        return;
    }
    if (raw.descriptorsCut) {
        report->Warn("the file ends inside its " + std::to_string(descriptors) +
                     " field descriptors");
        return;
    }
    // Starts at 1 for the deletion flag that precedes the fields in each record: fields of 5, 8
    // and 10 bytes need 24. A record longer than the sum is accepted; only a shorter one is
    // reported.
    uint64_t needed = 1;
    for (const DbfFieldDesc& field : raw.fields) needed += field.length;
    d["fields_length"] = needed;
    if (head.recordLength < needed) {
        report->Warn("record length " + std::to_string(head.recordLength) +
                     " does not hold the fields, which need " + std::to_string(needed) +
                     " bytes with the deletion flag");
        return;
    }
    // Keeps the next line from dividing by zero, and from wrapping the unsigned difference when
    // the file is shorter than its header. In either case "rows_in_file" stays out of the details.
    if (head.recordLength == 0 || size < head.headerLength) return;
    // A last row that is only partly there is not counted. With a header of 129 bytes, records of
    // 24 and a file of 370, 241 / 24 gives 10 whole rows, the remaining byte being the end marker.
    uint64_t whole = (size - head.headerLength) / head.recordLength;
    d["rows_in_file"] = whole;
    if (whole < head.recordCount)
        report->Warn("the header counts " + std::to_string(head.recordCount) +
                     " rows, the file holds " + std::to_string(whole) +
                     ": the rows beyond are read as the end of the file");
    // The end marker may follow the counted rows; more than that is rows not yet counted.
    uint64_t expected = head.headerLength + head.recordCount * head.recordLength;
    // Following the same numbers, ten counted rows end at 129 + 240 = 369. A file of 369 or 370
    // bytes passes; from 371 on the surplus is reported.
    if (size > expected + 1)
        report->Warn("the file holds " + std::to_string(size - expected) +
                     " bytes after the counted rows: rows beyond the header's count are not "
                     "read until the count grows");
}

// Judges the layout alone, so it needs the reader open but no current row. A missing column is
// reported and passed over, since it has no width to compare.
void CheckColumns(CProcessDBF& reader, const DbfSourceColumns& table, SourceReport* report) {
    json missing = json::array(), narrow = json::array(), cut = json::array();
    for (const CheckedColumn& column : table.columns) {
        const DbfFieldDesc* field = reader.GetFieldDesc(reader.FieldIndex(column.name));
        if (field == nullptr) {
            missing.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use +
                         ") is missing: the plug-in reads it as empty" +
                         (column.lostWhenMissing != nullptr
                              ? std::string(": ") + column.lostWhenMissing
                              : std::string()));
            continue;
        }
        if (field->length < column.minWidth) {
            narrow.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use + ") is " +
                         std::to_string(field->length) + " wide, narrower than the " +
                         std::to_string(column.minWidth) + " characters it must hold" +
                         (column.lostWhenNarrow != nullptr
                              ? std::string(": ") + column.lostWhenNarrow
                              : std::string()));
        } else if (column.kept > 0 && field->length > column.kept) {
            cut.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use + ") is " +
                         std::to_string(field->length) + " wide; the plug-in keeps " +
                         std::to_string(column.kept) + " characters of it");
        }
    }
    // The three lists are written even when empty, so whoever reads the JSON finds the same keys
    // for each file that the reader opened.
    report->details["columns"] = {
        {"checked", table.columns.size()}, {"missing", missing}, {"narrow", narrow}, {"cut", cut}};
}

const DbfSourceColumns* ColumnsOf(const std::string& key) {
    for (const DbfSourceColumns& table : kDbfColumns)
        if (key == table.key) return &table;
    return nullptr;
}

// What the data rows hold that the plug-in publishes wrong or not at all: numbers cut to
// their column, codes that repeat, the market row out of its place.
class RowFindings {
  public:
    // Field indexes are looked up once here, so they hold only for the reader given and the file
    // it has open. Afterwards Read takes the data rows in ascending order, and Report turns what
    // was collected into findings.
    RowFindings(CProcessDBF& reader, const DbfSourceColumns& table) : m_key(table.key) {
        for (const CheckedColumn& column : table.columns) {
            int index = reader.FieldIndex(column.name);
            const DbfFieldDesc* field = reader.GetFieldDesc(index);
            if (field == nullptr) continue;
            // Only columns that declare decimals can show a lost decimal point; in a whole-number
            // column, a value that fills the width without a point is normal.
            if ((field->type == 'N' || field->type == 'F') && field->decimals > 0)
                m_numbers.push_back({column.name, index, field->length, field->decimals, ""});
        }
        // SJSSCXX has no security code: its code index becomes -1, and Read looks for the Hong
        // Kong row instead of repeated codes.
        const char* code = m_key == "SJSHKHQ" ? "HQZQDM" : m_key == "SJSZQXX" ? "ZQZQDM" : "";
        m_codeIndex = *code != '\0' ? reader.FieldIndex(code) : -1;
        m_codeColumn = code;
        const DbfFieldDesc* field = reader.GetFieldDesc(m_codeIndex);
        m_codeWidth = field != nullptr ? field->length : 0;
        m_classIndex = reader.FieldIndex(table.dateColumn);
    }

    void Read(CProcessDBF& reader, int row) {
        for (NumberColumn& number : m_numbers) {
            // The first cut value of a column is enough for the report, so the column is not
            // looked at again in later rows.
            if (!number.cutRow.empty()) continue;
            const char* value = nullptr;
            std::string text(value, DbfFieldView(reader, number.index, &value));
            // Both signs are needed. In a column 9 wide with 3 decimals, "12345.678" fills the
            // width but has its point and passes, while "123456789" fills it without one and is
            // noted.
            if (static_cast<int>(text.size()) >= number.width &&
                text.find('.') == std::string::npos)
                number.cutRow = std::to_string(row) + "\x1f" + text;
        }
        // The three values are tested by their beginnings, so padding after them does no harm. The
        // first row that matches is kept, since Report compares its number with 2, the row the
        // stream path reads.
        if (m_key == "SJSSCXX") {
            bool hongKong = Begins(Field(reader, "SCJYLB"), "S") &&
                            Begins(Field(reader, "SCSCDM"), "XHKG") &&
                            Begins(Field(reader, "SCJYHH"), "1");
            if (hongKong && m_hongKongRow == 0) m_hongKongRow = row;
            return;
        }
        // Codes are compared only among rows whose trading class begins with "S"; a code that
        // appears again in a row of another class is no repeat.
        if (m_codeIndex < 0 || !Begins(Field(reader, m_classIndex), "S")) return;
        std::string code = Field(reader, m_codeIndex);
        // emplace leaves an existing entry alone, so the map keeps the first row of each code.
        // With one code in rows 3, 9 and 12, row 9 records the pair 3 and 9, and row 12 changes
        // nothing. A first of 0 can mean "none" because data rows start at 2.
        auto seen = m_codes.emplace(code, row);
        if (!seen.second && m_repeat.first == 0) m_repeat = {seen.first->second, row, code};
    }

    // Uses only what Read stored, so it may be called after the reader is closed. Numbers come
    // first, then either the Hong Kong row or the repeated code, depending on the source.
    void Report(SourceReport* report) const {
        for (const NumberColumn& number : m_numbers) {
            if (number.cutRow.empty()) continue;
            // The first separator is the right one even if the value holds the same byte, because
            // the row number before it is digits only.
            size_t split = number.cutRow.find('\x1f');
            std::string row = number.cutRow.substr(0, split);
            std::string text = number.cutRow.substr(split + 1);
            report->Warn("column " + number.name + " is " + std::to_string(number.width) +
                         " wide with " + std::to_string(number.decimals) + " decimals, and row " +
                         row + " holds \"" + text + "\": all of its width, no decimal point, " +
                         "so the number was cut to the column; the plug-in publishes " + text +
                         " (make the column wide enough for the values)");
        }
        if (m_key == "SJSSCXX") {
            // A JSON null stands for "not found", so that 0 is not taken for a row number.
            report->details["hong_kong_row"] = m_hongKongRow == 0 ? json() : json(m_hongKongRow);
            if (m_hongKongRow == 0)
                report->Warn(
                    "no row is the Hong Kong row (SCJYLB \"S\", SCSCDM \"XHKG\", "
                    "SCJYHH \"1\"): no quota message is published on either path");
            else if (m_hongKongRow != 2)
                report->Warn("the Hong Kong row is row " + std::to_string(m_hongKongRow) +
                             ", not row 2: the stream path reads row 2 only, logs that it is "
                             "filtered (\"该条行情记录不符合要求，将被过滤\") on every pass and "
                             "publishes no quota message (112214); only the UDP path finds it");
            return;
        }
        if (m_repeat.first == 0) return;
        report->details["repeated_code"] = m_repeat.code;
        std::string lost = m_key == "SJSHKHQ"
                               ? "query 389 and the products' last price come from row " +
                                     std::to_string(m_repeat.first) +
                                     " only, and both rows' quotes go out under one code"
                               : std::string("both rows' statuses go out under one code");
        // The code's width tells two causes apart: below 5 characters, different codes may have
        // become equal by being cut; from 5 on, the file itself repeats the code.
        report->Warn("rows " + std::to_string(m_repeat.first) + " and " +
                     std::to_string(m_repeat.second) + " hold the same code \"" + m_repeat.code +
                     "\" in " + m_codeColumn + " (" + std::to_string(m_codeWidth) + " wide)" +
                     (m_codeWidth < 5 ? ": the column is too narrow, codes are cut to the same "
                                        "text; "
                                      : ": ") +
                     lost);
    }

  private:
    struct NumberColumn {
        std::string name;
        int index;
        int width;
        int decimals;
        std::string cutRow;  // "row\x1fvalue" of the first cut value
    };
    struct Repeat {
        int first = 0;
        int second = 0;
        std::string code;
    };

    static std::string Trim(const char* value) {
        std::string text = value;
        size_t begin = text.find_first_not_of(' ');
        if (begin == std::string::npos) return "";
        return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
    }
    // A text shorter than the lead does not match, so an empty field is neither class "S" nor
    // market "XHKG".
    static bool Begins(const std::string& text, const char* lead) {
        return text.compare(0, strlen(lead), lead) == 0;
    }
    // Returns a copy, which m_codes and m_repeat can keep after the reader has moved to another
    // row.
    static std::string Field(CProcessDBF& reader, int index) {
        const char* value = nullptr;
        size_t length = DbfFieldView(reader, index, &value);
        return std::string(value, length);
    }
    static std::string Field(CProcessDBF& reader, const char* name) {
        return Field(reader, reader.FieldIndex(name));
    }

    std::string m_key;
    std::vector<NumberColumn> m_numbers;
    int m_codeIndex = -1;
    std::string m_codeColumn;
    int m_codeWidth = 0;
    int m_classIndex = -1;
    int m_hongKongRow = 0;
    // Holds each distinct code with the first row it was seen in, for the length of one file.
    std::map<std::string, int> m_codes;
    Repeat m_repeat;
};

}  // namespace

void DiagnoseDbf(const std::string& date, SourceReport* report) {
    // The report's key must be one of the three in kDbfColumns, since the table found here is used
    // below without a null test.
    const DbfSourceColumns* table = ColumnsOf(report->key);
    json& d = report->details;
    // Passing an error code makes the file system calls report failure through their result
    // instead of throwing, so a path that cannot be examined still gets its row.
    std::error_code error;
    bool exists = std::filesystem::exists(report->path, error);
    bool regular = std::filesystem::is_regular_file(report->path, error);
    d["exists"] = exists;
    d["regular_file"] = regular;
    // Only the gist and the details are set here. No warning is added, so a missing file's verdict
    // has to come from elsewhere than this function.
    if (!exists) {
        report->gist = "no file";
        return;
    }
    // The tests go from existence to kind to access, and each one ends the function. The size is
    // therefore asked only of a regular file, and the header is read only after a trial open
    // succeeded.
    if (!regular) {
        report->Warn("the path names no regular file");
        report->gist = "not a regular file";
        return;
    }
    uint64_t size = std::filesystem::file_size(report->path, error);
    d["size"] = size;
    std::string refused = OpenFailure(report->path);
    if (!refused.empty()) {
        report->Warn("the file cannot be opened for reading: " + refused);
        report->gist = "cannot be opened: " + refused;
        return;
    }
    // Runs before the reader opens the file, so that when the reader refuses it, the findings
    // already in the report explain the bare result code.
    CheckHeader(ReadRawDbf(report->path), size, report);

    CProcessDBF reader;
    int opened = reader.Open(report->path.c_str());
    d["open_result"] = opened;
    if (opened != 0) {
        report->gist = std::to_string(size) + " bytes; the plug-in's reader refuses it (" +
                       std::to_string(opened) + ")";
        return;
    }
    CheckColumns(reader, *table, report);
    // Used below only when the result is not kNoRowOne: without a row 1 the details get a JSON
    // null and the gist a "-", and the buffer is not read.
    char rowOne[256];
    RowOneDate dated =
        CheckRowOneDate(reader, table->dateColumn, date.c_str(), rowOne, sizeof(rowOne), true);
    d["row_one_date"] = dated == RowOneDate::kNoRowOne ? json() : json(std::string(rowOne));
    if (dated == RowOneDate::kNoRowOne)
        report->Warn("the file has no row 1 to carry the date");
    else if (dated == RowOneDate::kOtherDay)
        report->Warn(std::string("row 1's ") + table->dateColumn + " holds \"" + rowOne +
                     "\", not the date " + date);

    long long count = DbfRecordCount(reader);
    const int columns = reader.GetFieldCount();
    RowFindings found(reader, *table);
    int rows = 0, deleted = 0;
    reader.SetReadAhead(true);
    // Records are numbered from 1. The loop also ends at the first record the reader cannot fetch,
    // so "rows_read" can be lower than the count shown in the gist.
    for (long long n = 1; n <= count && reader.GoRecord(static_cast<int>(n)) == 0; ++n) {
        ++rows;
        const char* row = reader.GetRecordBuffer();
        // The first byte of a dBASE record is its deletion flag, '*' for a deleted row. Row 1 is
        // counted too, and deleted rows still go to RowFindings, as the plug-in publishes them
        // like the rest.
        if (row != nullptr && row[0] == '*') ++deleted;
        // Row 1 carries the date and switches instead of market data, so its values would only
        // give false findings.
        if (n >= 2) found.Read(reader, static_cast<int>(n));
    }
    reader.Close();
    d["rows_read"] = rows;
    d["deleted_rows"] = deleted;
    // True for a count of exactly 1. An empty file already has the warning about a missing row 1,
    // and a second one would say nothing new.
    if (count >= 1 && count < 2) report->Warn("row 1 only: no data rows to publish");
    if (deleted > 0)
        report->Warn(std::to_string(deleted) +
                     " rows are flagged deleted; the plug-in reads them like any other row");
    found.Report(report);
    report->gist = std::to_string(columns) + " columns, " + std::to_string(count) + " rows (" +
                   std::to_string(deleted) + " deleted), row 1 dated " +
                   (dated == RowOneDate::kNoRowOne ? "-" : rowOne);
}

}  // namespace mdhost

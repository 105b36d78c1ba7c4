// A dBASE III writer for tests, tools and benchmarks: creates files, edits them in place the
// way the exchange does, and writes damaged files on purpose.
#ifndef MDLINK_TOOLS_COMMON_DBF_WRITER_H
#define MDLINK_TOOLS_COMMON_DBF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace mdtools {

struct DbfField {
    std::string name;  // at most 10 characters
    char type;         // 'C' text (left-aligned, blank-padded) or 'N' number (right-aligned)
    int length;        // 1..255
    int decimals;
};

// Values in field order; each is padded to its field's width, a longer one is cut. Missing
// trailing values are blanks.
using DbfRow = std::vector<std::string>;

// Writes a complete file (header, descriptors, terminator 0x0D, rows, end marker 0x1A).
// The file is written under a temporary name and renamed over `path`.
bool WriteDbf(const std::string& path, const std::vector<DbfField>& fields,
              const std::vector<DbfRow>& rows, std::string* error = nullptr);

// The bytes WriteDbf would write, for a reader that takes them from memory; empty for a
// layout WriteDbf refuses.
std::string DbfBytes(const std::vector<DbfField>& fields, const std::vector<DbfRow>& rows,
                     std::string* error = nullptr);

// Edits an existing file in place, as the exchange's writer does: only the bytes of the
// edited rows (and the record count for appends and shrinks) are written.
class DbfFile {
  public:
    explicit DbfFile(const std::string& path);
    bool ok() const { return m_ok; }
    int RecordCount() const;
    int HeaderLength() const { return m_headerLength; }
    int RecordLength() const { return m_recordLength; }
    const std::vector<DbfField>& Fields() const { return m_fields; }
    // Rewrites one value of row `row` (1-based).
    bool SetValue(int row, const std::string& field, const std::string& value);
    // Rewrites a whole row (values in field order; the deletion flag stays).
    bool RewriteRow(int row, const DbfRow& values);
    // Marks a row deleted ("*") or not (" ").
    bool SetDeleted(int row, bool deleted);
    // Appends rows after the counted ones (the end marker after them), then updates the
    // record count.
    bool AppendRows(const std::vector<DbfRow>& rows);
    // Truncates the file to `rowCount` rows (the end marker after them) and updates the
    // record count, the count first.
    bool Shrink(int rowCount);
    // Writes only the record count (rows beyond it stay in the file).
    bool SetRecordCount(uint32_t count);

  private:
    std::string m_path;
    bool m_ok = false;
    int m_headerLength = 0;
    int m_recordLength = 0;
    std::vector<DbfField> m_fields;
    std::vector<int> m_offsets;  // of each field within a row

    uint64_t RowOffset(int row) const;
};

// Damaged files, each otherwise a valid file of `fields` and `rows`.
enum class DbfDamage {
    kShortHeader,           // fewer than 32 bytes in all
    kNoDescriptors,         // header length 32 or 33: 0 descriptors
    kTooManyDescriptors,    // header length giving 255 descriptors
    kCountBeyondFile,       // record count far larger than the rows the file holds
    kRecordLengthTooShort,  // record length smaller than the fields need
    kRecordLengthZero,      // record length 0
    kDescriptorsCut,        // file ends inside the descriptors
    kNameWithoutNul,        // the first field's name fills all 11 bytes without NUL: its
                            // name padded with 'X' (pass an 11-character name to choose it)
};
bool WriteDamagedDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<DbfRow>& rows, DbfDamage damage);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_DBF_WRITER_H

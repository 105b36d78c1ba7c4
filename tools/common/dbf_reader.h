// A small dBASE III reader for tests and tools: reads a whole file into fields and rows, so
// that a simulator can continue from what a file holds and a test can compare what the
// plug-in published with the file. Not the plug-in's reader: it trusts nothing it reads
// but makes no attempt to follow a file that is being rewritten.
#ifndef MDLINK_TOOLS_COMMON_DBF_READER_H
#define MDLINK_TOOLS_COMMON_DBF_READER_H

#include <string>
#include <vector>

#include "dbf_writer.h"

namespace mdtools {

struct DbfTable {
    std::vector<DbfField> fields;
    std::vector<DbfRow> rows;  // values with leading and trailing blanks cut
    std::vector<bool> deleted;

    // Index of a field, or -1.
    int FieldIndex(const std::string& name) const;
    // The value of a field in row `row` (1-based, as the plug-in counts); "" when absent.
    std::string Value(int row, const std::string& field) const;
};

// False with a reason when the file cannot be read or is not a dBASE file.
bool ReadDbfTable(const std::string& path, DbfTable* table, std::string* error = nullptr);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_DBF_READER_H

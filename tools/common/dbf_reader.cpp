/*
 * Loads a dBASE file into memory and turns it into trimmed strings. ReadDbfTable checks the
 * lengths in the header against the file size, walks the 32-byte field descriptors to work out
 * where each field starts in a row, then cuts the rows at those offsets. The later steps index the
 * bytes directly and rely on these checks. Value finds a cell by field name through FieldIndex.
 */
#include "dbf_reader.h"

#include <fstream>
#include <sstream>

namespace mdtools {

namespace {

bool Fail(std::string* error, const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
}

// Low byte first: 0x41 0x01 gives 321. The casts keep bytes from 0x80 up from turning negative;
// the caller makes sure both bytes exist.
unsigned Le16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

unsigned long Le32(const std::string& b, size_t at) {
    return static_cast<unsigned long>(Le16(b, at)) | static_cast<unsigned long>(Le16(b, at + 2))
                                                         << 16;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

}  // namespace

int DbfTable::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return static_cast<int>(i);
    return -1;
}

// An absent field or row gives the same "" as a blank value; FieldIndex tells an unknown field
// apart.
std::string DbfTable::Value(int row, const std::string& field) const {
    int index = FieldIndex(field);
    if (index < 0 || row < 1 || static_cast<size_t>(row) > rows.size()) return std::string();
    const DbfRow& values = rows[static_cast<size_t>(row) - 1];
    return static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)]
                                                      : std::string();
}

bool ReadDbfTable(const std::string& path, DbfTable* table, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    if (bytes.size() < 32) return Fail(error, path + ": no dBASE header");
    unsigned long count = Le32(bytes, 4);
    size_t headerLength = Le16(bytes, 8);
    size_t recordLength = Le16(bytes, 10);
    // 33 is the 32-byte header plus the terminator, and a record needs at least its deletion flag.
    if (headerLength < 33 || headerLength > bytes.size() || recordLength < 1)
        return Fail(error, path + ": bad header or record length");
    table->fields.clear();
    table->rows.clear();
    table->deleted.clear();
    std::vector<size_t> offsets;
    size_t offset = 1;  // byte 0 of a row is the deletion flag
    // With a header length of 97 this reads descriptors at 32 and 64 and stops at 96, where no
    // whole one fits.
    for (size_t at = 32; at + 32 <= headerLength && bytes[at] != '\x0D'; at += 32) {
        DbfField field;
        size_t nameLength = 0;
        while (nameLength < 11 && bytes[at + nameLength] != '\0') ++nameLength;
        field.name = bytes.substr(at, nameLength);
        field.type = bytes[at + 11];
        field.length = static_cast<unsigned char>(bytes[at + 16]);
        field.decimals = static_cast<unsigned char>(bytes[at + 17]);
        offsets.push_back(offset);
        offset += static_cast<size_t>(field.length);
        table->fields.push_back(field);
    }
    // `offset` is now the flag plus all widths: fields of 10 and 8 start at 1 and 11 and need 19
    // bytes.
    if (table->fields.empty() || offset > recordLength)
        return Fail(error, path + ": the fields do not fit the record");
    for (unsigned long r = 0; r < count; ++r) {
        size_t start = headerLength + r * recordLength;
        if (start + recordLength > bytes.size()) return Fail(error, path + ": file ends early");
        DbfRow row;
        for (size_t f = 0; f < table->fields.size(); ++f)
            row.push_back(Trim(
                bytes.substr(start + offsets[f], static_cast<size_t>(table->fields[f].length))));
        table->rows.push_back(row);
        // Deleted rows stay in `rows`, so row numbers match the file.
        table->deleted.push_back(bytes[start] == '*');
    }
    return true;
}

}  // namespace mdtools

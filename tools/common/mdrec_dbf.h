// What the recorder and the player need to know of a DBF file's bytes: its header and row
// lengths, and where a column of row 1 lies. Internal to mdrec.
#ifndef MDLINK_TOOLS_COMMON_MDREC_DBF_H
#define MDLINK_TOOLS_COMMON_MDREC_DBF_H

#include <cstdint>
#include <cstring>
#include <string>

namespace mdrec {

struct DbfLayout {
    size_t headerLength = 0;  // header and field descriptors, terminator included
    size_t recordLength = 0;  // one row, the deletion flag included
};

// False when `bytes` do not begin with a usable dBASE header.
inline bool ReadDbfLayout(const std::string& bytes, DbfLayout* layout) {
    if (bytes.size() < 32) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    layout->headerLength = static_cast<size_t>(b[8] | (b[9] << 8));
    layout->recordLength = static_cast<size_t>(b[10] | (b[11] << 8));
    return layout->headerLength >= 33 && layout->recordLength >= 1 &&
           layout->headerLength <= bytes.size();
}

// The offset within a row and the width of column `name`; false when the header has none.
inline bool FindDbfColumn(const std::string& bytes, const DbfLayout& layout, const char* name,
                          size_t* offset, size_t* width) {
    size_t at = 1;  // byte 0 of a row is the deletion flag
    for (size_t d = 32; d + 32 <= layout.headerLength && bytes[d] != '\x0d'; d += 32) {
        char field[12] = {};
        memcpy(field, bytes.data() + d, 11);
        size_t length = static_cast<unsigned char>(bytes[d + 16]);
        if (strcmp(field, name) == 0) {
            *offset = at;
            *width = length;
            return at + length <= layout.recordLength;
        }
        at += length;
    }
    return false;
}

}  // namespace mdrec

#endif  // MDLINK_TOOLS_COMMON_MDREC_DBF_H

// dBASE III writer for tests. Stdio and the test support's OS pieces: this is the
// exchange's side of the files, not the plug-in's.
#include "dbf_writer.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace mdtools {
namespace {

const int kHeadSize = 32;
const int kDescSize = 32;
// Follows the last field descriptor; kEndMarker follows the last row.
const char kTerminator = 0x0D;
const char kEndMarker = 0x1A;

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Low byte first: 321 is stored as 0x41 0x01. The string must already reach past the bytes
// written, here and in PutU32.
void PutU16(std::string* image, size_t at, uint32_t value) {
    (*image)[at] = static_cast<char>(value & 0xFF);
    (*image)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string* image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string U32Bytes(uint32_t value) {
    std::string bytes(4, '\0');
    PutU32(&bytes, 0, value);
    return bytes;
}

// A value at its field's width: text left-aligned, numbers right-aligned, both blank-padded;
// a longer value keeps its first `length` bytes.
std::string FormatValue(const DbfField& field, const std::string& value) {
    // In a field 6 wide, "12.5" becomes "  12.5" for type N and "12.5  " for other types. The
    // result is `width` bytes long in each case, which lets values be written in place without
    // touching the next field.
    size_t width = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (value.size() >= width) return value.substr(0, width);
    std::string pad(width - value.size(), ' ');
    return field.type == 'N' ? pad + value : value + pad;
}

int NeededRecordLength(const std::vector<DbfField>& fields) {
    // Starts at 1 for the deletion flag: fields of 10 and 8 make a record of 19 bytes.
    int length = 1;
    for (const DbfField& f : fields) length += f.length;
    return length;
}

// The fields of one row, without the deletion flag.
std::string EncodeValues(const std::vector<DbfField>& fields, const DbfRow& row) {
    // Values missing at the end of a short row become blanks and surplus ones are ignored, so the
    // result has the same length for each row.
    std::string bytes;
    for (size_t i = 0; i < fields.size(); ++i)
        bytes += FormatValue(fields[i], i < row.size() ? row[i] : std::string());
    return bytes;
}

std::string EncodeDescriptor(const DbfField& field, bool fillName) {
    std::string desc(kDescSize, '\0');
    // The name slot is 11 bytes, so a name of up to 10 leaves a NUL behind it. With fillName the
    // slot is padded with X to its end and holds no NUL, which a reader must not run past.
    std::string name = field.name.substr(0, 11);
    if (fillName) name.resize(11, 'X');
    memcpy(&desc[0], name.data(), name.size());
    desc[11] = field.type;
    desc[16] = static_cast<char>(field.length & 0xFF);
    desc[17] = static_cast<char>(field.decimals & 0xFF);
    return desc;
}

// Everything a file is made of; the damaged files change one piece before encoding.
struct Image {
    // These three numbers are written to the header as they stand and are not derived from the
    // strings below, so a damaged file can claim something its content does not bear out.
    uint32_t count = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    std::string descriptors;
    std::string rows;

    std::string Encode() const {
        std::string head(kHeadSize, '\0');
        head[0] = 0x03;
        struct tm local = LocalTm(time(nullptr));
        // tm_year counts from 1900, so 2024 is stored as 124; tm_mon counts from 0, hence the 1
        // added to the month.
        head[1] = static_cast<char>(local.tm_year % 256);
        head[2] = static_cast<char>(local.tm_mon + 1);
        head[3] = static_cast<char>(local.tm_mday);
        PutU32(&head, 4, count);
        PutU16(&head, 8, headerLength);
        PutU16(&head, 10, recordLength);
        std::string file = head + descriptors;
        file += kTerminator;
        // Only ever lengthens the file. BuildImage sets a header length that already matches, so
        // padding is added just when headerLength was raised beyond the descriptors.
        if (file.size() < headerLength) file.resize(headerLength, '\0');
        file += rows;
        file += kEndMarker;
        return file;
    }
};

Image BuildImage(const std::vector<DbfField>& fields, const std::vector<DbfRow>& rows) {
    Image image;
    image.count = static_cast<uint32_t>(rows.size());
    // Two fields give 32 + 64 + 1 = 97, the last byte being the terminator; the first row starts
    // at that offset.
    image.headerLength = static_cast<uint32_t>(kHeadSize + kDescSize * fields.size() + 1);
    image.recordLength = static_cast<uint32_t>(NeededRecordLength(fields));
    for (const DbfField& f : fields) image.descriptors += EncodeDescriptor(f, false);
    // The leading blank is the deletion flag of a row in use.
    for (const DbfRow& row : rows) image.rows += ' ' + EncodeValues(fields, row);
    return image;
}

bool CheckLayout(const std::vector<DbfField>& fields, std::string* error) {
    if (fields.empty() || fields.size() > 254) {
        SetError(error, "a file needs 1 to 254 fields");
        return false;
    }
    for (const DbfField& f : fields) {
        // Ten characters at most, so that the 11-byte slot keeps its closing NUL.
        if (f.name.empty() || f.name.size() > 10) {
            SetError(error, "field name '" + f.name + "' is not 1 to 10 characters");
            return false;
        }
        // Length and decimals are each stored in one byte of the descriptor.
        if (f.length < 1 || f.length > 255 || f.decimals < 0 || f.decimals > 255) {
            SetError(error, "field '" + f.name + "' has a length outside 1..255");
            return false;
        }
    }
    if (NeededRecordLength(fields) > 0xFFFF) {
        SetError(error, "record length above 65535");
        return false;
    }
    return true;
}

// Writes the bytes under a fresh temporary name beside `path`, then renames it over `path`,
// so that a reader sees either the old file or the whole new one.
bool WriteReplacing(const std::string& path, const std::string& bytes, std::string* error) {
    // The process id separates programs and the serial separates calls within one, so two writers
    // of the same path do not share a temporary file.
    static std::atomic<unsigned> s_serial{0};
    std::string temp =
        path + ".tmp" + std::to_string(ProcessId()) + "_" + std::to_string(s_serial.fetch_add(1));
    FILE* out = fopen(temp.c_str(), "wb");
    if (!out) {
        SetError(error, "cannot create " + temp + ": " + strerror(errno));
        return false;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that it runs even after a failed fwrite. Its result counts too, since
    // buffered bytes may reach the disk only then.
    written = fclose(out) == 0 && written;
    if (!written) {
        SetError(error, "cannot write " + temp);
        remove(temp.c_str());
        return false;
    }
    std::string reason;
    if (!MoveOver(temp, path, &reason)) {
        SetError(error, "cannot rename over " + path + ": " + reason);
        remove(temp.c_str());
        return false;
    }
    return true;
}

// A short read counts as failure, whether from the end of the file or an error.
bool ReadExact(FILE* in, void* buffer, size_t length) {
    return fread(buffer, 1, length, in) == length;
}

uint32_t GetU16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t GetU32(const unsigned char* p) {
    return GetU16(p) | (GetU16(p + 2) << 16);
}

}  // namespace

bool WriteDbf(const std::string& path, const std::vector<DbfField>& fields,
              const std::vector<DbfRow>& rows, std::string* error) {
    // Checked before anything is written, so a refused layout leaves the file at `path` as it was.
    if (!CheckLayout(fields, error)) return false;
    return WriteReplacing(path, BuildImage(fields, rows).Encode(), error);
}

std::string DbfBytes(const std::vector<DbfField>& fields, const std::vector<DbfRow>& rows,
                     std::string* error) {
    // An empty result can only mean a refused layout: even one field without rows encodes to 66
    // bytes.
    if (!CheckLayout(fields, error)) return std::string();
    return BuildImage(fields, rows).Encode();
}

bool WriteDamagedDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<DbfRow>& rows, DbfDamage damage) {
    // Starts from a correct image and breaks one thing in it. CheckLayout is not run here, so the
    // caller passes a valid layout unless it wants further damage.
    Image image = BuildImage(fields, rows);
    std::string bytes;
    switch (damage) {
        case DbfDamage::kShortHeader:
            bytes = image.Encode().substr(0, 20);
            break;
        case DbfDamage::kNoDescriptors:
            // 33 bytes of header leave no room for a descriptor; the rows and their record length
            // stay as they were.
            image.headerLength = kHeadSize + 1;
            image.descriptors.clear();
            bytes = image.Encode();
            break;
        case DbfDamage::kTooManyDescriptors:
            // 255 descriptors, one more than CheckLayout allows. The real ones stay in front and
            // zero bytes fill the rest, so the header length of 8193 agrees with the content.
            image.headerLength = kHeadSize + kDescSize * 255 + 1;
            image.descriptors.resize(kDescSize * 255, '\0');
            bytes = image.Encode();
            break;
        case DbfDamage::kCountBeyondFile:
            // With 3 rows the header claims 1003, and ReadDbfTable then reports that the file ends
            // early.
            image.count += 1000;
            bytes = image.Encode();
            break;
        case DbfDamage::kRecordLengthTooShort: {
            // The last field's last byte falls outside the row; rows are stored at that
            // length, as the header says.
            uint32_t shortLength = image.recordLength > 0 ? image.recordLength - 1 : 0;
            // Rows of 19 bytes are read at 0, 19 and 38, and 18 bytes of each are kept. The
            // descriptors still add up to 19, so ReadDbfTable finds that the fields do not fit.
            std::string rowsCut;
            for (size_t r = 0; r < rows.size(); ++r)
                rowsCut += image.rows.substr(r * image.recordLength, shortLength);
            image.recordLength = shortLength;
            image.rows = rowsCut;
            bytes = image.Encode();
            break;
        }
        case DbfDamage::kRecordLengthZero:
            image.recordLength = 0;
            bytes = image.Encode();
            break;
        case DbfDamage::kDescriptorsCut: {
            bytes = image.Encode();
            // Cuts the file halfway through the last descriptor: with two fields at 32 + 64 - 16 =
            // 80, while the header still claims 97 bytes.
            size_t cut =
                kHeadSize + (image.descriptors.size() >= 16 ? image.descriptors.size() - 16 : 0);
            bytes.resize(cut);
            break;
        }
        case DbfDamage::kNameWithoutNul:
            // Swaps the first descriptor for one of the same size, so nothing after it moves.
            if (!fields.empty())
                image.descriptors.replace(0, kDescSize, EncodeDescriptor(fields[0], true));
            bytes = image.Encode();
            break;
    }
    return WriteReplacing(path, bytes, nullptr);
}

DbfFile::DbfFile(const std::string& path) : m_path(path) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return;
    unsigned char head[kHeadSize];
    bool ok = ReadExact(in, head, sizeof(head));
    if (ok) {
        m_headerLength = static_cast<int>(GetU16(head + 8));
        m_recordLength = static_cast<int>(GetU16(head + 10));
        // The division drops the terminator byte: a header of 97 gives 65 / 32 = 2 slots.
        int slots = m_headerLength > kHeadSize ? (m_headerLength - kHeadSize) / kDescSize : 0;
        int offset = 1;
        for (int i = 0; i < slots && ok; ++i) {
            unsigned char desc[kDescSize];
            // The first byte is read alone, because a terminator may come before the slots run out
            // and need not have 31 more bytes behind it. That is a normal end once a field has
            // been read, but not in the first slot.
            ok = ReadExact(in, desc, 1) && desc[0] != static_cast<unsigned char>(kTerminator) &&
                 ReadExact(in, desc + 1, kDescSize - 1);
            if (!ok) {
                ok = desc[0] == static_cast<unsigned char>(kTerminator) && i > 0;
                break;
            }
            DbfField field;
            // The length is capped at 11 because a name may fill its slot without a NUL.
            field.name.assign(reinterpret_cast<const char*>(desc),
                              strnlen(reinterpret_cast<const char*>(desc), 11));
            field.type = static_cast<char>(desc[11]);
            field.length = desc[16];
            field.decimals = desc[17];
            m_fields.push_back(field);
            // Offsets count from the start of the row, with the deletion flag at 0, so SetValue
            // can add them straight to RowOffset.
            m_offsets.push_back(offset);
            offset += field.length;
        }
        ok = ok && !m_fields.empty();
    }
    fclose(in);
    m_ok = ok;
}

int DbfFile::RecordCount() const {
    // Reads the file afresh on each call, so a count changed by another writer is seen; -1 means
    // it could not be read.
    FILE* in = fopen(m_path.c_str(), "rb");
    if (!in) return -1;
    unsigned char head[8];
    bool ok = ReadExact(in, head, sizeof(head));
    fclose(in);
    return ok ? static_cast<int>(GetU32(head + 4)) : -1;
}

// Changes just the four count bytes; adding or cutting rows is left to AppendRows and Shrink.
bool DbfFile::SetRecordCount(uint32_t count) {
    return m_ok && WriteAt(m_path, 4, U32Bytes(count));
}

uint64_t DbfFile::RowOffset(int row) const {
    // Rows count from 1: with a header of 97 and records of 19, row 3 starts at 97 + 2 * 19 = 135.
    // The row after the last gives the place of the end marker. Widening before the multiplication
    // avoids int overflow in large files.
    return static_cast<uint64_t>(m_headerLength) +
           static_cast<uint64_t>(row - 1) * static_cast<uint64_t>(m_recordLength);
}

bool DbfFile::SetValue(int row, const std::string& field, const std::string& value) {
    if (!m_ok || row < 1) return false;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name != field) continue;
        // A field at offset 11 of row 3 is written at 135 + 11 = 146. The row is not compared with
        // the record count, so callers keep it in range.
        return WriteAt(m_path, RowOffset(row) + m_offsets[i], FormatValue(m_fields[i], value));
    }
    return false;
}

bool DbfFile::RewriteRow(int row, const DbfRow& values) {
    if (!m_ok || row < 1) return false;
    // The 1 skips the deletion flag, so a deleted row stays deleted; values not given are blanked.
    return WriteAt(m_path, RowOffset(row) + 1, EncodeValues(m_fields, values));
}

bool DbfFile::SetDeleted(int row, bool deleted) {
    if (!m_ok || row < 1) return false;
    // Touches the flag alone, so the values survive and the row can be restored.
    return WriteAt(m_path, RowOffset(row), std::string(1, deleted ? '*' : ' '));
}

bool DbfFile::AppendRows(const std::vector<DbfRow>& rows) {
    int count = RecordCount();
    if (!m_ok || count < 0) return false;
    // Rows (and the end marker) first, then the count, so a reader that sees the new count
    // finds the rows already there.
    std::string bytes;
    for (const DbfRow& row : rows) bytes += ' ' + EncodeValues(m_fields, row);
    bytes += kEndMarker;
    // The first new row overwrites the old end marker. With 2 rows of 19 after a header of 97,
    // three more go to 135 and the new marker to 192. If this write fails, the count keeps its old
    // value.
    return WriteAt(m_path, RowOffset(count + 1), bytes) &&
           SetRecordCount(static_cast<uint32_t>(count + static_cast<int>(rows.size())));
}

bool DbfFile::Shrink(int rowCount) {
    if (!m_ok || rowCount < 0) return false;
    // The count first, so a reader never counts rows that are no longer there.
    if (!SetRecordCount(static_cast<uint32_t>(rowCount))) return false;
    uint64_t end = RowOffset(rowCount + 1);
    // The extra byte leaves room for the end marker: shrinking to 1 row in the same layout gives
    // end 116 and a file of 117 bytes. That byte still holds old row data until the marker is
    // written over it.
    if (!Truncate(m_path, end + 1)) return false;
    return WriteAt(m_path, end, std::string(1, kEndMarker));
}

}  // namespace mdtools

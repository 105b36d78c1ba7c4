// Fuzzes the DBF reader: header, descriptors and rows, through every operation.
#include <cstdint>
#include <cstring>
#include <string>

#include "src/common/text_util.h"
#include "src/dbf/dbf_fields.h"
#include "src/dbf/process_dbf.h"
#include "tests/support/dbf_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is read from memory: no file is written or read.
    static const std::string path = "fuzz.dbf";
    const std::string input(reinterpret_cast<const char*>(data), size);
    CDbfMemoryFiles files;
    files.Put(path, input);
    static const char* const kNames[] = {"HQZQDM", "HQJYLB", "HQAPCJ", "SCJYLB",
                                         "ZQYWKZ", "",       "A",      "HQZQDMXXXXX"};
    CProcessDBF dbf(files.Hooks());
    if (dbf.Open(path.c_str()) == 0) {
        DbfHead* head = dbf.GetHead();
        int rows =
            head == nullptr ? 0 : static_cast<int>(head->recordCount > 64 ? 64 : head->recordCount);
        for (int n = 0; n <= rows + 1; ++n) {
            dbf.GoRecord(n);
            char value[256];
            for (const char* name : kNames) {
                int index = dbf.FieldIndex(name);
                DbfFieldCopy(dbf, index, value, sizeof(value));
                DbfFieldCopy(dbf, index, value, 6);
                DbfFieldCopy(dbf, index, value, 1);
                DbfFieldInt(dbf, index);
            }
            DbfFieldCopy(dbf, dbf.FieldIndex(nullptr), value, sizeof(value));
            dbf.GetRecordBuffer();
        }
        dbf.GoRecord(1);
        dbf.GoRecord(dbf.GetCurRecord() + 1);
        dbf.GoRecord(2);
        dbf.ReadHead();
        dbf.ReadRecord(1);
        // The same bytes put at the path as a new file: the next header read takes the
        // layout from them again.
        files.Put(path, input);
        dbf.ReadHead();
        dbf.GoRecord(1);
    }
    dbf.Close();
    // Every file the reader opened, the replacement's included, was closed exactly once.
    if (files.OpenCount() != 0 || files.StrayCloses() != 0) __builtin_trap();

    // A pass read ahead gives what a pass read row by row gives, and the field reads the
    // trimmed text of the bytes.
    CProcessDBF plain(files.Hooks()), ahead(files.Hooks());
    ahead.SetReadAhead(true);
    if (plain.Open(path.c_str()) == 0 && ahead.Open(path.c_str()) == 0) {
        DbfHead* head = plain.GetHead();
        int rows = static_cast<int>(head->recordCount > 300 ? 300 : head->recordCount);
        for (int n = 1; n <= rows + 1; ++n) {
            int r = plain.GoRecord(n);
            if (ahead.GoRecord(n) != r || ahead.GetCurRecord() != plain.GetCurRecord() ||
                ahead.IsEof() != plain.IsEof())
                __builtin_trap();
            for (int index = -1; index <= plain.GetFieldCount(); ++index) {
                const char *copied = nullptr, *again = nullptr;
                int length = plain.FieldBytesAt(index, &copied);
                if (ahead.FieldBytesAt(index, &again) != length) __builtin_trap();
                if (length > 0 && memcmp(copied, again, static_cast<size_t>(length)) != 0)
                    __builtin_trap();
                // The view is the field's text as a C string, trimmed.
                char raw[256] = {}, trimmed[32], byIndex[32];
                if (length > 0) memcpy(raw, copied, static_cast<size_t>(length));
                TrimCopy(trimmed, sizeof(trimmed), raw);
                DbfFieldCopy(ahead, index, byIndex, sizeof(byIndex));
                if (memcmp(trimmed, byIndex, sizeof(trimmed)) != 0) __builtin_trap();
            }
        }
    }
    return 0;
}

// Fuzzes the DBF reader: header, descriptors and rows, through every operation.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "src/dbf/process_dbf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzinput::ScratchPath("dbf");
    if (!fuzzinput::WriteFile(path, data, size)) return 0;
    static const char* const kNames[] = {"HQZQDM", "HQJYLB", "HQAPCJ", "SCJYLB",
                                         "ZQYWKZ", "",       "A",      "HQZQDMXXXXX"};
    CProcessDBF dbf;
    if (dbf.Open(path.c_str()) == 0) {
        DbfHead* head = dbf.GetHead();
        int rows =
            head == nullptr ? 0 : static_cast<int>(head->recordCount > 64 ? 64 : head->recordCount);
        for (int n = 0; n <= rows + 1; ++n) {
            dbf.GoRecord(n);
            char value[256];
            for (const char* name : kNames) {
                dbf.GetFieldValue(name, value, sizeof(value));
                dbf.GetFieldValue(name, value, 6);
                dbf.GetFieldValue(name, value, 1);
            }
            dbf.GetFieldValue(nullptr, value, sizeof(value));
            dbf.GetRecordBuffer();
        }
        dbf.GoRecord(1);
        dbf.Skip();
        dbf.SelectData(1, 0);
        dbf.SelectData(2, 1);
        dbf.ReadHead();
        dbf.ReadRecord(1);
    }
    dbf.Close();
    return 0;
}

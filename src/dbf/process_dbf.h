// CProcessDBF: reads a dBASE file row by row while another process rewrites it.
//
// The reader never writes, locks or creates the file. It re-reads the 32-byte header when it
// needs a fresh record count and reads rows at their computed position. Each instance is used
// by one thread only. Failures are returned as the codes below and logged at most once per
// call through the plug-in's Log.
#ifndef MDLINK_SRC_DBF_PROCESS_DBF_H
#define MDLINK_SRC_DBF_PROCESS_DBF_H

#include <cstdint>
#include <map>
#include <string>

#include "../os/os.h"

#pragma pack(push, 1)
// The 32-byte file header as stored (little-endian).
struct DbfHead {
    uint8_t version;
    uint8_t updateDate[3];  // YY MM DD
    uint32_t recordCount;
    uint16_t headerLength;
    uint16_t recordLength;
    uint8_t reserved[20];
};
// One 32-byte field descriptor as stored; `offset` replaces the 4 reserved bytes in memory
// and holds the field's position in a row (1 for the first field).
struct DbfFieldDesc {
    char name[11];
    char type;
    uint32_t offset;
    uint8_t length;
    uint8_t decimals;
    uint8_t reserved[14];
};
#pragma pack(pop)
static_assert(sizeof(DbfHead) == 32, "dBASE header is 32 bytes");
static_assert(sizeof(DbfFieldDesc) == 32, "dBASE field descriptor is 32 bytes");

class CProcessDBF {
  public:
    enum { kMaxFields = 254, kPathSize = 1024 };

    CProcessDBF();
    ~CProcessDBF();

    // Opens the file and positions on row 1 when there is one.
    // 0; -1 not opened; -2 header not read; -3 field count not 1..254; -4 descriptors not read
    // completely; -5 no memory for the row buffer.
    int Open(const char* path);
    // Empties the field map, clears the active flag and closes the handle. Safe when closed.
    void Close();
    // Re-reads the 32-byte header. 0; -2 when fewer than 32 bytes came.
    int ReadHead();
    // The header image last read; callers read the record count from it.
    DbfHead* GetHead();
    bool IsActive() const { return m_bActive; }
    bool IsEof() const { return m_bEof; }
    // Puts row n (1-based) in the buffer. 0 done; 1 end of file (sets end of file); -1 n below
    // 1; -2 header re-read failed; -5 read failed.
    int GoRecord(int n);
    // Reads row n into the buffer, keeping the previous row behind it.
    // 0; -1 short read (end of file); -3/-4 no memory.
    int ReadRecord(int n);
    // Copies the current row's value of a field, trailing blanks cut, NUL-terminated.
    // Returns the length copied; -1 bad arguments; -2 no such field; -3 bad index; -4 field
    // outside the buffer; -5 `out` too small (the value needs size - 1 >= field length).
    int GetFieldValue(const char* name, char* out, int size);

    // GoRecord of the row after the current one.
    int Skip();
    // Positioned read of row n into the buffer: 0, 1 at end of file (also when `alt` is
    // non-zero and the row is incomplete), negative on failure.
    int SelectData(int n, int alt);
    // The current row (record length bytes), or NULL before the first row.
    const char* GetRecordBuffer() const;

    int GetCurRecord() const { return m_iCurRecord; }
    int GetFieldCount() const { return m_iFieldCount; }
    int GetLastError() const { return m_nLastError; }
    const char* GetFileName() const { return m_szFileName; }

    CProcessDBF(const CProcessDBF&) = delete;
    CProcessDBF& operator=(const CProcessDBF&) = delete;

  private:
    char m_szFileName[kPathSize];
    mdos::FileHandle m_hFile;
    DbfHead m_stHead;
    DbfFieldDesc m_fields[kMaxFields];
    int m_iFieldCount;
    std::map<std::string, int> m_fieldIndex;
    char* m_pRecord;
    uint32_t m_nRecordBufSize;
    int m_iCurRecord;
    bool m_bActive;
    bool m_bEof;
    int m_nLastError;
};

#endif  // MDLINK_SRC_DBF_PROCESS_DBF_H

// CProcessDBF: the dBASE reader behind every real-time stream and query.
#include "process_dbf.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "../common/log.h"
#include "../os/os.h"

namespace {

const uint32_t kHeadSize = sizeof(DbfHead);
const uint32_t kDescSize = sizeof(DbfFieldDesc);
// A read copies from the page cache several times faster into a buffer that lies at the same
// offset within a page as the file offset it reads from.
const size_t kPageSize = 4096;

mdos::FileHandle OsOpen(void*, const char* path, int* lastError) {
    return mdos::OpenShared(path, lastError);
}

long OsReadAt(void*, const mdos::FileHandle& file, uint64_t offset, void* buffer, size_t length,
              int* lastError) {
    return mdos::ReadAt(file, offset, buffer, length, lastError);
}

void OsClose(void*, const mdos::FileHandle& file) {
    mdos::FileHandle closing = file;
    mdos::CloseFile(&closing);
}

bool OsIsSameFile(void*, const mdos::FileHandle& file, const char* path) {
    return mdos::IsSameFile(file, path);
}

void* OsAllocRow(void*, size_t size) {
    return mdos::AllocBlock(size);
}

void* OsGrowRow(void*, void* block, size_t size) {
    return mdos::GrowBlock(block, size);
}

void OsFreeRow(void*, void* block) {
    mdos::FreeBlock(block);
}

void OsReport(void*, const char* text, int level) {
    Log(text, level);
}

const DbfHooks kOsHooks = {nullptr,    OsOpen,    OsReadAt,  OsClose, OsIsSameFile,
                           OsAllocRow, OsGrowRow, OsFreeRow, OsReport};

// Room for the current row and the previous one; never 0, so that a file claiming a record
// length of 0 still gets a real buffer.
uint32_t RowBufferSize(uint32_t recordLength) {
    return recordLength > 0 ? 2 * recordLength : 2;
}

// The header length decides the number of descriptors. A standard file ends its descriptors
// with one terminator byte, which the integer division drops.
int FieldCountOf(const DbfHead& head) {
    return (static_cast<int>(head.headerLength) - static_cast<int>(kHeadSize)) /
           static_cast<int>(kDescSize);
}

bool ValidFieldCount(int count) {
    return count >= 1 && count <= CProcessDBF::kMaxFields;
}

// True when a row of the header's record length holds every field after the deletion flag.
// A file that claims less cannot be read as the layout it describes.
bool FieldsFit(const DbfHead& head, const DbfFieldDesc* fields, int count) {
    uint32_t end = 1;
    for (int i = 0; i < count; ++i) end += fields[i].length;
    return end <= head.recordLength;
}

// Reads exactly `length` bytes at `offset`. *lastError is the error code of a failed read,
// 0 for a short one.
bool ReadWhole(const DbfHooks& hooks, const mdos::FileHandle& file, uint64_t offset, void* buffer,
               uint32_t length, int* lastError) {
    int error = 0;
    long got = hooks.readAt(hooks.user, file, offset, buffer, length, &error);
    *lastError = got < 0 ? error : 0;
    return got == static_cast<long>(length);
}

// Closes a valid handle through the table and leaves it invalid.
void CloseThrough(const DbfHooks& hooks, mdos::FileHandle* file) {
    if (file->IsValid()) hooks.close(hooks.user, *file);
    *file = mdos::FileHandle();
}

}  // namespace

// A message built from stream pieces, as LOGMSG builds one, handed to the table.
#define DBF_REPORT(level, pieces)                   \
    do {                                            \
        std::ostringstream reportText_;             \
        reportText_ << pieces;                      \
        Report(reportText_.str().c_str(), (level)); \
    } while (0)

const DbfHooks& DbfOsHooks() {
    return kOsHooks;
}

const DbfHooks& CProcessDBF::Hooks() const {
    return m_stHooks;
}

void CProcessDBF::Report(const char* text, int level) const {
    const DbfHooks& hooks = Hooks();
    hooks.report(hooks.user, text, level);
}

CProcessDBF::CProcessDBF() : CProcessDBF(kOsHooks) {}

CProcessDBF::CProcessDBF(const DbfHooks& hooks)
    : m_stHooks(hooks),
      m_iFieldCount(0),
      m_pRecord(nullptr),
      m_pRow(nullptr),
      m_nRecordBufSize(0),
      m_nRowLength(0),
      m_iCurRecord(0),
      m_bActive(false),
      m_bEof(true),
      m_nLastError(0),
      m_nLayoutVersion(0),
      m_bReadAhead(false),
      m_nRunLength(0),
      m_pWindow(nullptr),
      m_nWindowSize(0),
      m_pWindowRows(nullptr),
      m_nWindowFirst(0),
      m_nWindowRows(0),
      m_pHeadRead(nullptr),
      m_nHeadReadLength(0),
      m_bRowOneHeld(false) {
    memset(m_szFileName, 0, sizeof(m_szFileName));
    memset(&m_stHead, 0, sizeof(m_stHead));
    memset(m_fields, 0, sizeof(m_fields));
    memset(m_rawFields, 0, sizeof(m_rawFields));
    memset(m_nameSlots, 0, sizeof(m_nameSlots));
}

CProcessDBF::~CProcessDBF() {
    const DbfHooks& hooks = Hooks();
    Close();
    if (m_pRecord) hooks.freeRow(hooks.user, m_pRecord);
    if (m_pWindow) operator delete(m_pWindow, std::align_val_t(kPageSize));
    operator delete(m_pHeadRead);
}

int CProcessDBF::Open(const char* path) {
    const DbfHooks& hooks = Hooks();
    // The name kept is the path zero-padded to its full size (a longer path is refused).
    char name[kPathSize] = {0};
    size_t pathLength = path ? strnlen(path, kPathSize) : 0;
    if (path) memcpy(name, path, pathLength < kPathSize ? pathLength : kPathSize - 1);
    memcpy(m_szFileName, name, sizeof(m_szFileName));
    Close();

    int error = 0;
    // A longer path would be cut to the name of some other file.
    if (path && pathLength < kPathSize) m_hFile = hooks.open(hooks.user, m_szFileName, &error);
    if (!m_hFile.IsValid()) {
        m_nLastError = error;
        DBF_REPORT(kLevelError, "[CProcessDBF::Open]打开文件" << mdos::PathForLog(m_szFileName)
                                                              << "失败 返回错误信息："
                                                              << m_nLastError);
        return -1;
    }

    int r = ReadHead();
    if (r != 0) {
        DBF_REPORT(kLevelError, "[CProcessDBF::Open] ReadHead() fail! return " << r);
        Close();
        return -2;
    }

    int fieldCount = FieldCountOf(m_stHead);
    if (!ValidFieldCount(fieldCount)) {
        DBF_REPORT(kLevelError,
                   "[CProcessDBF::Open] m_iFieldCount<1||m_iFieldCount>254 字段个数无效!");
        Close();
        return -3;
    }
    if (!ReadWhole(hooks, m_hFile, kHeadSize, m_fields,
                   static_cast<uint32_t>(fieldCount) * kDescSize, &error)) {
        m_nLastError = error;
        DBF_REPORT(kLevelError,
                   "[CProcessDBF::Open] 实际读取字段与想要读取字段不同! GetLastError() return "
                       << m_nLastError);
        Close();
        return -4;
    }
    if (!FieldsFit(m_stHead, m_fields, fieldCount)) {
        DBF_REPORT(kLevelError, "[CProcessDBF::Open] 字段总长度超出记录长度! 记录长度: "
                                    << m_stHead.recordLength);
        Close();
        return -6;
    }
    m_iFieldCount = fieldCount;
    IndexFields();

    if (m_pRecord) hooks.freeRow(hooks.user, m_pRecord);
    m_pRecord = nullptr;
    m_pRow = nullptr;
    m_nRecordBufSize = 0;
    m_nRowLength = 0;
    uint32_t size = RowBufferSize(m_stHead.recordLength);
    m_pRecord = static_cast<char*>(hooks.allocRow(hooks.user, size));
    if (!m_pRecord) {
        DBF_REPORT(kLevelResource,
                   "[CProcessDBF::Open] malloc() fail! GetLastError() return " << m_nLastError);
        Close();
        return -5;
    }
    memset(m_pRecord, ' ', size);
    m_pRow = m_pRecord;
    m_nRecordBufSize = size;
    m_nRowLength = m_stHead.recordLength;

    m_bActive = true;
    m_bEof = false;
    if (m_stHead.recordCount >= 1) GoRecord(1);
    return 0;
}

void CProcessDBF::Close() {
    const DbfHooks& hooks = Hooks();
    DropWindow();
    m_nRunLength = 0;
    m_bRowOneHeld = false;
    memset(m_nameSlots, 0, sizeof(m_nameSlots));
    m_iFieldCount = 0;
    m_bActive = false;
    m_bEof = true;
    m_iCurRecord = 0;
    m_nRowLength = 0;
    memset(&m_stHead, 0, sizeof(m_stHead));
    CloseThrough(hooks, &m_hFile);
}

namespace {

const size_t kNameBytes = sizeof(DbfFieldDesc::name);

uint32_t HashName(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

}  // namespace

void CProcessDBF::IndexFields() {
    ++m_nLayoutVersion;
    memcpy(m_rawFields, m_fields, static_cast<size_t>(m_iFieldCount) * kDescSize);
    memset(m_nameSlots, 0, sizeof(m_nameSlots));
    uint32_t offset = 1;
    for (int i = 0; i < m_iFieldCount; ++i) {
        m_fields[i].offset = offset;
        offset += m_fields[i].length;
        // A name may fill all 11 bytes without a NUL. Of equal names the first is kept.
        size_t length = strnlen(m_fields[i].name, kNameBytes);
        if (FindField(m_fields[i].name, length) >= 0) continue;
        uint32_t slot = HashName(m_fields[i].name, length) & (kNameSlots - 1);
        while (m_nameSlots[slot] != 0) slot = (slot + 1) & (kNameSlots - 1);
        m_nameSlots[slot] = static_cast<int16_t>(i + 1);
    }
}

int CProcessDBF::FindField(const char* name, size_t length) const {
    if (length > kNameBytes) return -1;
    for (uint32_t slot = HashName(name, length) & (kNameSlots - 1); m_nameSlots[slot] != 0;
         slot = (slot + 1) & (kNameSlots - 1)) {
        int index = m_nameSlots[slot] - 1;
        const char* candidate = m_fields[index].name;
        if (strnlen(candidate, kNameBytes) == length && memcmp(candidate, name, length) == 0)
            return index;
    }
    return -1;
}

CProcessDBF::Reopen CProcessDBF::ReopenReplaced(int* openError) {
    const DbfHooks& hooks = Hooks();
    int error = 0;
    mdos::FileHandle file = hooks.open(hooks.user, m_szFileName, &error);
    if (!file.IsValid()) {
        *openError = error;
        return Reopen::kNotOpened;
    }
    DbfHead head;
    int fieldCount = 0;
    bool whole = ReadWhole(hooks, file, 0, &head, kHeadSize, &error);
    if (whole) fieldCount = FieldCountOf(head);
    // The replacement must be readable as a whole layout before the old file is let go.
    whole = whole && ValidFieldCount(fieldCount);
    DbfFieldDesc newFields[kMaxFields];
    whole = whole &&
            ReadWhole(hooks, file, kHeadSize, newFields,
                      static_cast<uint32_t>(fieldCount) * kDescSize, &error) &&
            FieldsFit(head, newFields, fieldCount);
    if (!whole) {
        CloseThrough(hooks, &file);
        return Reopen::kIncomplete;
    }
    CloseThrough(hooks, &m_hFile);
    m_hFile = file;
    memcpy(m_fields, newFields, static_cast<size_t>(fieldCount) * kDescSize);
    m_iFieldCount = fieldCount;
    IndexFields();
    return Reopen::kFollowed;
}

bool CProcessDBF::ReadHeadBytes(bool withRowOne, DbfHead* head, int* lastError) {
    const DbfHooks& hooks = Hooks();
    m_bRowOneHeld = false;
    m_nHeadReadLength = 0;
    // Row 1 lies where the last header put it; while the layout stays, one read brings the
    // header, the descriptors and row 1, which a stream turn or a query asks for next.
    uint32_t rowOneEnd = static_cast<uint32_t>(m_stHead.headerLength) + m_stHead.recordLength;
    withRowOne = withRowOne && m_bActive && m_stHead.recordCount >= 1 &&
                 m_stHead.recordLength > 0 && m_stHead.headerLength >= kHeadSize &&
                 rowOneEnd <= kHeadReadBytes;
    if (withRowOne && m_pHeadRead == nullptr)
        m_pHeadRead = static_cast<char*>(operator new(kHeadReadBytes, std::nothrow));
    if (!withRowOne || m_pHeadRead == nullptr)
        return ReadWhole(hooks, m_hFile, 0, head, kHeadSize, lastError);
    int error = 0;
    long got = hooks.readAt(hooks.user, m_hFile, 0, m_pHeadRead, rowOneEnd, &error);
    *lastError = got < 0 ? error : 0;
    if (got < static_cast<long>(kHeadSize)) return false;
    m_nHeadReadLength = static_cast<uint32_t>(got);
    memcpy(head, m_pHeadRead, kHeadSize);
    // Held only when the header read with it still puts row 1 where it was read from.
    m_bRowOneHeld = got == static_cast<long>(rowOneEnd) && head->recordCount >= 1 &&
                    head->headerLength == m_stHead.headerLength &&
                    head->recordLength == m_stHead.recordLength;
    return true;
}

int CProcessDBF::ReadHead() {
    return ReadHeadFrom(false);
}

int CProcessDBF::ReadHeadWithRowOne() {
    return ReadHeadFrom(true);
}

int CProcessDBF::ReadHeadFrom(bool withRowOne) {
    const DbfHooks& hooks = Hooks();
    // Rows read before this header may have been rewritten since.
    DropWindow();
    m_nRunLength = 0;
    // Once the path names another file the open handle still reads the old one, which its
    // writer no longer updates, however the new one came there.
    int error = 0;
    if (m_bActive && !hooks.isSameFile(hooks.user, m_hFile, m_szFileName) &&
        ReopenReplaced(&error) == Reopen::kNotOpened) {
        // Nothing that opens is at the path (nothing at all, a folder, a FIFO): the reader
        // lets the old file go and is closed, as over a file that is missing or bad, so that
        // its next Open takes the file that is put there again.
        Close();
        m_nLastError = error;
        DBF_REPORT(kLevelError,
                   "[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : " << m_nLastError);
        return -2;
    }
    DbfHead head;
    if (!ReadHeadBytes(withRowOne, &head, &error)) {
        m_nLastError = error;
        DBF_REPORT(kLevelError,
                   "[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : " << m_nLastError);
        return -2;
    }
    if (m_bActive && withRowOne) FollowRewrittenLayout(head);
    // Rewritten in place with a record length too short for the fields it has: reading on
    // would give fields cut off or taken from the next row.
    if (m_bActive && !FieldsFit(head, m_fields, m_iFieldCount)) {
        m_bRowOneHeld = false;
        DBF_REPORT(kLevelError,
                   "[CProcessDBF::ReadHead] 记录长度容不下字段! 记录长度: " << head.recordLength);
        return -2;
    }
    m_stHead = head;
    return 0;
}

void CProcessDBF::FollowRewrittenLayout(const DbfHead& head) {
    int fieldCount = FieldCountOf(head);
    if (!ValidFieldCount(fieldCount)) return;
    uint32_t descBytes = static_cast<uint32_t>(fieldCount) * kDescSize;
    bool changed = head.headerLength != m_stHead.headerLength || fieldCount != m_iFieldCount;
    // The header read brought the descriptors along unless the layout is too wide for it.
    // Nearly every read finds them unchanged, which is told where they lie, without a copy.
    bool brought = m_nHeadReadLength >= kHeadSize + descBytes;
    if (!changed && brought && memcmp(m_pHeadRead + kHeadSize, m_rawFields, descBytes) == 0) return;
    DbfFieldDesc fields[kMaxFields];
    if (brought) {
        memcpy(fields, m_pHeadRead + kHeadSize, descBytes);
    } else {
        int error = 0;
        if (!ReadWhole(Hooks(), m_hFile, kHeadSize, fields, descBytes, &error)) return;
        changed = changed || memcmp(fields, m_rawFields, descBytes) != 0;
        if (!changed) return;
    }
    // A layout that does not fit its rows yet is a file still being written: the old one
    // stays until it does.
    if (!FieldsFit(head, fields, fieldCount)) return;
    memcpy(m_fields, fields, descBytes);
    m_iFieldCount = fieldCount;
    IndexFields();
    // Row 1 came with the header read at the place the old header gave it.
    if (head.headerLength != m_stHead.headerLength) m_bRowOneHeld = false;
}

DbfHead* CProcessDBF::GetHead() {
    return &m_stHead;
}

int CProcessDBF::EnsureRowBuffer(uint32_t size) {
    const DbfHooks& hooks = Hooks();
    if (m_pRecord && m_nRecordBufSize >= size) return 0;
    bool rowInBuffer = m_pRow == nullptr || m_pRow == m_pRecord;
    if (!m_pRecord) {
        char* buffer = static_cast<char*>(hooks.allocRow(hooks.user, size));
        if (!buffer) {
            DBF_REPORT(kLevelResource, "[CProcessDBF::ReadRecord]malloc() fail");
            return -3;
        }
        memset(buffer, ' ', size);
        m_pRecord = buffer;
    } else {
        char* buffer = static_cast<char*>(hooks.growRow(hooks.user, m_pRecord, size));
        if (!buffer) {
            DBF_REPORT(kLevelResource, "[CProcessDBF::ReadRecord]realloc() fail");
            return -4;
        }
        memset(buffer + m_nRecordBufSize, ' ', size - m_nRecordBufSize);
        m_pRecord = buffer;
    }
    m_nRecordBufSize = size;
    if (rowInBuffer) m_pRow = m_pRecord;
    return 0;
}

void CProcessDBF::SetReadAhead(bool on) {
    m_bReadAhead = on;
    if (!on) DropWindow();
}

void CProcessDBF::DropWindow() {
    // A row served from the window stays the current row: it moves to the row buffer, where
    // a row read on its own expects it (and the window's next fill would overwrite it).
    if (m_pRow != nullptr && m_pRecord != nullptr && m_pRow != m_pRecord) {
        memcpy(m_pRecord, m_pRow, m_nRowLength);
        m_pRow = m_pRecord;
    }
    m_nWindowFirst = 0;
    m_nWindowRows = 0;
    m_pWindowRows = nullptr;
}

void CProcessDBF::NoteRowRead(int n) {
    m_nRunLength = m_nRunLength > 0 && n - 1 == m_iCurRecord ? m_nRunLength + 1 : 1;
}

bool CProcessDBF::FillWindow(int n, uint32_t length) {
    const DbfHooks& hooks = Hooks();
    uint32_t count = m_stHead.recordCount;
    if (length == 0 || static_cast<uint32_t>(n) >= count) return false;
    uint64_t rows = static_cast<uint64_t>(count) - static_cast<uint32_t>(n) + 1;
    uint64_t fit = kWindowBytes / length;
    if (rows > fit) rows = fit;
    if (rows < 2) return false;
    uint64_t offset = static_cast<uint64_t>(m_stHead.headerLength) +
                      static_cast<uint64_t>(n - 1) * static_cast<uint64_t>(length);
    size_t lead = static_cast<size_t>(offset % kPageSize);
    size_t bytes = static_cast<size_t>(rows * length);
    if (m_nWindowSize < lead + bytes) {
        size_t size = (lead + bytes + kPageSize - 1) / kPageSize * kPageSize;
        char* window =
            static_cast<char*>(operator new(size, std::align_val_t(kPageSize), std::nothrow));
        // Without a window the rows are read one by one.
        if (!window) return false;
        if (m_pWindow) operator delete(m_pWindow, std::align_val_t(kPageSize));
        m_pWindow = window;
        m_nWindowSize = size;
    }
    int error = 0;
    long got = hooks.readAt(hooks.user, m_hFile, offset, m_pWindow + lead, bytes, &error);
    // A failed or short read is left to the row's own read, which reports it as it always has.
    if (got < static_cast<long>(length)) return false;
    m_pWindowRows = m_pWindow + lead;
    m_nWindowFirst = n;
    m_nWindowRows = static_cast<int>(static_cast<uint64_t>(got) / length);
    return true;
}

bool CProcessDBF::ReadFromWindow(int n, uint32_t length) {
    bool held = m_nWindowRows > 0 && n >= m_nWindowFirst && n - m_nWindowFirst < m_nWindowRows;
    if (!held) {
        DropWindow();
        if (!m_bReadAhead || m_nRunLength < 2 || n - 1 != m_iCurRecord || !FillWindow(n, length))
            return false;
    }
    // Served where it lies: a pass copies no row.
    m_pRow = m_pWindowRows + static_cast<size_t>(n - m_nWindowFirst) * static_cast<size_t>(length);
    NoteRowRead(n);
    m_iCurRecord = n;
    m_nRowLength = length;
    return true;
}

int CProcessDBF::ReadRecord(int n) {
    const DbfHooks& hooks = Hooks();
    if (n < 1) return -1;
    uint32_t length = m_stHead.recordLength;
    // Row 1 as the header read brought it serves one read of row 1, the next read only.
    bool heldRowOne = m_bRowOneHeld && n == 1;
    m_bRowOneHeld = false;
    int r = EnsureRowBuffer(RowBufferSize(length));
    if (r == 0 && !m_hFile.IsValid()) r = -1;
    if (r != 0) {
        m_nRunLength = 0;
        return r;
    }
    if (ReadFromWindow(n, length)) return 0;
    if (heldRowOne) {
        memcpy(m_pRecord + length, m_pRecord, length);
        memcpy(m_pRecord, m_pHeadRead + m_stHead.headerLength, length);
        NoteRowRead(n);
        m_iCurRecord = n;
        m_nRowLength = length;
        return 0;
    }

    uint64_t offset = static_cast<uint64_t>(m_stHead.headerLength) +
                      static_cast<uint64_t>(n - 1) * static_cast<uint64_t>(length);
    memcpy(m_pRecord + length, m_pRecord, length);
    int error = 0;
    long got = hooks.readAt(hooks.user, m_hFile, offset, m_pRecord, length, &error);
    if (got == static_cast<long>(length)) {
        NoteRowRead(n);
        m_iCurRecord = n;
        m_nRowLength = length;
        return 0;
    }
    m_nRunLength = 0;
    // A failed read may also have filled part of the buffer before it stopped.
    if (got != 0) memcpy(m_pRecord, m_pRecord + length, length);
    // Only the first `length` bytes of the kept row survived the copy.
    if (m_nRowLength > length) m_nRowLength = length;
    if (got < 0 && error != 0) {
        m_nLastError = error;
        DBF_REPORT(kLevelNotice,
                   "[CProcessDBF::ReadRecord] 读取文件第" << n << "行失败,返回错误代码：" << error);
    }
    return -1;
}

int CProcessDBF::FieldIndex(const char* name) const {
    if (!name) return -1;
    return FindField(name, strnlen(name, kNameBytes + 1));
}

int CProcessDBF::SelectData(int n) {
    if (n < 1) return -1;
    // Only counted rows are read: bytes past the count may be a row still being written or
    // one the writer dropped.
    if (static_cast<uint32_t>(n) > m_stHead.recordCount) {
        if (ReadHead() != 0) return -2;
        if (static_cast<uint32_t>(n) > m_stHead.recordCount) {
            m_bEof = true;
            return 1;
        }
    }
    int r = ReadRecord(n);
    if (r == 0) {
        m_bEof = false;
        return 0;
    }
    if (r != -1) return -5;
    m_bEof = true;
    return 1;
}

// CProcessDBF: reads a dBASE file row by row while another process rewrites it.
//
// The reader never writes, locks or creates the file. It re-reads the 32-byte header when it
// needs a fresh record count and reads rows at their computed position. Every header re-read
// asks whether the path still names the open file; when it names another one (renamed over,
// the old one moved away, its folder replaced, a symbolic link pointed elsewhere), the reader
// switches to that file by itself, and when nothing that opens is there it closes. Each instance is
// used by one thread only. Failures are returned as the codes below; each operation logs at most
// one message of its own through the plug-in's Log (an Open whose header read fails also passes on
// ReadHead's).
//
// No value read from the file can make the reader touch memory outside its buffers: a field
// that does not lie inside the row read gives -4, whatever the header and descriptors claim.
//
// By default every row is read with one positioned read of its own, at the moment it is asked
// for, except row 1 right after ReadHeadWithRowOne: that header read brings it along (the
// header, the descriptors and row 1 lie together at the start of the file), and the next
// read of row 1 takes it from there. A reader set to read ahead (SetReadAhead, for passes over the
// whole file) serves rows asked for in order from a window instead: once two rows in a row have
// been read since the header was last read, the next one brings up to kWindowBytes of the counted
// rows that follow it in with one positioned read into a page-aligned buffer. The window is dropped
// whenever the header is read again, the file is opened, closed or replaced, or a row outside
// it is asked for, so a pass that starts by reading the header sees every row as the file
// held it at some moment of that pass, and a row asked for alone still costs one read of its
// own. The file is never mapped: a writer that shrinks it would fault the process.
//
// Every file operation, every allocation of the row buffer and every message goes through a
// table of hooks (DbfHooks below). A reader made without one uses DbfOsHooks(): the OS layer
// (and so whatever table of OS calls a test installed there) and the plug-in's Log.
#ifndef MDLINK_SRC_DBF_PROCESS_DBF_H
#define MDLINK_SRC_DBF_PROCESS_DBF_H

#include <cstddef>
#include <cstdint>

#include "../os/os.h"

// What a reader does to the outside: open, read and close its file, ask whether the path
// still names the open file, hold its row buffer, and report a failure. Every function must
// be set; each gets `user` as its first argument. A reader calls them only from the thread
// that uses it, so a table given to one reader need not lock; the built-in table serves every
// reader made without one, on whatever threads those run. A table of its own is for a reader
// fed from somewhere else than the disk (files in memory, for tests and fuzzers); faults of
// the disk, of memory and of the clock are injected below, in the OS layer's table.
//
// A file is an mdos::FileHandle that only the table gives meaning to: the reader tests it
// with IsValid() and otherwise only hands it back. A handle from `open` is the reader's
// until it passes it to `close`, which it does exactly once for each valid handle.
struct DbfHooks {
    void* user;
    // Opens the file at `path` (NUL-terminated, shorter than CProcessDBF::kPathSize) for
    // reading. On failure: an invalid handle, and *lastError set to a code for the message.
    mdos::FileHandle (*open)(void* user, const char* path, int* lastError);
    // Reads up to `length` bytes at `offset` into `buffer`: the number read (less than
    // `length` at the end of the file, 0 past it), or -1 with *lastError set. May have
    // written into `buffer` before failing.
    long (*readAt)(void* user, const mdos::FileHandle& file, uint64_t offset, void* buffer,
                   size_t length, int* lastError);
    void (*close)(void* user, const mdos::FileHandle& file);
    // True while `path` still names the file `file` was opened on; false once something else
    // was put there (the reader then opens the path anew). Asked at every header read.
    bool (*isSameFile)(void* user, const mdos::FileHandle& file, const char* path);
    // The row buffer: malloc, realloc and free as the C library gives them (NULL for no
    // memory; a failed growth leaves the old block as it was). A reader grows and releases
    // its buffer through the table it was made with. The read-ahead window does not come
    // from here: without it rows are read one by one.
    void* (*allocRow)(void* user, size_t size);
    void* (*growRow)(void* user, void* block, size_t size);
    void (*freeRow)(void* user, void* block);
    // One message, NUL-terminated, in the texts' character set (GBK; UTF-8 in clang builds),
    // with one of the levels of common/log.h. The text is valid during the call only.
    void (*report)(void* user, const char* text, int level);
};

// The built-in table: mdos::OpenShared, ReadAt, CloseFile and IsSameFile (one look-up of the
// path), mdos::AllocBlock, GrowBlock and FreeBlock, and Log. Its user pointer is NULL. A
// test that changes one operation copies it and replaces that one.
const DbfHooks& DbfOsHooks();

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
    enum { kMaxFields = 254, kPathSize = 1024, kWindowBytes = 256 * 1024 };

    // Uses DbfOsHooks().
    CProcessDBF();
    // Uses a copy of `hooks` for its whole life; what the user pointer points at must outlive
    // the reader.
    explicit CProcessDBF(const DbfHooks& hooks);
    ~CProcessDBF();

    // Opens the file and positions on row 1 when there is one. A path of more than 1023
    // characters is refused (-1) rather than cut to another name.
    // 0; -1 not opened; -2 header not read; -3 field count not 1..254; -4 descriptors not read
    // completely; -5 no memory for the row buffer; -6 the record length does not hold the
    // fields. On failure the reader is left closed.
    int Open(const char* path);
    // Empties the field map, clears the active flag and the header image and closes the
    // handle. Safe when closed.
    void Close();
    // Re-reads the 32-byte header; the image keeps its last good value when the read fails.
    // While active, first reopens the path when it names another file than the open handle
    // (descriptors and field map are taken from the new file); a replacement that opens but
    // cannot be read whole (or whose fields do not fit its rows) is ignored and the old
    // handle kept, as a file still being written. When nothing at the path opens (missing,
    // a folder, a FIFO), the reader is closed, and the next Open takes what is put there.
    // 0; -2 when fewer than 32 bytes came, when the new record length no longer holds the
    // fields (the image is kept then too), or when the reader was closed so.
    int ReadHead();
    // ReadHead for a caller that reads row 1 next (the source step): while active, the one
    // read that brings the header brings the descriptors and row 1 with it, and the next
    // read of row 1, if it comes before any other row is read, is served from it. Unlike
    // ReadHead it also notices a file rewritten in place with other columns, and takes their
    // descriptors (LayoutVersion changes). The same results as ReadHead; a read that comes back
    // short after the header's 32 bytes only leaves row 1 to be read on its own.
    int ReadHeadWithRowOne();
    // The header image last read; callers read the record count from it.
    DbfHead* GetHead();
    bool IsActive() const { return m_bActive; }
    bool IsEof() const { return m_bEof; }
    // Puts row n (1-based) in the buffer. A row beyond the known record count re-reads the
    // header first; only rows within the count are read.
    // 0 done; 1 end of file (sets end of file); -1 n below 1; -2 header re-read failed; -5 read
    // failed (no memory for the row buffer).
    int GoRecord(int n);
    // Reads row n into the buffer, keeping the previous row behind it; an incomplete row
    // leaves the previous row current.
    // 0; -1 short read or read error (end of file); -3/-4 no memory.
    int ReadRecord(int n);
    // The descriptor index of a field name (exact, case-sensitive; the first of equal names),
    // or -1 (also for NULL). Valid until LayoutVersion() changes.
    int FieldIndex(const char* name) const;
    // Lets rows asked for in order be served from a window read ahead (see above); off at
    // construction, kept across Open and Close. Turning it off drops the window.
    void SetReadAhead(bool on);
    // The descriptor at `index` (its offset is the field's place in a row), or NULL for an
    // index outside 0..field count - 1. Valid while LayoutVersion() stays the same.
    const DbfFieldDesc* GetFieldDesc(int index) const;
    // Changes whenever the descriptors are read anew (Open, or a reopen onto a replacement):
    // indexes from FieldIndex stay valid while it stays the same.
    uint32_t LayoutVersion() const { return m_nLayoutVersion; }
    // The bytes a field holds in the current row, as stored: what the field reads of
    // dbf/dbf_fields.h cut their texts from, and what a pass compares rows by. *bytes points
    // into the reader's buffers and is valid until the next read or Close. Returns the
    // field's length; -3 bad index; -4 field outside the row.
    int FieldBytesAt(int index, const char** bytes) const;

    // The current row (record length bytes), or NULL before the first row.
    const char* GetRecordBuffer() const;

    // The row last put in the buffer (0 before the first).
    int GetCurRecord() const { return m_iCurRecord; }
    int GetFieldCount() const { return m_iFieldCount; }
    int GetLastError() const { return m_nLastError; }

    CProcessDBF(const CProcessDBF&) = delete;
    CProcessDBF& operator=(const CProcessDBF&) = delete;

  private:
    // GoRecord's read of row n when the read-ahead window does not serve it: re-reads the
    // header for a row beyond the count; 0; 1 at end of file (beyond the count, or an
    // incomplete row); -1 n below 1; -2 header re-read failed; -5 no memory.
    int SelectData(int n);
    // The table the reader was made with.
    const DbfHooks& Hooks() const;
    // Sends one message through the table's report hook.
    void Report(const char* text, int level) const;
    // Sets the in-memory offsets of the descriptors and fills the name table from them.
    void IndexFields();
    // The index of the first field named `name` (its first `length` bytes), or -1.
    int FindField(const char* name, size_t length) const;
    enum class Reopen { kFollowed, kIncomplete, kNotOpened };
    // Opens the path anew after the header read found it naming another file: kFollowed, the
    // reader reads the new file (its descriptors and field map); kIncomplete, the new file
    // opened but is not a whole layout yet, the old handle is kept; kNotOpened, nothing at the
    // path opens (*openError its code), the old handle is kept.
    Reopen ReopenReplaced(int* openError);
    int ReadHeadFrom(bool withRowOne);
    // After a header read with row 1: the file was rewritten in place with other columns
    // (in another order, added or removed) when its descriptors differ from those read
    // before; the reader then takes them (its field map and LayoutVersion) once they fit
    // the header's record length.
    void FollowRewrittenLayout(const DbfHead& head);
    // Reads the 32-byte header into *head (true), with `withRowOne` row 1 in the same read
    // when the layout last read puts it within reach; *lastError is a failed read's code, 0
    // for a short one.
    bool ReadHeadBytes(bool withRowOne, DbfHead* head, int* lastError);
    // Makes the row buffer hold `size` bytes: 0; -3 first allocation failed; -4 growth failed.
    int EnsureRowBuffer(uint32_t size);
    // Puts row n in the buffer from the window, filling the window first when n continues a
    // run of rows read in order. False when the row must be read on its own.
    bool ReadFromWindow(int n, uint32_t length);
    bool FillWindow(int n, uint32_t length);
    void DropWindow();
    // Counts row n, just read, into the run of rows read in order.
    void NoteRowRead(int n);

    DbfHooks m_stHooks;
    char m_szFileName[kPathSize];
    mdos::FileHandle m_hFile;
    DbfHead m_stHead;
    DbfFieldDesc m_fields[kMaxFields];
    // The descriptors as the file stores them (m_fields holds the offsets in their place):
    // a header read compares the file's with them.
    DbfFieldDesc m_rawFields[kMaxFields];
    int m_iFieldCount;
    // The field names by hash, open addressing: descriptor index + 1 in a slot, 0 for an
    // empty one. A name is looked up for every value read by name, so without building a
    // string or walking a tree.
    enum { kNameSlots = 512 };
    int16_t m_nameSlots[kNameSlots];
    char* m_pRecord;
    // The current row's bytes: the first half of m_pRecord, or a row of the window.
    const char* m_pRow;
    uint32_t m_nRecordBufSize;
    // The length of the current row (at m_pRow): fields are checked against
    // it, not against a header that may have changed since.
    uint32_t m_nRowLength;
    int m_iCurRecord;
    bool m_bActive;
    bool m_bEof;
    int m_nLastError;
    uint32_t m_nLayoutVersion;
    bool m_bReadAhead;
    // Rows read in order, each the one after the last, since the header was last read.
    int m_nRunLength;
    // The window: a page-aligned buffer of m_nWindowSize bytes (allocated on first use, kept
    // until destruction) holding m_nWindowRows whole rows from row m_nWindowFirst on, the
    // first at m_pWindowRows.
    char* m_pWindow;
    size_t m_nWindowSize;
    const char* m_pWindowRows;
    int m_nWindowFirst;
    int m_nWindowRows;
    // The header read: the header through row 1 in one read, into m_pHeadRead (allocated on
    // first use, kept until destruction; not from the table, like the window). Row 1 is held
    // from it, for the next read of row 1 only, while m_bRowOneHeld.
    enum { kHeadReadBytes = 8192 };
    char* m_pHeadRead;
    uint32_t m_nHeadReadLength;  // the bytes the last header read brought into it
    bool m_bRowOneHeld;
};

// Inline for a row the window holds: a pass asks for every row this way.
inline int CProcessDBF::GoRecord(int n) {
    if (n >= m_nWindowFirst && n - m_nWindowFirst < m_nWindowRows &&
        static_cast<uint32_t>(n) <= m_stHead.recordCount) {
        const uint32_t length = m_stHead.recordLength;
        m_bRowOneHeld = false;
        m_pRow = m_pWindowRows + static_cast<size_t>(n - m_nWindowFirst) * length;
        m_nRunLength = m_nRunLength > 0 && n - 1 == m_iCurRecord ? m_nRunLength + 1 : 1;
        m_iCurRecord = n;
        m_nRowLength = length;
        m_bEof = false;
        return 0;
    }
    return SelectData(n);
}

inline const char* CProcessDBF::GetRecordBuffer() const {
    return m_iCurRecord > 0 ? m_pRow : nullptr;
}

inline const DbfFieldDesc* CProcessDBF::GetFieldDesc(int index) const {
    return index >= 0 && index < m_iFieldCount ? &m_fields[index] : nullptr;
}

// Inline: a pass calls it for every watched column of every row.
inline int CProcessDBF::FieldBytesAt(int index, const char** bytes) const {
    if (index < 0 || index >= m_iFieldCount) return -3;
    const DbfFieldDesc& field = m_fields[index];
    uint64_t end = static_cast<uint64_t>(field.offset) + field.length;
    if (!m_pRow || end > m_nRowLength || (m_pRow == m_pRecord && end > m_nRecordBufSize)) return -4;
    *bytes = m_pRow + field.offset;
    return field.length;
}

#endif  // MDLINK_SRC_DBF_PROCESS_DBF_H

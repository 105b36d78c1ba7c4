// What the three real-time streams share: opening and re-reading a file's header, testing
// the date of row 1, reading fields into fixed-width record slots, declaring layouts,
// creating packers and messages, and building and sending the UDP messages. Internal to
// streams/. Every function runs on the thread of its caller and keeps no state.
#ifndef MDLINK_SRC_STREAMS_STREAM_UTIL_H
#define MDLINK_SRC_STREAMS_STREAM_UTIL_H

#include <cstddef>
#include <cstring>
#include <map>
#include <new>

#include "../../host/msgbus/msgbus.h"
#include "../common/text_scan.h"
#include "../common/text_util.h"
#include "../dbf/process_dbf.h"
#include "../publish/packers.h"

namespace streams {

enum {
    kFieldBufSize = 256,     // a DBF field is at most 255 characters
    kUdpTextSize = 1024,     // m_szHkhqUdpText, m_szScxxUdpText
    kUdpFunctionNo = 620025  // both UDP messages
};

// The log texts of a stream's open and header steps. Each prefix is followed by the path or
// the reader's result code.
struct StreamOpenTexts {
    const char* noPath;      // the path is empty
    const char* openPrefix;  // + path + "]失败,请检查dbf文件是否正常!"
    const char* headPrefix;  // + ReadHead's result
    const char* noHeader;    // no usable record count; NULL logs nothing
    bool closeOnNoHeader;    // close the reader after a missing record count
    int minRecords;          // the smallest record count that is usable
};

enum class OpenStep { kReady, kNoPath, kOpenFailed, kHeadFailed, kNoHeader };

// The source step (OpenDbfSource) with the stream's texts, then the record count in
// *count. Every step but kReady has logged its text (all at level 8); after kHeadFailed the
// reader is closed. A count above what a row number can hold counts as no header.
OpenStep OpenStreamFile(CProcessDBF& dbf, const char* path, const StreamOpenTexts& texts,
                        int* count);

// True when row 1 could be read and the first 8 characters of its date column (blanks cut)
// differ from today. A row 1 that cannot be read is not taken as a wrong date. The reader
// stays on row 1 when it was read.
bool RowOneDateDiffers(CProcessDBF& dbf, const char* column);

// The descriptor indexes of the columns a stream reads, resolved from the reader's layout
// after each header read (a replaced file may bring another layout). A column the file
// lacks has index -1 and reads as empty.
template <size_t N>
struct ColumnSet {
    int at[N];
    void Resolve(const CProcessDBF& dbf, const char* const (&names)[N]) {
        for (size_t i = 0; i < N; ++i) at[i] = dbf.FieldIndex(names[i]);
    }
};

// The current row's value of a column as the reader copies it (up to its first NUL) with
// blanks cut at both ends: the text a record's slot is filled with, so that an unchanged
// column always equals its slot. Empty when the column cannot be read. FieldView gives it
// as *value and its length, pointing into the row (valid until the reader's next read),
// FieldAt as a copy held in `buffer`.
size_t FieldView(const CProcessDBF& dbf, int index, const char** value);
const char* FieldAt(CProcessDBF& dbf, int index, char (&buffer)[kFieldBufSize]);

// Reads a column of the current row into a fixed-width record slot: blanks cut, cut to the
// slot's width, NUL-terminated.
template <size_t N>
void ReadSlot(CProcessDBF& dbf, int index, char (&slot)[N]) {
    // GetTrimmedFieldAt inline: a fill of a record puts every column in its slot.
    memset(slot, 0, N);
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    if (length <= 0) return;
    size_t begin = 0;
    size_t size = textscan::TrimmedText(bytes, static_cast<size_t>(length), &begin);
    memcpy(slot, bytes + begin, size < N - 1 ? size : N - 1);
}

// True when the current row's value (blanks cut) differs from `slot` in its first `width`
// characters.
bool FieldDiffers(CProcessDBF& dbf, int index, const char* slot, size_t width);

// Reads a column of the current row (blanks cut) as a decimal integer.
int ReadIntField(CProcessDBF& dbf, int index);

// A packer (version 33) or ESB message to create when its member is NULL, and the text
// logged at level 8 when the factory gives NULL. Exactly one of the two pointers is set.
struct Creation {
    IPacker** packer;
    IEsbMessage** message;
    const char* failText;
};

// Creates, in order, every member still NULL and takes its reference; stops at the first
// failure, logs its text and returns false.
bool CreateAll(const Creation* list, size_t count);

// Allocates a zero-filled 1024-byte UDP text buffer when *text is NULL, else zeroes it.
// False when no memory was obtained.
bool EnsureUdpText(char*& text);

// Writes a UDP text record into `out` (kUdpTextSize bytes, holding zeros or what the last
// call left, and zeros after the record: zeros after it again): the header
// `kind` padded with blanks to 6 characters ("%-6s"), whose last L characters are then
// overwritten by the body's length (L digits, right-aligned), then the body and a NUL.
// Returns the record's length without the NUL, or -1 when L is not 1 to 5 or the record
// does not fit.
int BuildUdpText(char* out, const char* kind, const char* body, int bodyLength);

// snprintf(out, size, "%s%s...", parts...) without reading a format: the texts one after
// the other, cut to size - 1 characters, NUL-terminated; returns their length together.
int JoinTexts(char* out, size_t size, const char* const* parts, size_t count);

// Sends a UDP message: function 620025, item 8 the text record, item 53 the value 11,
// item 54 the finished UDP pack; ClearRows; Encode; then, while UDP pushing is enabled,
// SetOnQueuePushToUDP with `stream` (0 Hong Kong quotes, 1 market status).
void PublishUdp(IPacker* packer, IEsbMessage* message, const char* text, int textLength,
                int stream);

// Deletes every record of a map and empties it.
template <typename Rec>
void DeleteAll(std::map<int, Rec*>& map) {
    for (auto& entry : map) delete entry.second;
    map.clear();
}

// Creates a zero-filled record and stores it under `row` at `hint`, the place a walk of the
// map in ascending row order has reached.
// NULL when no memory was obtained; the map is then unchanged.
template <typename Rec>
Rec* CreateInPass(std::map<int, Rec*>& map, typename std::map<int, Rec*>::iterator& hint, int row) {
    Rec* rec = new (std::nothrow) Rec();
    if (rec == nullptr) return nullptr;
    try {
        hint = map.emplace_hint(hint, row, rec);
    } catch (const std::bad_alloc&) {
        delete rec;
        return nullptr;
    }
    return rec;
}

}  // namespace streams

#endif  // MDLINK_SRC_STREAMS_STREAM_UTIL_H

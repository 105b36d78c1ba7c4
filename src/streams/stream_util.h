// What the three real-time streams share: comparing a field with a record's slot, declaring
// layouts, creating packers and messages, and building and sending the UDP messages. Internal to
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

// True when the current row's value of a column (DbfFieldView) differs from `slot` in its
// first `width` characters, as strncmp compares them, without copying the value.
bool SlotDiffers(const CProcessDBF& dbf, int index, const char* slot, size_t width);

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

#include "stream_util.h"

#include <cstring>

#include "../common/log.h"
#include "../dbf/dbf_fields.h"
#include "../publish/settings.h"
#include "udp_push.h"

namespace streams {

namespace {

enum { kUdpHeaderSize = 6 };

}  // namespace

bool SlotDiffers(const CProcessDBF& dbf, int index, const char* slot, size_t width) {
    const char* value = nullptr;
    size_t length = DbfFieldView(dbf, index, &value);
    size_t compared = length < width ? length : width;
    return strnlen(slot, width) != compared || memcmp(value, slot, compared) != 0;
}

bool CreateAll(const Creation* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bool made = list[i].packer != nullptr ? EnsurePacker(*list[i].packer, 33)
                                              : EnsureEsb(*list[i].message);
        if (!made) {
            LOGMSG(kLevelError, list[i].failText);
            return false;
        }
    }
    return true;
}

bool EnsureUdpText(char*& text) {
    if (text == nullptr) text = new (std::nothrow) char[kUdpTextSize];
    if (text == nullptr) return false;
    memset(text, 0, kUdpTextSize);
    return true;
}

int BuildUdpText(char* out, const char* kind, const char* body, int bodyLength) {
    if (bodyLength < 0 || bodyLength > kUdpTextSize - 1 - kUdpHeaderSize) {
        memset(out, 0, kUdpTextSize);
        return -1;
    }
    // "%-6s" of the kind, its end overwritten by "%d" of the body's length; by hand, as
    // every message of a pass needs one.
    char digits[16];
    int length = 0;
    int rest = bodyLength;
    do {
        digits[length++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (length > 5) {
        memset(out, 0, kUdpTextSize);
        return -1;
    }
    size_t kindLength = strnlen(kind, kUdpHeaderSize);
    memcpy(out, kind, kindLength);
    memset(out + kindLength, ' ', kUdpHeaderSize - kindLength);
    for (int i = 0; i < length; ++i) out[kUdpHeaderSize - 1 - i] = digits[i];
    memcpy(out + kUdpHeaderSize, body, static_cast<size_t>(bodyLength));
    // The buffer held the last record and zeros after it (it is zero-filled when made, and
    // records hold no NUL): only what the last record held beyond this one is zeroed, found
    // from this one's end rather than by measuring the last from the start.
    size_t total = static_cast<size_t>(kUdpHeaderSize + bodyLength);
    memset(out + total, 0, strnlen(out + total, kUdpTextSize - total));
    return static_cast<int>(total);
}

int JoinTexts(char* out, size_t size, const char* const* parts, size_t count) {
    // Byte by byte: the parts are a few characters each, where finding a part's length and
    // then copying it costs two calls a part.
    const size_t room = size > 0 ? size - 1 : 0;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i];
        while (*part != '\0' && total < room) out[total++] = *part++;
        if (*part != '\0') total += strlen(part);  // past the room: counted only
    }
    if (size > 0) out[total < size ? total : size - 1] = '\0';
    return static_cast<int>(total);
}

void PublishUdp(IPacker* packer, IEsbMessage* message, const char* text, int textLength,
                int stream) {
    message->SetFunctionNo(0, kUdpFunctionNo);
    message->TagItem(8)->SetRawValue(text, textLength);
    message->TagItem(53)->SetIntValue(11, 0);
    message->TagItem(54)->SetRawValue(packer->PackBytes(), packer->PackSize());
    packer->ClearRows();
    int length = 0;
    const char* bytes = message->Encode(&length);
    if (g_bUdpEnabled != 0) SetOnQueuePushToUDP(bytes, length, 0, 0, stream);
}

}  // namespace streams

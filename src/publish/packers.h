// Packing into the host's packers and ESB messages: creating and releasing them, declaring
// a layout, and publishing a finished pack through the data callback. Every function runs
// on the thread of its caller; a packer or message is used by one thread at a time.
#ifndef MDLINK_SRC_PUBLISH_PACKERS_H
#define MDLINK_SRC_PUBLISH_PACKERS_H

#include <cstddef>

#include "../../host/msgbus/msgbus.h"

// Releases a packer as release-all does: frees its bytes, drops the reference, sets NULL.
void ReleasePacker(IPacker*& packer);
// Drops a message's reference and sets it to NULL.
void ReleaseEsb(IEsbMessage*& message);
// Releases every packer and message of a room's lists (NULL entries are skipped).
template <size_t P, size_t M>
void ReleaseAllOf(IPacker** const (&packers)[P], IEsbMessage** const (&messages)[M]) {
    for (IPacker** packer : packers) ReleasePacker(*packer);
    for (IEsbMessage** message : messages) ReleaseEsb(*message);
}

// Creates a packer or message when the member is NULL and takes its reference. False when
// the factory gave NULL (the caller logs).
bool EnsurePacker(IPacker*& packer, int version);
bool EnsureEsb(IEsbMessage*& message);

// One field of a message layout; every field is declared with width 255 and scale 4.
struct LayoutField {
    const char* name;
    char type;
};

// OpenPack and one DefineField per field, in order.
void DefineLayout(IPacker* packer, const LayoutField* fields, size_t count);
template <size_t N>
void DefineLayout(IPacker* packer, const LayoutField (&fields)[N]) {
    DefineLayout(packer, fields, N);
}

// Publishes a finished pack: function number, tag 8 with the pack's bytes, ClearRows,
// Encode, and the data callback with `kind`. -1 when the encoding failed.
int PublishPack(IPacker* packer, IEsbMessage* message, int functionNo, int kind);

#endif  // MDLINK_SRC_PUBLISH_PACKERS_H

// Constants of the pack and ESB message encodings (docs/msgbus.md), shared by the encoder in
// msgbus.cpp and the decoder in msgdecode.cpp so the two cannot drift apart.
#ifndef MDLINK_HOST_MSGBUS_MSGWIRE_H
#define MDLINK_HOST_MSGBUS_MSGWIRE_H

#include <cstddef>
#include <cstdint>

namespace msgwire {

constexpr unsigned char kPackMagic[4] = {'M', 'B', 'P', 'K'};
constexpr unsigned char kMessageMagic[4] = {'M', 'B', 'E', 'S'};
constexpr unsigned char kFormat = 1;

// Item kinds of an ESB message.
constexpr unsigned char kItemInt = 0;
constexpr unsigned char kItemRaw = 1;

// A field name is stored with a one-byte length.
constexpr size_t kMaxNameLength = 255;
// Limits both sides keep: the packer ignores fields beyond kMaxFields, the decoder refuses
// counts above them before it sizes anything.
constexpr size_t kMaxFields = 4096;
constexpr uint32_t kMaxRows = 1u << 24;
constexpr uint32_t kMaxItems = 1u << 20;

}  // namespace msgwire

#endif  // MDLINK_HOST_MSGBUS_MSGWIRE_H

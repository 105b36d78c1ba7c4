// Fuzzes the decoder of packs and ESB messages.
#include <cstdint>
#include <string>

#include "host/msgbus/msgdecode.h"

// Feeds the same bytes to the message decoder and the pack decoder in turn, then reads what
// decoded; results are dropped, so only a crash or sanitizer report counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    msgbus::Message message;
    if (msgbus::DecodeMessage(data, size, &message, &error)) {
        for (const msgbus::Item& item : message.items) {
            msgbus::Pack nested;
            if (item.raw) msgbus::DecodePack(item.bytes.data(), item.bytes.size(), &nested, &error);
        }
    }
    msgbus::Pack pack;
    if (msgbus::DecodePack(data, size, &pack, &error)) {
        for (size_t row = 0; row < pack.rows.size(); ++row) {
            // Each field is read both as text and as integer, with no look at its type.
            for (const msgbus::FieldDef& field : pack.fields) {
                pack.Text(row, field.name);
                pack.Int(row, field.name);
            }
        }
    }
    // Runs on every input, even one both decoders refused.
    msgbus::LooksLikePack(data, size);
    return 0;
}

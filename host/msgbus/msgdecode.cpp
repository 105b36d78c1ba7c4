// Placeholder until the decoder is built.
#include "msgdecode.h"

namespace msgbus {
int Pack::FieldIndex(const std::string&) const {
    return -1;
}
std::string Pack::Text(size_t, const std::string&) const {
    return std::string();
}
int Pack::Int(size_t, const std::string&) const {
    return 0;
}
const Item* Message::Find(int) const {
    return nullptr;
}
bool DecodePack(const void*, size_t, Pack*, std::string*) {
    return false;
}
bool DecodeMessage(const void*, size_t, Message*, std::string*) {
    return false;
}
bool LooksLikePack(const void*, size_t) {
    return false;
}
}  // namespace msgbus

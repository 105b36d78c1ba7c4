// Little-endian encoding of the recording's fields, the same on every system: integers of
// fixed width, texts and byte strings as a 32-bit length and the bytes. Internal to mdrec.
#ifndef MDLINK_TOOLS_COMMON_MDREC_CODEC_H
#define MDLINK_TOOLS_COMMON_MDREC_CODEC_H

#include <cstdint>
#include <string>

namespace mdrec {
namespace codec {

struct Out {
    std::string bytes;
    void Unsigned(uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void U8(uint8_t v) { Unsigned(v, 1); }
    void U16(uint16_t v) { Unsigned(v, 2); }
    void U32(uint32_t v) { Unsigned(v, 4); }
    void U64(uint64_t v) { Unsigned(v, 8); }
    void I32(int32_t v) { Unsigned(static_cast<uint32_t>(v), 4); }
    void I64(int64_t v) { Unsigned(static_cast<uint64_t>(v), 8); }
    void Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        bytes += s;
    }
};

// Reads what Out wrote. Once a read runs past the end, `ok` is false and every later read
// gives zeros.
struct In {
    explicit In(const std::string& data) : m_data(data) {}
    bool ok = true;
    uint64_t Unsigned(int width) {
        if (!ok || m_data.size() - m_at < static_cast<size_t>(width)) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(m_data[m_at + i])) << (8 * i);
        m_at += static_cast<size_t>(width);
        return value;
    }
    void U8(uint8_t* v) { *v = static_cast<uint8_t>(Unsigned(1)); }
    void U16(uint16_t* v) { *v = static_cast<uint16_t>(Unsigned(2)); }
    void U32(uint32_t* v) { *v = static_cast<uint32_t>(Unsigned(4)); }
    void U64(uint64_t* v) { *v = Unsigned(8); }
    void I32(int32_t* v) { *v = static_cast<int32_t>(static_cast<uint32_t>(Unsigned(4))); }
    void I64(int64_t* v) { *v = static_cast<int64_t>(Unsigned(8)); }
    void Str(std::string* s) {
        uint32_t size = static_cast<uint32_t>(Unsigned(4));
        if (!ok || m_data.size() - m_at < size) {
            ok = false;
            s->clear();
            return;
        }
        s->assign(m_data, m_at, size);
        m_at += size;
    }
    bool AtEnd() const { return ok && m_at == m_data.size(); }

  private:
    const std::string& m_data;
    size_t m_at = 0;
};

}  // namespace codec
}  // namespace mdrec

#endif  // MDLINK_TOOLS_COMMON_MDREC_CODEC_H

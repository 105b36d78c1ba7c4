// Decoder of the pack and ESB message encodings (docs/msgbus.md). Every read is checked
// against what is left of the buffer, and every count against both a fixed limit and the
// bytes left, before it sizes anything.
#include "msgdecode.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "msgwire.h"

namespace msgbus {
namespace {

// A cursor over a buffer it borrows, so the buffer must outlive the reader. m_p and m_left move
// only together, in Skip, after the read has checked the length. Multi-byte integers are
// little-endian. A read that fails leaves the cursor in place, except Blob, which may already have
// consumed its length; the decoders therefore give up at the first failure.
class Reader {
  public:
    // A null buffer counts as empty whatever length is passed, so the first read of a byte fails
    // before m_p is dereferenced.
    Reader(const void* data, size_t length)
        : m_p(static_cast<const unsigned char*>(data)), m_left(data != nullptr ? length : 0) {}

    size_t Left() const { return m_left; }

    bool U8(unsigned* out) {
        if (m_left < 1) return false;
        *out = m_p[0];
        Skip(1);
        return true;
    }
    bool U16(uint32_t* out) {
        if (m_left < 2) return false;
        *out = static_cast<uint32_t>(m_p[0]) | (static_cast<uint32_t>(m_p[1]) << 8);
        Skip(2);
        return true;
    }
    bool U32(uint32_t* out) {
        if (m_left < 4) return false;
        uint32_t value = 0;
        // Starts at the highest byte and shifts it up: 2C 01 00 00 gives 0x012C, which is 300.
        for (int i = 3; i >= 0; --i) value = (value << 8) | m_p[i];
        *out = value;
        Skip(4);
        return true;
    }
    // Values above 0x7FFFFFFF are rebuilt from their complement: 0xFFFFFFFF has complement 0 and
    // gives -1, and 0x80000000 gives -2147483647 - 1, the smallest int, without an overflow on the
    // way.
    bool I32(int* out) {
        uint32_t value = 0;
        if (!U32(&value)) return false;
        // Two's complement without an implementation-defined narrowing.
        *out = value <= 0x7FFFFFFFu ? static_cast<int>(value) : -static_cast<int>(~value) - 1;
        return true;
    }
    bool Bytes(size_t count, std::string* out) {
        // The comparison comes before assign, so a length field claiming gigabytes in a short
        // buffer fails without allocating.
        if (count > m_left) return false;
        out->assign(reinterpret_cast<const char*>(m_p), count);
        Skip(count);
        return true;
    }
    // A u32 length and that many bytes.
    bool Blob(std::string* out) {
        uint32_t length = 0;
        return U32(&length) && Bytes(length, out);
    }
    // Needs five bytes, the four of the magic and the format number, and consumes them only when
    // all of them match.
    bool Magic(const unsigned char (&magic)[4]) {
        if (m_left < 5 || std::memcmp(m_p, magic, 4) != 0 || m_p[4] != msgwire::kFormat) {
            return false;
        }
        Skip(5);
        return true;
    }

  private:
    void Skip(size_t count) {
        m_p += count;
        m_left -= count;
    }

    const unsigned char* m_p;
    size_t m_left;
};

// Returns false so that a caller can report and leave in one statement. The reason is optional,
// and a successful decode leaves *error untouched.
bool Fail(std::string* error, const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
}

// The fewest bytes a value of the type takes, used to bound a row count by the bytes left.
size_t MinValueSize(char type) {
    // An 'I' is four bytes; 'S' and 'R' take at least their four-byte length, even when empty.
    return type == 'C' ? 1 : 4;
}

}  // namespace

// A linear search that returns the first match. DecodePack does not refuse repeated names, so a
// later field of the same name can be reached only by its index.
int Pack::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

std::string Pack::Text(size_t row, const std::string& name) const {
    int index = FieldIndex(name);
    if (index < 0 || row >= rows.size()) return std::string();
    const std::vector<Value>& values = rows[row];
    // DecodePack gives every row one value per field; this check matters for a Pack whose public
    // vectors were filled or changed elsewhere.
    if (static_cast<size_t>(index) >= values.size()) return std::string();
    if (fields[static_cast<size_t>(index)].type == 'I') {
        return std::to_string(values[static_cast<size_t>(index)].integer);
    }
    return values[static_cast<size_t>(index)].text;
}

int Pack::Int(size_t row, const std::string& name) const {
    int index = FieldIndex(name);
    if (index < 0 || row >= rows.size()) return 0;
    // Text is not converted: an 'S' field holding "12" gives 0 here. A result of 0 can thus mean a
    // stored zero, another type or an absent value.
    if (fields[static_cast<size_t>(index)].type != 'I') return 0;
    const std::vector<Value>& values = rows[row];
    if (static_cast<size_t>(index) >= values.size()) return 0;
    return values[static_cast<size_t>(index)].integer;
}

// The pointer leads into `items`, so it lasts only until that vector changes or the message goes
// away. NULL means that no item has the tag.
const Item* Message::Find(int tag) const {
    for (const Item& item : items) {
        if (item.tag == tag) return &item;
    }
    return nullptr;
}

// Looks at the first five bytes only; DecodePack can still refuse what follows them.
bool LooksLikePack(const void* data, size_t length) {
    Reader reader(data, length);
    return reader.Magic(msgwire::kPackMagic);
}

bool DecodePack(const void* data, size_t length, Pack* out, std::string* error) {
    if (out == nullptr) return Fail(error, "no output");
    Reader in(data, length);
    // Everything is decoded into a local pack and moved to *out at the very end, so a failure
    // leaves the caller's object as it was.
    Pack pack;
    if (!in.Magic(msgwire::kPackMagic)) return Fail(error, "not a pack");
    uint32_t fieldCount = 0;
    if (!in.I32(&pack.version) || !in.U16(&fieldCount)) return Fail(error, "truncated header");
    if (fieldCount > msgwire::kMaxFields) return Fail(error, "too many fields");
    size_t minRowSize = 0;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        FieldDef field;
        unsigned nameLength = 0;
        unsigned type = 0;
        if (!in.U8(&nameLength) || !in.Bytes(nameLength, &field.name) || !in.U8(&type) ||
            !in.I32(&field.width) || !in.I32(&field.scale)) {
            return Fail(error, "truncated field definition");
        }
        // Rejecting other types here lets the value switch below treat its default case as 'S' or
        // 'R'.
        if (type != 'S' && type != 'I' && type != 'C' && type != 'R') {
            return Fail(error, "unknown field type");
        }
        field.type = static_cast<char>(type);
        // The sum is the least a row can take: fields 'S', 'I' and 'C' give 4 + 4 + 1 = 9, so a
        // count of 10 rows with fewer than 90 bytes left is refused before any row is built.
        minRowSize += MinValueSize(field.type);
        pack.fields.push_back(std::move(field));
    }
    uint32_t rowCount = 0;
    if (!in.U32(&rowCount)) return Fail(error, "truncated row count");
    if (rowCount > msgwire::kMaxRows) return Fail(error, "too many rows");
    // Without fields a row takes no bytes, so the check against the bytes left could not bound the
    // count.
    if (rowCount > 0 && fieldCount == 0) return Fail(error, "rows without fields");
    // minRowSize <= 4 * kMaxFields, so the product cannot overflow.
    if (rowCount > 0 && static_cast<size_t>(rowCount) * minRowSize > in.Left()) {
        return Fail(error, "truncated rows");
    }
    pack.rows.reserve(rowCount);
    for (uint32_t r = 0; r < rowCount; ++r) {
        std::vector<Value> row(fieldCount);
        for (uint32_t f = 0; f < fieldCount; ++f) {
            Value& value = row[f];
            bool ok = true;
            switch (pack.fields[f].type) {
                case 'I':
                    ok = in.I32(&value.integer);
                    break;
                case 'C': {
                    unsigned c = 0;
                    ok = in.U8(&c);
                    // A zero byte stands for an empty character and leaves the text empty instead
                    // of holding one NUL.
                    if (ok && c != 0) value.text.assign(1, static_cast<char>(c));
                    break;
                }
                default:
                    // Text and raw bytes share one form, a length and the bytes, so the result may
                    // contain NULs.
                    ok = in.Blob(&value.text);
                    break;
            }
            if (!ok) return Fail(error, "truncated value");
        }
        pack.rows.push_back(std::move(row));
    }
    // The pack must fill the buffer exactly; leftover bytes mean that the length or a count is
    // wrong.
    if (in.Left() != 0) return Fail(error, "bytes after the pack");
    *out = std::move(pack);
    return true;
}

// Works like DecodePack: a local message is filled and reaches *out only when the whole buffer has
// been consumed.
bool DecodeMessage(const void* data, size_t length, Message* out, std::string* error) {
    if (out == nullptr) return Fail(error, "no output");
    Reader in(data, length);
    Message message;
    if (!in.Magic(msgwire::kMessageMagic)) return Fail(error, "not an ESB message");
    uint32_t itemCount = 0;
    if (!in.I32(&message.functionNo) || !in.U32(&itemCount)) {
        return Fail(error, "truncated header");
    }
    if (itemCount > msgwire::kMaxItems) return Fail(error, "too many items");
    // An item takes at least a tag, a kind and four bytes.
    if (static_cast<size_t>(itemCount) * 9 > in.Left()) return Fail(error, "truncated items");
    message.items.reserve(itemCount);
    for (uint32_t i = 0; i < itemCount; ++i) {
        Item item;
        unsigned kind = 0;
        if (!in.I32(&item.tag) || !in.U8(&kind)) return Fail(error, "truncated item");
        // The order is strict, so a repeated tag fails as well: 3 followed by 3 is refused. Find
        // can therefore return its first match. Tags compare as signed numbers, and the first item
        // may have any tag.
        if (!message.items.empty() && item.tag <= message.items.back().tag) {
            return Fail(error, "tags not in ascending order");
        }
        if (kind == msgwire::kItemInt) {
            if (!in.I32(&item.integer)) return Fail(error, "truncated item");
        } else if (kind == msgwire::kItemRaw) {
            // `raw` tells which member holds the value; for an integer item it keeps its default,
            // false, and `bytes` stays empty.
            item.raw = true;
            if (!in.Blob(&item.bytes)) return Fail(error, "truncated item");
        } else {
            return Fail(error, "unknown item kind");
        }
        message.items.push_back(std::move(item));
    }
    if (in.Left() != 0) return Fail(error, "bytes after the message");
    *out = std::move(message);
    return true;
}

}  // namespace msgbus

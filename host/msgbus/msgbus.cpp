// The host's packer and ESB message, as a stand-in library. Encodings: docs/msgbus.md.
//
// Both encode as they go, as a host's own packer would: each put writes its value into the
// pack's row bytes, a layout declared again as it was is compared, not written again, and
// ClosePack and Encode write into buffers kept from one call to the next. With a layout and
// values of the usual sizes, nothing allocates after the first pack and message.
#include "msgbus.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "msgwire.h"

namespace {

std::atomic<int> g_livePackers{0};
std::atomic<int> g_liveMessages{0};

// A factory's failure switch and its call count. The mutex keeps the arming and the
// counting of one call together when several threads call the factory.
struct FailSwitch {
    std::mutex lock;
    int failAt = 0;  // 0: disarmed
    bool always = false;
    int sinceArming = 0;
    int totalCalls = 0;

    void Arm(int n, int everyCall) {
        std::lock_guard<std::mutex> guard(lock);
        failAt = n > 0 ? n : 0;
        always = everyCall != 0;
        sinceArming = 0;
    }
    // Counts one call; true when this call is to fail.
    bool CountCall() {
        std::lock_guard<std::mutex> guard(lock);
        ++totalCalls;
        if (failAt == 0) return false;
        ++sinceArming;
        return always ? sinceArming >= failAt : sinceArming == failAt;
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return totalCalls;
    }
};

FailSwitch& PackerSwitch() {
    static FailSwitch s;
    return s;
}
FailSwitch& EsbSwitch() {
    static FailSwitch s;
    return s;
}

// ---- Memory ------------------------------------------------------------------------------

// A growable array of a trivially copyable type over malloc. A growth that finds no memory
// gives false or NULL and leaves the array as it was; emptying keeps the memory, so that the
// next use of the usual size allocates nothing.
template <typename T>
class FlatArray {
    static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

  public:
    FlatArray() = default;
    FlatArray(const FlatArray&) = delete;
    FlatArray& operator=(const FlatArray&) = delete;
    ~FlatArray() { std::free(m_data); }

    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    void Clear() { m_size = 0; }
    void Truncate(size_t size) {
        if (size < m_size) m_size = size;
    }
    // Empties the array and gives its memory back.
    void Release() {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    void Swap(FlatArray& other) {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    // `count` (> 0) more elements at the end, not initialised: their address, or NULL.
    T* Append(size_t count) {
        if (count > m_capacity - m_size && !Reserve(count)) return nullptr;
        T* at = m_data + m_size;
        m_size += count;
        return at;
    }
    // Inserts `value` before element `at` (at most Size()).
    bool Insert(size_t at, const T& value) {
        if (Append(1) == nullptr) return false;
        std::memmove(m_data + at + 1, m_data + at, (m_size - 1 - at) * sizeof(T));
        m_data[at] = value;
        return true;
    }
    // Holds a copy of `count` elements from `from`, which may lie inside this array.
    bool Assign(const T* from, size_t count) {
        if (count > m_capacity) {
            // Into a new block, filled before the old one (perhaps the source) is freed.
            FlatArray fresh;
            if (fresh.Append(count) == nullptr) return false;
            std::memcpy(fresh.m_data, from, count * sizeof(T));
            Swap(fresh);
            return true;
        }
        if (count > 0) std::memmove(m_data, from, count * sizeof(T));
        m_size = count;
        return true;
    }

  private:
    // Room for `more` elements after the present ones, at least doubling the capacity.
    bool Reserve(size_t more) {
        const size_t most = SIZE_MAX / sizeof(T);
        if (more > most - m_size) return false;
        size_t capacity = m_capacity <= most / 2 ? m_capacity * 2 : most;
        if (capacity < m_size + more) capacity = m_size + more;
        const size_t least = 64 / sizeof(T) > 4 ? 64 / sizeof(T) : 4;
        if (capacity < least) capacity = least;
        void* grown = std::realloc(m_data, capacity * sizeof(T));
        if (grown == nullptr) return false;
        m_data = static_cast<T*>(grown);
        m_capacity = capacity;
        return true;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

using Bytes = FlatArray<unsigned char>;

// ---- Little-endian stores and loads ----------------------------------------------------

unsigned char* StoreU16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFFu);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    return at + 2;
}
unsigned char* StoreU32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFFu);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    at[2] = static_cast<unsigned char>((value >> 16) & 0xFFu);
    at[3] = static_cast<unsigned char>((value >> 24) & 0xFFu);
    return at + 4;
}
unsigned char* StoreI32(unsigned char* at, int value) {
    return StoreU32(at, static_cast<uint32_t>(value));
}
unsigned char* StoreBytes(unsigned char* at, const void* data, size_t length) {
    if (length > 0) std::memcpy(at, data, length);
    return at + length;
}
uint32_t LoadU32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// ---- Conversions between value kinds ---------------------------------------------------

// As strtol(text, NULL, 10) on the first `length` bytes (a NUL ends the number as well),
// clamped into an int: text that is no number gives 0. The blanks skipped are the C locale's.
int ParseIntLike(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Past the int range the value stops growing: the clamp gives the same answer.
    long long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The decimal text of `value` ("%d") into buffer[16]; its length.
size_t FormatInt(int value, char (&buffer)[16]) {
    char digits[16];
    size_t count = 0;
    uint32_t rest = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    size_t length = 0;
    if (value < 0) buffer[length++] = '-';
    while (count > 0) buffer[length++] = digits[--count];
    return length;
}

// The text of `value` with `scale` decimals into buffer[512]; its length.
size_t FormatDouble(double value, int scale, char (&buffer)[512]) {
    if (scale < 0) scale = 0;
    if (scale > 15) scale = 15;
    int written = std::snprintf(buffer, sizeof buffer, "%.*f", scale, value);
    if (written < 0) return 0;
    if (static_cast<size_t>(written) >= sizeof buffer) written = sizeof buffer - 1;
    return static_cast<size_t>(written);
}

// Truncates toward zero and clamps, so no double gives an undefined conversion.
int DoubleToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

char NormalType(char type) {
    return (type == 'S' || type == 'I' || type == 'C' || type == 'R') ? type : 'S';
}

// ---- Packer --------------------------------------------------------------------------
// The field definitions are kept encoded, as they go into the pack, and stay from one pack
// to the next: a pack that declares the layout of the one before compares each definition
// with the kept one and writes nothing. The rows are kept encoded as well, each value
// written as it is put, in the form of its field; ClosePack puts header, definitions and rows
// together into the pack's bytes.

// A declared field; its definition's bytes are in the packer's definitions.
struct FieldDef {
    size_t offset;      // of the definition
    size_t nameLength;  // its name is at offset + 1
    int width;
    int scale;
    char type;
};

constexpr size_t kPackHeaderSize = 11;     // magic, format, version, field count
constexpr size_t kMessageHeaderSize = 13;  // magic, format, function number, item count
constexpr size_t DefinitionSize(size_t nameLength) {
    return 1 + nameLength + 1 + 4 + 4;
}
// The bytes of a value no put has given: 0, no character, or an empty blob, all zeros.
constexpr size_t EmptyValueSize(char type) {
    return type == 'C' ? 1 : 4;
}

class CPacker final : public IPacker {
  public:
    explicit CPacker(int version) : m_nVersion(version) { ++g_livePackers; }
    ~CPacker() { --g_livePackers; }

    int MDCALL Version() override { return m_nVersion; }
    void MDCALL TakeRef() override { ++m_nRefs; }
    void MDCALL DropRef() override {
        // A drop without a matching take frees as well: the object cannot be reached again.
        if (--m_nRefs <= 0) delete this;
    }
    int MDCALL RefCount() override { return m_nRefs; }

    void MDCALL OpenPack() override {
        // The definitions stay for the layout that is most likely declared next: this one.
        m_nFields = 0;
        ClearRows();
    }
    int MDCALL FieldCount() override { return static_cast<int>(m_nFields); }

    void MDCALL DefineField(const char* name, char type, int width, int scale) override {
        if (m_nFields >= msgwire::kMaxFields) return;
        const char kind = NormalType(type);
        const size_t index = m_nFields;
        if (!IsKept(index, name, kind, width, scale)) {
            // This field and every kept one after it are declared anew.
            const size_t nameLength = name != nullptr ? strnlen(name, msgwire::kMaxNameLength) : 0;
            const size_t offset = DefinitionsEnd(index);
            m_fields.Truncate(index);
            m_definitions.Truncate(offset);
            FieldDef* field = m_fields.Append(1);
            if (field == nullptr) return;
            unsigned char* out = m_definitions.Append(DefinitionSize(nameLength));
            if (out == nullptr) {
                m_fields.Truncate(index);
                return;
            }
            *field = FieldDef{offset, nameLength, width, scale, kind};
            *out++ = static_cast<unsigned char>(nameLength);
            out = StoreBytes(out, name, nameLength);
            *out++ = static_cast<unsigned char>(kind);
            out = StoreI32(out, width);
            StoreI32(out, scale);
        }
        ++m_nFields;
        // Rows put before this field have no value of it: the earlier ones get an empty one,
        // the last goes on with this field.
        if (m_nRows > 1 && !PadEarlierRows(kind)) --m_nFields;
    }

    void MDCALL PutString(const char* text) override {
        if (text == nullptr) text = "";
        if (m_nFields == 0) return;
        // The text's end is found as it is read: no pass for its length first.
        bool stored;
        switch (const char type = NextField().type) {
            case 'I':
                stored = StoreInt(ParseIntLike(text, SIZE_MAX));
                break;
            case 'C':
                stored = StoreText(type, text, text[0] != '\0' ? 1 : 0);
                break;
            default:
                stored = StoreString(text);
                break;
        }
        if (stored) Advance();
    }
    void MDCALL PutInt(int value) override {
        if (m_nFields == 0) return;
        const char type = NextField().type;
        bool stored;
        if (type == 'I') {
            stored = StoreInt(value);
        } else {
            char text[16];
            stored = StoreText(type, text, FormatInt(value, text));
        }
        if (stored) Advance();
    }
    void MDCALL PutDouble(double value) override {
        if (m_nFields == 0) return;
        const FieldDef& field = NextField();
        bool stored;
        if (field.type == 'I') {
            stored = StoreInt(DoubleToInt(value));
        } else {
            char text[512];
            stored = StoreText(field.type, text, FormatDouble(value, field.scale, text));
        }
        if (stored) Advance();
    }
    void MDCALL PutChar(char value) override { PutText(&value, value != '\0' ? 1 : 0); }
    void MDCALL PutRaw(const void* data, int length) override {
        if (data == nullptr || length <= 0) {
            PutText("", 0);
        } else {
            PutText(static_cast<const char*>(data), static_cast<size_t>(length));
        }
    }

    void MDCALL ClosePack() override {
        // An unfinished row is finished with empty values, here as in the bytes, so that the
        // next put begins a new row.
        if (m_nRows > 0) {
            for (; m_nUsed < m_nFields; ++m_nUsed) {
                unsigned char* out = m_rows.Append(EmptyValueSize(m_fields[m_nUsed].type));
                if (out == nullptr) return OfferNoBytes();
                std::memset(out, 0, EmptyValueSize(m_fields[m_nUsed].type));
            }
        }
        // PackSize is an int: a pack too large for it is not offered at all.
        const size_t definitions = DefinitionsEnd(m_nFields);
        const size_t rows = m_rows.Size();
        const size_t most = static_cast<size_t>(INT_MAX) - kPackHeaderSize - 4;
        if (definitions > most || rows > most - definitions) return OfferNoBytes();
        m_bytes.Clear();
        unsigned char* out = m_bytes.Append(kPackHeaderSize + definitions + 4 + rows);
        if (out == nullptr) return OfferNoBytes();
        out = StoreBytes(out, msgwire::kPackMagic, sizeof msgwire::kPackMagic);
        *out++ = msgwire::kFormat;
        out = StoreI32(out, m_nVersion);
        out = StoreU16(out, static_cast<uint32_t>(m_nFields));
        out = StoreBytes(out, m_definitions.Data(), definitions);
        out = StoreU32(out, static_cast<uint32_t>(m_nRows));
        StoreBytes(out, m_rows.Data(), rows);
        m_bHasBytes = true;
    }
    const void* MDCALL PackBytes() override { return m_bHasBytes ? m_bytes.Data() : nullptr; }
    int MDCALL PackSize() override { return m_bHasBytes ? static_cast<int>(m_bytes.Size()) : 0; }
    int MDCALL RowCount() override { return static_cast<int>(m_nRows); }
    int MDCALL Reserved16() override { return 0; }
    int MDCALL Reserved17() override { return 0; }
    int MDCALL Reserved18() override { return 0; }

    void MDCALL FreeBytes(const void* bytes) override {
        // Anything but the bytes we handed out is left alone.
        if (!m_bHasBytes || bytes != m_bytes.Data()) return;
        m_bytes.Release();
        m_bHasBytes = false;
    }
    void MDCALL ClearRows() override {
        m_rows.Clear();
        m_nRows = 0;
        m_nUsed = 0;
    }

  private:
    // True when field `index` of the last declared layout is declared again as it was: the
    // name compared as it is stored, cut at kMaxNameLength, in one pass.
    bool IsKept(size_t index, const char* name, char type, int width, int scale) const {
        if (index >= m_fields.Size()) return false;
        const FieldDef& kept = m_fields[index];
        if (kept.type != type || kept.width != width || kept.scale != scale) return false;
        if (name == nullptr) return kept.nameLength == 0;
        // A kept name holds no NUL: a shorter name differs at its NUL, never read past.
        const unsigned char* keptName = m_definitions.Data() + kept.offset + 1;
        for (size_t i = 0; i < kept.nameLength; ++i) {
            if (static_cast<unsigned char>(name[i]) != keptName[i]) return false;
        }
        return kept.nameLength == msgwire::kMaxNameLength || name[kept.nameLength] == '\0';
    }
    // Where the definitions of the first `count` fields end.
    size_t DefinitionsEnd(size_t count) const {
        if (count == 0) return 0;
        const FieldDef& last = m_fields[count - 1];
        return last.offset + DefinitionSize(last.nameLength);
    }

    // The field the next put fills: the next of the current row, or the first of a new one.
    // Only with fields.
    bool RowFull() const { return m_nRows == 0 || m_nUsed >= m_nFields; }
    const FieldDef& NextField() const { return m_fields[RowFull() ? 0 : m_nUsed]; }
    // Counts the value just stored.
    void Advance() {
        if (RowFull()) {
            ++m_nRows;
            m_nUsed = 1;
        } else {
            ++m_nUsed;
        }
    }

    // Encode one value of a field of `type` at the end of the rows; false without memory.
    bool StoreInt(int value) {
        unsigned char* out = m_rows.Append(4);
        if (out == nullptr) return false;
        StoreI32(out, value);
        return true;
    }
    bool StoreText(char type, const char* text, size_t length) {
        switch (type) {
            case 'I':
                return StoreInt(ParseIntLike(text, length));
            case 'C': {
                unsigned char* out = m_rows.Append(1);
                if (out == nullptr) return false;
                *out = length > 0 ? static_cast<unsigned char>(text[0]) : 0;
                return true;
            }
            default: {
                if (length > SIZE_MAX - 4) return false;
                unsigned char* out = m_rows.Append(4 + length);
                if (out == nullptr) return false;
                StoreBytes(StoreU32(out, static_cast<uint32_t>(length)), text, length);
                return true;
            }
        }
    }
    // A NUL-terminated text as a blob. The usual short text is copied as its end is found;
    // a longer one is measured and copied whole.
    bool StoreString(const char* text) {
        constexpr size_t kShort = 64;
        const size_t start = m_rows.Size();
        unsigned char* out = m_rows.Append(4 + kShort);
        if (out == nullptr) return false;
        size_t length = 0;
        while (length < kShort && text[length] != '\0') {
            out[4 + length] = static_cast<unsigned char>(text[length]);
            ++length;
        }
        if (length == kShort && text[length] != '\0') {
            m_rows.Truncate(start);
            return StoreText('S', text, kShort + strlen(text + kShort));
        }
        StoreU32(out, static_cast<uint32_t>(length));
        m_rows.Truncate(start + 4 + length);
        return true;
    }
    void PutText(const char* text, size_t length) {
        if (m_nFields == 0) return;
        if (StoreText(NextField().type, text, length)) Advance();
    }

    // Where the row starting at `from` ends, holding values of the first `count` fields.
    size_t RowEnd(size_t from, size_t count) const {
        for (size_t f = 0; f < count; ++f) {
            const char type = m_fields[f].type;
            from += type == 'I' ? 4 : type == 'C' ? 1 : 4 + LoadU32(m_rows.Data() + from);
        }
        return from;
    }
    // Gives every row but the last an empty value of the field just declared, of `type`.
    bool PadEarlierRows(char type) {
        const size_t empty = EmptyValueSize(type);
        Bytes padded;
        size_t from = 0;
        for (size_t r = 0; r + 1 < m_nRows; ++r) {
            const size_t end = RowEnd(from, m_nFields - 1);
            unsigned char* out = padded.Append(end - from + empty);
            if (out == nullptr) return false;
            std::memset(StoreBytes(out, m_rows.Data() + from, end - from), 0, empty);
            from = end;
        }
        if (from < m_rows.Size()) {
            unsigned char* out = padded.Append(m_rows.Size() - from);
            if (out == nullptr) return false;
            StoreBytes(out, m_rows.Data() + from, m_rows.Size() - from);
        }
        m_rows.Swap(padded);
        return true;
    }

    void OfferNoBytes() {
        m_bytes.Clear();
        m_bHasBytes = false;
    }

    const int m_nVersion;
    std::atomic<int> m_nRefs{0};
    // The fields of the last declared layout, and their definitions' bytes; the pack's are
    // the first m_nFields.
    FlatArray<FieldDef> m_fields;
    Bytes m_definitions;
    size_t m_nFields = 0;
    // The values put, encoded: m_nRows rows, all of m_nFields values but the last, which
    // holds m_nUsed.
    Bytes m_rows;
    size_t m_nRows = 0;
    size_t m_nUsed = 0;
    // The finished pack.
    Bytes m_bytes;
    bool m_bHasBytes = false;
};

// ---- ESB message -----------------------------------------------------------------------

class CEsbItem final : public IEsbItem {
  public:
    CEsbItem() = default;
    ~CEsbItem() = default;

    int MDCALL Tag() override { return m_nTag; }
    int MDCALL IsRaw() override { return m_bRaw ? 1 : 0; }
    int MDCALL IntValue() override { return m_nValue; }
    int MDCALL RawLength() override { return static_cast<int>(m_bytes.Size()); }
    const void* MDCALL RawValue() override {
        static const unsigned char kNoBytes = 0;
        if (!m_bRaw) return nullptr;
        return m_bytes.Data() != nullptr ? m_bytes.Data() : &kNoBytes;
    }
    int MDCALL Reserved5() override { return 0; }
    int MDCALL Reserved6() override { return 0; }
    int MDCALL Reserved7() override { return 0; }
    void MDCALL SetIntValue(int value, int) override {
        m_bRaw = false;
        m_nValue = value;
        m_bytes.Clear();
    }
    void MDCALL SetRawValue(const void* data, int length) override {
        // The source may be this item's own bytes: Assign copies safely from itself.
        const size_t size = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        if (!m_bytes.Assign(static_cast<const unsigned char*>(data), size)) return;
        m_bRaw = true;
        m_nValue = 0;
    }

    int TagOf() const { return m_nTag; }
    void Start(int tag, bool alone) {
        m_nTag = tag;
        m_bAlone = alone;
    }
    bool Alone() const { return m_bAlone; }
    size_t EncodedSize() const { return m_bRaw ? 4 + 1 + 4 + m_bytes.Size() : 4 + 1 + 4; }
    unsigned char* EncodeInto(unsigned char* out) const {
        out = StoreI32(out, m_nTag);
        if (!m_bRaw) {
            *out++ = msgwire::kItemInt;
            return StoreI32(out, m_nValue);
        }
        *out++ = msgwire::kItemRaw;
        out = StoreU32(out, static_cast<uint32_t>(m_bytes.Size()));
        return StoreBytes(out, m_bytes.Data(), m_bytes.Size());
    }

  private:
    int m_nTag = 0;
    bool m_bAlone = false;  // allocated on its own, not one of the message's first items
    bool m_bRaw = false;    // an item never set holds the integer 0
    int m_nValue = 0;
    Bytes m_bytes;
};

class CEsbMessage final : public IEsbMessage {
  public:
    explicit CEsbMessage(int version) : m_nVersion(version) { ++g_liveMessages; }
    ~CEsbMessage() {
        for (size_t i = 0; i < m_items.Size(); ++i) {
            if (m_items[i]->Alone()) delete m_items[i];
        }
        --g_liveMessages;
    }

    int MDCALL Version() override { return m_nVersion; }
    void MDCALL TakeRef() override { ++m_nRefs; }
    void MDCALL DropRef() override {
        if (--m_nRefs <= 0) delete this;
    }
    IEsbItem* MDCALL TagItem(int tag) override {
        size_t low = 0, high = m_items.Size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (m_items[middle]->TagOf() < tag) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low < m_items.Size() && m_items[low]->TagOf() == tag) return m_items[low];
        // A message carries few items: the first ones live in the message itself.
        const bool alone = m_nInline == kInlineItems;
        CEsbItem* item = alone ? new (std::nothrow) CEsbItem() : &m_inline[m_nInline];
        if (item == nullptr) return nullptr;
        item->Start(tag, alone);
        if (!m_items.Insert(low, item)) {
            if (alone) delete item;
            return nullptr;
        }
        if (!alone) ++m_nInline;
        return item;
    }
    int MDCALL ItemCount() override { return static_cast<int>(m_items.Size()); }
    const char* MDCALL Encode(int* length) override {
        if (length != nullptr) *length = 0;
        size_t total = kMessageHeaderSize;
        for (size_t i = 0; i < m_items.Size(); ++i) {
            const size_t size = m_items[i]->EncodedSize();
            if (size > static_cast<size_t>(INT_MAX) - total) return nullptr;
            total += size;
        }
        m_encoded.Clear();
        unsigned char* out = m_encoded.Append(total);
        if (out == nullptr) return nullptr;
        out = StoreBytes(out, msgwire::kMessageMagic, sizeof msgwire::kMessageMagic);
        *out++ = msgwire::kFormat;
        out = StoreI32(out, m_nFunctionNo);
        out = StoreU32(out, static_cast<uint32_t>(m_items.Size()));
        for (size_t i = 0; i < m_items.Size(); ++i) out = m_items[i]->EncodeInto(out);
        if (length != nullptr) *length = static_cast<int>(total);
        return reinterpret_cast<const char*>(m_encoded.Data());
    }
    int MDCALL FunctionNo() override { return m_nFunctionNo; }
    int MDCALL RefCount() override { return m_nRefs; }
    void MDCALL SetFunctionNo(int, int functionNo) override { m_nFunctionNo = functionNo; }

  private:
    static constexpr size_t kInlineItems = 4;

    const int m_nVersion;
    std::atomic<int> m_nRefs{0};
    int m_nFunctionNo = 0;
    CEsbItem m_inline[kInlineItems];
    size_t m_nInline = 0;
    FlatArray<CEsbItem*> m_items;  // ascending by tag
    Bytes m_encoded;
};

}  // namespace

extern "C" {

IPacker* MDCALL NewPacker(int version) {
    if (PackerSwitch().CountCall()) return nullptr;
    return new (std::nothrow) CPacker(version);
}

IEsbMessage* MDCALL NewESBMessage(int version) {
    if (EsbSwitch().CountCall()) return nullptr;
    return new (std::nothrow) CEsbMessage(version);
}

void MDCALL MsgbusFailPacker(int n, int always) {
    PackerSwitch().Arm(n, always);
}
void MDCALL MsgbusFailEsb(int n, int always) {
    EsbSwitch().Arm(n, always);
}
int MDCALL MsgbusLivePackers() {
    return g_livePackers.load();
}
int MDCALL MsgbusLiveMessages() {
    return g_liveMessages.load();
}
int MDCALL MsgbusPackerCalls() {
    return PackerSwitch().Calls();
}
int MDCALL MsgbusEsbCalls() {
    return EsbSwitch().Calls();
}
}

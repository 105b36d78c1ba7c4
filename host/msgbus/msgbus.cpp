// The host's packer and ESB message, as a stand-in library. Encodings: docs/msgbus.md.
#include "msgbus.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

// ---- Little-endian writers -------------------------------------------------------------
// They append to a buffer that is cleared and reused from one encoding to the next, so that
// a message of the usual size allocates nothing.

void PutBytesOf(std::vector<unsigned char>& out, const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + length);
}
void PutU8(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value & 0xFFu));
}
void PutU16(std::vector<unsigned char>& out, uint32_t value) {
    unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFFu),
                              static_cast<unsigned char>((value >> 8) & 0xFFu)};
    PutBytesOf(out, bytes, 2);
}
void PutU32(std::vector<unsigned char>& out, uint32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    PutBytesOf(out, bytes, 4);
}
void PutI32(std::vector<unsigned char>& out, int value) {
    PutU32(out, static_cast<uint32_t>(value));
}
void PutMagic(std::vector<unsigned char>& out, const unsigned char (&magic)[4]) {
    PutBytesOf(out, magic, 4);
}
void PutBytes(std::vector<unsigned char>& out, const std::string& bytes) {
    PutU32(out, static_cast<uint32_t>(bytes.size()));
    PutBytesOf(out, bytes.data(), bytes.size());
}

// ---- Conversions between value kinds ---------------------------------------------------

// Like strtol on the text, then clamped into an int: text that is no number gives 0.
int ParseIntLike(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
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

struct Field {
    std::string name;
    char type;
    int width;
    int scale;
};

// One value, already in the form of its field: 'I' in `integer`, the rest in `text` ('C'
// holds at most one character; empty means no character).
struct Cell {
    std::string text;
    int integer = 0;
};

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
        m_nFields = 0;
        m_nRows = 0;
    }
    int MDCALL FieldCount() override { return static_cast<int>(m_nFields); }

    void MDCALL DefineField(const char* name, char type, int width, int scale) override {
        if (m_nFields >= msgwire::kMaxFields) return;
        try {
            // Into a field kept from an earlier pack when there is one: a reply that declares
            // its layout for every pack allocates nothing.
            if (m_nFields == m_fields.size()) m_fields.emplace_back();
            Field& field = m_fields[m_nFields];
            if (name != nullptr) {
                field.name.assign(name, strnlen(name, msgwire::kMaxNameLength));
            } else {
                field.name.clear();
            }
            field.type = NormalType(type);
            field.width = width;
            field.scale = scale;
            ++m_nFields;
        } catch (const std::bad_alloc&) {
        }
    }

    void MDCALL PutString(const char* text) override {
        if (text == nullptr) text = "";
        PutText(text, strlen(text));
    }
    void MDCALL PutInt(int value) override {
        Cell* cell = NextCell();
        if (cell == nullptr) return;
        if (CurrentType() == 'I') {
            cell->integer = value;
        } else {
            char text[16];
            int length = std::snprintf(text, sizeof text, "%d", value);
            StoreText(cell, text, static_cast<size_t>(length));
        }
    }
    void MDCALL PutDouble(double value) override {
        Cell* cell = NextCell();
        if (cell == nullptr) return;
        if (CurrentType() == 'I') {
            cell->integer = DoubleToInt(value);
        } else {
            char text[512];
            size_t length = FormatDouble(value, m_fields[CurrentRow().used - 1].scale, text);
            StoreText(cell, text, length);
        }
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
        try {
            if (m_nRows > 0) {
                Row& row = CurrentRow();
                while (row.used < m_nFields) ResetCell(UseCell(row));
                row.used = m_nFields;
            }
            m_bytes.clear();
            Encode(m_bytes);
        } catch (const std::bad_alloc&) {
            m_bytes.clear();
        }
        // PackSize is an int: a pack too large for it is not offered at all.
        if (m_bytes.size() > static_cast<size_t>(INT_MAX)) m_bytes.clear();
        m_bHasBytes = !m_bytes.empty();
    }
    const void* MDCALL PackBytes() override { return m_bHasBytes ? m_bytes.data() : nullptr; }
    int MDCALL PackSize() override { return m_bHasBytes ? static_cast<int>(m_bytes.size()) : 0; }
    int MDCALL RowCount() override { return static_cast<int>(m_nRows); }
    int MDCALL Reserved16() override { return 0; }
    int MDCALL Reserved17() override { return 0; }
    int MDCALL Reserved18() override { return 0; }

    void MDCALL FreeBytes(const void* bytes) override {
        // Anything but the bytes we handed out is left alone.
        if (!m_bHasBytes || bytes != m_bytes.data()) return;
        std::vector<unsigned char>().swap(m_bytes);
        m_bHasBytes = false;
    }
    void MDCALL ClearRows() override { m_nRows = 0; }

  private:
    // A row's cells; those past `used` are kept from earlier rows for their memory only.
    struct Row {
        std::vector<Cell> cells;
        size_t used = 0;
    };

    Row& CurrentRow() { return m_rows[m_nRows - 1]; }
    const Row& CurrentRow() const { return m_rows[m_nRows - 1]; }
    static void ResetCell(Cell* cell) {
        cell->text.clear();
        cell->integer = 0;
    }
    // The next cell of `row`, reused when one is kept (its value as it was). May throw.
    static Cell* UseCell(Row& row) {
        if (row.used == row.cells.size()) row.cells.emplace_back();
        return &row.cells[row.used++];
    }

    // The cell the next put fills, empty, starting a new row when the current one is full;
    // NULL without fields (the put is ignored) or without memory.
    Cell* NextCell() {
        if (m_nFields == 0) return nullptr;
        try {
            if (m_nRows == 0 || CurrentRow().used >= m_nFields) {
                if (m_nRows == m_rows.size()) m_rows.emplace_back();
                m_rows[m_nRows].used = 0;
                ++m_nRows;
            }
            Cell* cell = UseCell(CurrentRow());
            ResetCell(cell);
            return cell;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    // The type of the field the last NextCell filled.
    char CurrentType() const { return m_fields[CurrentRow().used - 1].type; }

    // Stores a text-form value into the current cell in the form of its field.
    void StoreText(Cell* cell, const char* text, size_t length) {
        try {
            switch (CurrentType()) {
                case 'I':
                    cell->integer = ParseIntLike(std::string(text, length));
                    break;
                case 'C':
                    cell->text.assign(text, length > 1 ? 1 : length);
                    break;
                default:
                    cell->text.assign(text, length);
                    break;
            }
        } catch (const std::bad_alloc&) {
            ResetCell(cell);
        }
    }
    void PutText(const char* text, size_t length) {
        Cell* cell = NextCell();
        if (cell != nullptr) StoreText(cell, text, length);
    }

    void Encode(std::vector<unsigned char>& out) const {
        PutMagic(out, msgwire::kPackMagic);
        PutU8(out, msgwire::kFormat);
        PutI32(out, m_nVersion);
        PutU16(out, static_cast<uint32_t>(m_nFields));
        for (size_t f = 0; f < m_nFields; ++f) {
            const Field& field = m_fields[f];
            PutU8(out, static_cast<unsigned>(field.name.size()));
            PutBytesOf(out, field.name.data(), field.name.size());
            PutU8(out, static_cast<unsigned char>(field.type));
            PutI32(out, field.width);
            PutI32(out, field.scale);
        }
        PutU32(out, static_cast<uint32_t>(m_nRows));
        for (size_t r = 0; r < m_nRows; ++r) {
            const Row& row = m_rows[r];
            for (size_t i = 0; i < m_nFields; ++i) {
                static const Cell kEmpty;
                const Cell& cell = i < row.used ? row.cells[i] : kEmpty;
                switch (m_fields[i].type) {
                    case 'I':
                        PutI32(out, cell.integer);
                        break;
                    case 'C':
                        PutU8(out,
                              cell.text.empty() ? 0u : static_cast<unsigned char>(cell.text[0]));
                        break;
                    default:
                        PutBytes(out, cell.text);
                        break;
                }
            }
        }
    }

    const int m_nVersion;
    std::atomic<int> m_nRefs{0};
    // The first m_nFields are the pack's; those after them are kept for their memory.
    std::vector<Field> m_fields;
    size_t m_nFields = 0;
    // The first m_nRows rows are the pack's (the last may be unfinished); those after them
    // are kept from earlier packs for their memory, so that a pack of the usual size
    // allocates nothing.
    std::vector<Row> m_rows;
    size_t m_nRows = 0;
    std::vector<unsigned char> m_bytes;
    bool m_bHasBytes = false;
};

// ---- ESB message -----------------------------------------------------------------------

class CEsbItem final : public IEsbItem {
  public:
    explicit CEsbItem(int tag) : m_nTag(tag) {}
    ~CEsbItem() = default;

    int MDCALL Tag() override { return m_nTag; }
    int MDCALL IsRaw() override { return m_bRaw ? 1 : 0; }
    int MDCALL IntValue() override { return m_nValue; }
    int MDCALL RawLength() override { return static_cast<int>(m_bytes.size()); }
    const void* MDCALL RawValue() override { return m_bRaw ? m_bytes.data() : nullptr; }
    int MDCALL Reserved5() override { return 0; }
    int MDCALL Reserved6() override { return 0; }
    int MDCALL Reserved7() override { return 0; }
    void MDCALL SetIntValue(int value, int) override {
        m_bRaw = false;
        m_nValue = value;
        m_bytes.clear();
    }
    void MDCALL SetRawValue(const void* data, int length) override {
        size_t size = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        const char* from = static_cast<const char*>(data);
        bool own = size > 0 && from >= m_bytes.data() && from < m_bytes.data() + m_bytes.size();
        if (!own) {
            // Into the bytes' own memory, which a message of the usual size already has.
            try {
                m_bytes.assign(from != nullptr ? from : "", size);
            } catch (const std::bad_alloc&) {
                return;
            }
            m_bRaw = true;
            m_nValue = 0;
            return;
        }
        // Copied aside first: the source is this item's own bytes.
        std::string copy;
        try {
            if (data != nullptr && length > 0) {
                copy.assign(static_cast<const char*>(data), static_cast<size_t>(length));
            }
        } catch (const std::bad_alloc&) {
            return;
        }
        m_bRaw = true;
        m_nValue = 0;
        m_bytes.swap(copy);
    }

    const std::string& Bytes() const { return m_bytes; }

  private:
    const int m_nTag;
    bool m_bRaw = false;  // an item never set holds the integer 0
    int m_nValue = 0;
    std::string m_bytes;
};

class CEsbMessage final : public IEsbMessage {
  public:
    explicit CEsbMessage(int version) : m_nVersion(version) { ++g_liveMessages; }
    ~CEsbMessage() { --g_liveMessages; }

    int MDCALL Version() override { return m_nVersion; }
    void MDCALL TakeRef() override { ++m_nRefs; }
    void MDCALL DropRef() override {
        if (--m_nRefs <= 0) delete this;
    }
    IEsbItem* MDCALL TagItem(int tag) override {
        try {
            std::unique_ptr<CEsbItem>& item = m_items[tag];
            if (!item) item.reset(new CEsbItem(tag));
            return item.get();
        } catch (const std::bad_alloc&) {
            m_items.erase(tag);
            return nullptr;
        }
    }
    int MDCALL ItemCount() override { return static_cast<int>(m_items.size()); }
    const char* MDCALL Encode(int* length) override {
        if (length != nullptr) *length = 0;
        try {
            m_encoded.clear();
            EncodeInto(m_encoded);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (m_encoded.size() > static_cast<size_t>(INT_MAX)) return nullptr;
        if (length != nullptr) *length = static_cast<int>(m_encoded.size());
        return reinterpret_cast<const char*>(m_encoded.data());
    }
    int MDCALL FunctionNo() override { return m_nFunctionNo; }
    int MDCALL RefCount() override { return m_nRefs; }
    void MDCALL SetFunctionNo(int, int functionNo) override { m_nFunctionNo = functionNo; }

  private:
    void EncodeInto(std::vector<unsigned char>& out) const {
        PutMagic(out, msgwire::kMessageMagic);
        PutU8(out, msgwire::kFormat);
        PutI32(out, m_nFunctionNo);
        PutU32(out, static_cast<uint32_t>(m_items.size()));
        // The map keeps the tags in ascending order.
        for (const auto& entry : m_items) {
            CEsbItem& item = *entry.second;
            PutI32(out, entry.first);
            if (item.IsRaw()) {
                PutU8(out, msgwire::kItemRaw);
                PutBytes(out, item.Bytes());
            } else {
                PutU8(out, msgwire::kItemInt);
                PutI32(out, item.IntValue());
            }
        }
    }

    const int m_nVersion;
    std::atomic<int> m_nRefs{0};
    int m_nFunctionNo = 0;
    std::map<int, std::unique_ptr<CEsbItem>> m_items;
    std::vector<unsigned char> m_encoded;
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

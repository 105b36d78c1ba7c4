#include "hkhq_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../common/text_util.h"
#include "../dbf/dbf_fields.h"

// The comparisons of one row are small and run for every changed row of a pass: inline.
#define MDLINK_ROW_INLINE inline __attribute__((always_inline))

namespace {

using Watched = CHkhqRows::Watched;

// The characters of each watched text that count, and where a row kept as texts holds it
// (zero-filled after it; a text holds no NUL). HQCPNO is kept as its integer.
constexpr size_t kCut[CHkhqRows::kRecNo] = {31, 31, 31, 8, 31, 31};
constexpr size_t kTextAt[CHkhqRows::kRecNo] = {0, 31, 62, 93, 101, 132};
constexpr size_t kRecNoAt = 163;
static_assert(kRecNoAt + sizeof(int) == CHkhqRows::kTextBytes, "the texts fill their slot");

struct Cut {
    const char* text;
    size_t length;
};

MDLINK_ROW_INLINE Cut CutTo(const char* text, size_t length, Watched w) {
    return {text, length < kCut[w] ? length : kCut[w]};
}

// The three places a row's watched values are read from. Each gives a column's text (cut)
// and HQCPNO's integer.

// The bytes of the watched columns: a row's, or those kept for it, with `at` their places.
struct BytesValues {
    const char* base;
    const uint32_t* at;
    const uint32_t* width;
    const char* Field(Watched w) const { return base + at[w]; }
    MDLINK_ROW_INLINE Cut Trimmed(Watched w) const {
        size_t begin = 0;
        size_t length = textscan::TrimmedText(Field(w), width[w], &begin);
        return {Field(w) + begin, length};
    }
    MDLINK_ROW_INLINE Cut Text(Watched w) const {
        Cut trimmed = Trimmed(w);
        return CutTo(trimmed.text, trimmed.length, w);
    }
    int RecNo() const {
        Cut trimmed = Trimmed(CHkhqRows::kRecNo);
        return ParseIntView(trimmed.text, trimmed.length);
    }
};

// The reader's current row, read column by column.
struct ViewValues {
    const CProcessDBF& dbf;
    const int* column;
    Cut Text(Watched w) const {
        const char* value = nullptr;
        size_t length = DbfFieldView(dbf, column[w], &value);
        return CutTo(value, length, w);
    }
    int RecNo() const { return DbfFieldInt(dbf, column[CHkhqRows::kRecNo]); }
};

// A row kept as texts.
struct TextValues {
    const char* kept;
    Cut Text(Watched w) const { return {kept + kTextAt[w], strnlen(kept + kTextAt[w], kCut[w])}; }
    int RecNo() const {
        int value = 0;
        memcpy(&value, kept + kRecNoAt, sizeof(value));
        return value;
    }
};

template <typename Old, typename New>
MDLINK_ROW_INLINE bool ColumnDiffers(const Old& old, const New& now, Watched w) {
    Cut a = old.Text(w), b = now.Text(w);
    return a.length != b.length || !textscan::SameBytes(a.text, b.text, a.length);
}

// Kept bytes against a row's bytes in the same placing: equal bytes are equal texts, and most
// changed texts are told by their first differing byte; only the rest are cut.
MDLINK_ROW_INLINE bool ColumnDiffers(const BytesValues& old, const BytesValues& now, Watched w) {
    switch (textscan::CompareFieldTexts(old.Field(w), now.Field(w), old.width[w], kCut[w])) {
        case textscan::FieldTexts::kSameBytes:
            return false;
        case textscan::FieldTexts::kDiffer:
            return true;
        case textscan::FieldTexts::kUnknown:
            break;
    }
    Cut a = old.Text(w), b = now.Text(w);
    return a.length != b.length || !textscan::SameBytes(a.text, b.text, a.length);
}

template <typename Old, typename New>
bool RecNoDiffers(const Old& old, const New& now) {
    return old.RecNo() != now.RecNo();
}

bool RecNoDiffers(const BytesValues& old, const BytesValues& now) {
    const Watched w = CHkhqRows::kRecNo;
    return !textscan::SameBytes(old.Field(w), now.Field(w), old.width[w]) &&
           old.RecNo() != now.RecNo();
}

// The watched columns in their order; previous close, high and low are not watched.
template <typename Old, typename New>
MDLINK_ROW_INLINE bool WatchedTextsDiffer(const Old& old, const New& now) {
    return ColumnDiffers(old, now, CHkhqRows::kTurnover) ||
           ColumnDiffers(old, now, CHkhqRows::kVolume) ||
           ColumnDiffers(old, now, CHkhqRows::kLast) ||
           ColumnDiffers(old, now, CHkhqRows::kControl) ||
           ColumnDiffers(old, now, CHkhqRows::kUpLimit) ||
           ColumnDiffers(old, now, CHkhqRows::kDownLimit) || RecNoDiffers(old, now);
}

template <typename Values>
void KeepTexts(char* slot, const Values& values, uint8_t state) {
    slot[0] = static_cast<char>(state);
    char* texts = slot + 1;
    memset(texts, 0, CHkhqRows::kTextBytes);
    for (int w = 0; w < CHkhqRows::kRecNo; ++w) {
        Cut text = values.Text(static_cast<Watched>(w));
        memcpy(texts + kTextAt[w], text.text, text.length);
    }
    int recNo = values.RecNo();
    memcpy(texts + kRecNoAt, &recNo, sizeof(recNo));
}

}  // namespace

CHkhqRows::~CHkhqRows() {
    free(m_pSlots);
}

CHkhqRows::Placing CHkhqRows::PlacingOf(const CProcessDBF& dbf, const int* columns) {
    Placing placing;
    memcpy(placing.column, columns, sizeof(placing.column));
    uint32_t total = 0, end = 0;
    for (int w = 0; w < kWatchedCount; ++w) {
        const DbfFieldDesc* desc = dbf.GetFieldDesc(columns[w]);
        // A column the file lacks reads as empty: such a layout keeps texts.
        if (desc == nullptr) return placing;
        placing.offset[w] = desc->offset;
        placing.width[w] = desc->length;
        total += desc->length;
        if (desc->offset + desc->length >= end) {
            end = desc->offset + desc->length;
            placing.lastColumn = columns[w];
        }
    }
    if (total > kMaxKeptBytes) return placing;
    // The columns by their place in a row; neighbours are compared as one run, and kept one
    // after the other in that order.
    int order[kWatchedCount];
    for (int w = 0; w < kWatchedCount; ++w) {
        int i = w;
        for (; i > 0 && placing.offset[order[i - 1]] > placing.offset[w]; --i)
            order[i] = order[i - 1];
        order[i] = w;
    }
    uint32_t kept = 0;
    for (int w : order) {
        int& runs = placing.runs;
        if (runs > 0 &&
            placing.runOffset[runs - 1] + placing.runLength[runs - 1] == placing.offset[w]) {
            placing.runLength[runs - 1] += placing.width[w];
        } else {
            placing.runOffset[runs] = placing.offset[w];
            placing.runLength[runs] = placing.width[w];
            ++runs;
        }
        placing.kept[w] = kept;
        kept += placing.width[w];
    }
    placing.keptBytes = total;
    placing.bytes = true;
    return placing;
}

bool CHkhqRows::SamePlaces(const Placing& a, const Placing& b) {
    if (a.bytes != b.bytes) return false;
    // Texts do not depend on where the columns lie.
    if (!a.bytes) return true;
    return memcmp(a.offset, b.offset, sizeof(a.offset)) == 0 &&
           memcmp(a.width, b.width, sizeof(a.width)) == 0;
}

bool CHkhqRows::UseLayout(const CProcessDBF& dbf, const int* columns) {
    Placing placing = PlacingOf(dbf, columns);
    if (m_bPlaced && SamePlaces(placing, m_placing)) {
        memcpy(m_placing.column, columns, sizeof(m_placing.column));
        return true;
    }
    bool kept = true;
    // Bytes of the old placing say nothing in the new one: their texts are kept instead.
    if (m_nCount > m_nTexts) {
        size_t stride = m_nStride > 1 + kTextBytes ? m_nStride : 1 + kTextBytes;
        if (!Restride(stride, m_nCapacity, true)) {
            Clear();
            kept = false;
        }
    }
    m_placing = placing;
    m_bPlaced = true;
    if (m_nCount == 0) {
        free(m_pSlots);
        m_pSlots = nullptr;
        m_nCapacity = m_nEnd = 0;
        m_nStride = m_placing.bytes ? BytesStride() : 1 + kTextBytes;
    }
    return kept;
}

CHkhqRows::Row CHkhqRows::CompareKept(int row, const char* bytes, const CProcessDBF& dbf) {
    const size_t at = static_cast<size_t>(row);
    char* slot = m_pSlots + at * m_nStride;
    const uint8_t state = at < m_nEnd ? static_cast<uint8_t>(slot[0]) : kNone;
    const ViewValues view{dbf, m_placing.column};
    bool changed = true;
    if (state == kBytes) {
        const BytesValues kept{slot + 1, m_placing.kept, m_placing.width};
        changed =
            bytes != nullptr
                ? WatchedTextsDiffer(kept, BytesValues{bytes, m_placing.offset, m_placing.width})
                : WatchedTextsDiffer(kept, view);
    } else if (state == kTexts) {
        changed = WatchedTextsDiffer(TextValues{slot + 1}, view);
    }
    // A row whose bytes cannot be kept is kept as texts, in a slot wide enough for them.
    if (bytes == nullptr && m_nStride < 1 + kTextBytes) {
        if (!Restride(1 + kTextBytes, m_nCapacity, true)) return Row::kNoMemory;
        slot = m_pSlots + at * m_nStride;
    }
    if (at >= m_nEnd) {
        for (size_t n = m_nEnd; n < at; ++n) m_pSlots[n * m_nStride] = kNone;
        m_nEnd = at + 1;
        slot[0] = kNone;
    }
    const uint8_t before = static_cast<uint8_t>(slot[0]);
    if (before == kNone) ++m_nCount;
    if (before == kTexts) --m_nTexts;
    if (bytes != nullptr) {
        slot[0] = kBytes;
        char* kept = slot + 1;
        for (int i = 0; i < m_placing.runs; ++i) {
            textscan::CopyBytes(kept, bytes + m_placing.runOffset[i], m_placing.runLength[i]);
            kept += m_placing.runLength[i];
        }
    } else {
        KeepTexts(slot, view, kTexts);
        ++m_nTexts;
    }
    if (state == kNone) return Row::kNew;
    return changed ? Row::kChanged : Row::kSame;
}

CHkhqRows::Row CHkhqRows::CompareChangedBytes(char* slot, const char* bytes) {
    const bool changed = WatchedTextsDiffer(BytesValues{slot + 1, m_placing.kept, m_placing.width},
                                            BytesValues{bytes, m_placing.offset, m_placing.width});
    char* kept = slot + 1;
    for (int i = 0; i < m_placing.runs; ++i) {
        textscan::CopyBytes(kept, bytes + m_placing.runOffset[i], m_placing.runLength[i]);
        kept += m_placing.runLength[i];
    }
    return changed ? Row::kChanged : Row::kSame;
}

bool CHkhqRows::Grow(size_t row) {
    size_t capacity = m_nCapacity * 2;
    if (capacity < row + 1) capacity = row + 1;
    if (capacity < 64) capacity = 64;
    if (capacity > SIZE_MAX / m_nStride) return false;
    void* grown = realloc(m_pSlots, capacity * m_nStride);
    if (grown == nullptr) return false;
    m_pSlots = static_cast<char*>(grown);
    m_nCapacity = capacity;
    return true;
}

bool CHkhqRows::Restride(size_t stride, size_t capacity, bool toTexts) {
    if (capacity < m_nEnd) capacity = m_nEnd;
    if (capacity == 0) {
        m_nStride = stride;
        return true;
    }
    if (capacity > SIZE_MAX / stride) return false;
    char* slots = static_cast<char*>(malloc(capacity * stride));
    if (slots == nullptr) return false;
    for (size_t n = 0; n < m_nEnd; ++n) {
        const char* old = m_pSlots + n * m_nStride;
        char* slot = slots + n * stride;
        const uint8_t state = static_cast<uint8_t>(old[0]);
        if (state == kBytes && toTexts) {
            KeepTexts(slot, BytesValues{old + 1, m_placing.kept, m_placing.width}, kTexts);
            ++m_nTexts;
        } else {
            memcpy(slot, old,
                   state == kNone    ? 1
                   : state == kBytes ? BytesStride()
                                     : 1 + kTextBytes);
        }
    }
    free(m_pSlots);
    m_pSlots = slots;
    m_nStride = stride;
    m_nCapacity = capacity;
    return true;
}

void CHkhqRows::Finish() {
    if (m_nEnd == 0) return;
    const size_t stride = m_placing.bytes && m_nTexts == 0 ? BytesStride() : 1 + kTextBytes;
    // Without room to spare the arrays stay as they are.
    if (stride != m_nStride) {
        Restride(stride, m_nEnd, false);
    } else if (m_nCapacity > m_nEnd) {
        void* trimmed = realloc(m_pSlots, m_nEnd * m_nStride);
        if (trimmed != nullptr) {
            m_pSlots = static_cast<char*>(trimmed);
            m_nCapacity = m_nEnd;
        }
    }
}

void CHkhqRows::Clear() {
    free(m_pSlots);
    m_pSlots = nullptr;
    m_nCapacity = m_nCount = m_nTexts = m_nEnd = 0;
    m_nStride = m_bPlaced && m_placing.bytes ? BytesStride() : 1 + kTextBytes;
}

bool CHkhqRows::KeptRecord(int row, STPhdzjyRec* rec) const {
    const size_t at = static_cast<size_t>(row);
    if (row < 0 || at >= m_nEnd) return false;
    const char* slot = m_pSlots + at * m_nStride;
    if (slot[0] == kNone) return false;
    STPhdzjyRec out = {};
    char* const fields[kRecNo] = {out.szTurnover,  out.szVolume,  out.szLast,
                                  out.szTradeCtrl, out.szUpLimit, out.szDownLimit};
    auto fill = [&](const auto& values) {
        for (int w = 0; w < kRecNo; ++w) {
            Cut text = values.Text(static_cast<Watched>(w));
            memcpy(fields[w], text.text, text.length);
        }
        out.nRecNo = values.RecNo();
    };
    if (slot[0] == kBytes) {
        fill(BytesValues{slot + 1, m_placing.kept, m_placing.width});
    } else {
        fill(TextValues{slot + 1});
    }
    *rec = out;
    return true;
}

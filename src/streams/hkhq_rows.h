// CHkhqRows: what one path of SJSHKHQ.DBF keeps of each row to tell a changed row from an
// unchanged one: the values of the seven watched columns as it last compared them, by row
// number, in one flat array. A row is unchanged when its watched texts are the ones kept
// (each cut of blanks at both ends and up to a NUL, cut to 31 characters, the trading
// control to 8; HQCPNO as an integer). Nothing that is published is kept: a changed row is
// published from the reader's row itself.
//
// A row's values are kept as the row's own bytes of the watched columns while the layout
// allows (every watched column present, together at most kMaxKeptBytes bytes): a row whose
// bytes there equal the kept ones is unchanged without a text being cut, and only a row
// whose bytes differ has its texts compared. Otherwise, and for the rows kept in a layout
// whose watched columns lay elsewhere, they are kept as texts (kTextBytes a row); a later
// pass in a byte layout keeps each row it reaches as bytes again.
//
// The array grows as rows are reached (no number read from a file sizes it) and is trimmed
// to the rows kept by Finish. Used by one thread at a time (the path's thread, or release-all
// under the exclusive roll lock).
#ifndef MDLINK_SRC_STREAMS_HKHQ_ROWS_H
#define MDLINK_SRC_STREAMS_HKHQ_ROWS_H

#include <cstddef>
#include <cstdint>

#include "../common/text_scan.h"
#include "../dbf/process_dbf.h"
#include "stream_records.h"

class CHkhqRows {
  public:
    // The watched columns, in the order a row is compared.
    enum Watched {
        kTurnover,   // HQCJJE
        kVolume,     // HQCJSL
        kLast,       // HQAPCJ
        kControl,    // HQJYKZ
        kUpLimit,    // HQZTJG
        kDownLimit,  // HQDTJG
        kRecNo,      // HQCPNO
        kWatchedCount
    };
    // The exchange's layout watches 89 bytes.
    enum { kMaxKeptBytes = 96, kTextBytes = 5 * 31 + 8 + 4 };
    // What Compare found.
    enum class Row { kSame, kChanged, kNew, kNoMemory };

    CHkhqRows() = default;
    ~CHkhqRows();
    CHkhqRows(const CHkhqRows&) = delete;
    CHkhqRows& operator=(const CHkhqRows&) = delete;

    // Takes the reader's present layout for the rows compared next: `columns[w]` is the
    // descriptor index of watched column w (-1 when the file lacks it). Rows kept as bytes
    // of another placing of the watched columns are converted to texts first. False when no
    // memory was obtained for that: every row is then forgotten.
    bool UseLayout(const CProcessDBF& dbf, const int* columns);
    // Compares the reader's current row, row number `row` (at least 0), with what is kept
    // for it and keeps the row's values in its place. kNoMemory: the row could not be kept,
    // and nothing changed.
    Row Compare(int row, const CProcessDBF& dbf);
    // After a pass or a turn's pass over the file: gives back the room it did not use.
    void Finish();
    // Forgets every row and frees the array.
    void Clear();
    // The number of rows kept (named as a container names it).
    size_t size() const { return m_nCount; }
    // The values kept for `row` as a record holds them: the watched slots filled, every other
    // slot empty. False (and *rec left alone) when none are kept.
    bool KeptRecord(int row, STPhdzjyRec* rec) const;

  private:
    static constexpr uint8_t kNone = 0, kBytes = 1, kTexts = 2;
    // Where the watched columns lie: in a row (offset, width) and in the kept bytes, and the
    // runs of neighbouring ones, compared at once.
    struct Placing {
        bool bytes = false;  // the rows' bytes can be kept
        int column[kWatchedCount] = {};
        uint32_t offset[kWatchedCount] = {};
        uint32_t width[kWatchedCount] = {};
        uint32_t kept[kWatchedCount] = {};
        int runs = 0;
        uint32_t runOffset[kWatchedCount] = {};
        uint32_t runLength[kWatchedCount] = {};
        uint32_t keptBytes = 0;
        int lastColumn = -1;  // the column that ends last: when it lies in a row, all do
    };

    static Placing PlacingOf(const CProcessDBF& dbf, const int* columns);
    static bool SamePlaces(const Placing& a, const Placing& b);
    // The current row's bytes when they can be kept, else NULL.
    const char* RowBytes(const CProcessDBF& dbf) const {
        const char* at = nullptr;
        if (!m_placing.bytes || dbf.FieldBytesAt(m_placing.lastColumn, &at) < 0) return nullptr;
        return dbf.GetRecordBuffer();
    }
    bool SameAsKept(const char* row, const char* kept) const {
        for (int i = 0; i < m_placing.runs; ++i) {
            if (!textscan::SameBytes(row + m_placing.runOffset[i], kept, m_placing.runLength[i]))
                return false;
            kept += m_placing.runLength[i];
        }
        return true;
    }
    Row CompareKept(int row, const char* bytes, const CProcessDBF& dbf);
    // CompareKept for a row kept as bytes whose bytes can be kept and differ from the kept.
    Row CompareChangedBytes(char* slot, const char* bytes);
    bool Grow(size_t row);
    // Moves every row into an array of `stride` bytes a slot and `capacity` slots (at least
    // one past the highest row kept), rows kept as bytes converted to texts when `toTexts`.
    bool Restride(size_t stride, size_t capacity, bool toTexts);
    size_t BytesStride() const { return 1 + m_placing.keptBytes; }

    // Slot n at m_pSlots + n * m_nStride: a state byte, then the values.
    char* m_pSlots = nullptr;
    size_t m_nCapacity = 0;
    size_t m_nStride = 1 + kTextBytes;
    size_t m_nCount = 0;
    size_t m_nTexts = 0;  // rows kept as texts
    size_t m_nEnd = 0;    // one past the highest row kept
    Placing m_placing;
    bool m_bPlaced = false;
};

inline CHkhqRows::Row CHkhqRows::Compare(int row, const CProcessDBF& dbf) {
    const size_t at = static_cast<size_t>(row);
    if (row < 0 || (at >= m_nCapacity && !Grow(at))) return Row::kNoMemory;
    char* slot = m_pSlots + at * m_nStride;
    const char* bytes = RowBytes(dbf);
    if (at < m_nEnd && slot[0] == kBytes && bytes != nullptr) {
        if (SameAsKept(bytes, slot + 1)) return Row::kSame;
        return CompareChangedBytes(slot, bytes);
    }
    return CompareKept(row, bytes, dbf);
}

#endif  // MDLINK_SRC_STREAMS_HKHQ_ROWS_H

// CHkhqUdpRecords: the UDP path's records of SJSHKHQ.DBF by row number, each with room for a
// copy of the bytes of the watched columns it was last compared with, so that a pass finds an
// unchanged row by comparing bytes before it cuts or copies any text.
//
// Records live in slabs of kSlabRows consecutive row numbers, so that a record costs its own
// bytes and little more: a slab is created with new and zero-filled when the first of its
// rows gets a record, is owned by the table, and is deleted with every record in it by Clear
// (a new local day, release-all) and by the destructor. A record's address stays the same
// until then. Used by one thread at a time (the scan thread, or release-all under the
// exclusive roll lock).
#ifndef MDLINK_SRC_STREAMS_HKHQ_UDP_RECORDS_H
#define MDLINK_SRC_STREAMS_HKHQ_UDP_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "stream_records.h"

class CHkhqUdpRecords {
  public:
    // The exchange's layout watches 89 bytes; a layout that watches more compares texts only.
    enum { kSlabRows = 128, kKeptBytes = 92 };

    CHkhqUdpRecords() = default;
    ~CHkhqUdpRecords();
    CHkhqUdpRecords(const CHkhqUdpRecords&) = delete;
    CHkhqUdpRecords& operator=(const CHkhqUdpRecords&) = delete;

    // The record of `row`, or NULL.
    STPhdzjyRec* Find(int row) const;
    // Find, and in *kept what Kept gives: a pass asks for both for every row.
    STPhdzjyRec* FindWithKept(int row, const char** kept) const;
    // Creates the zero-filled record of `row`, which has none. NULL when no memory was
    // obtained; the table is then unchanged.
    STPhdzjyRec* Create(int row);
    // Deletes every record.
    void Clear();
    // The number of records (named as a container names it).
    size_t size() const { return m_nCount; }

    // Kept bytes hold for one reader layout (CProcessDBF::LayoutVersion): another layout
    // forgets them all.
    void UseLayout(uint32_t layout);
    // The kKeptBytes kept beside the record of `row`, or NULL when none are.
    const char* Kept(int row) const;
    // Room for the bytes to keep beside the record of `row` (NULL when it has none). Whatever
    // was kept is forgotten; what the caller writes counts as kept once it calls MarkKept.
    char* StartKeeping(int row);
    void MarkKept(int row);

  private:
    enum : uint8_t { kNoRecord = 0, kRecord = 1, kRecordKept = 2 };
    struct Slab {
        STPhdzjyRec records[kSlabRows];
        uint8_t state[kSlabRows];
        char kept[kSlabRows][kKeptBytes];
    };
    // The slab of a row and the row's place in it; NULL when the slab was not made. Inline
    // for the slab last looked up.
    Slab* SlabOf(int row, size_t* at) const {
        if (row >= 0 && row / kSlabRows == m_nLastSlab) {
            *at = static_cast<size_t>(row % kSlabRows);
            return m_pLastSlab;
        }
        return LookUpSlab(row, at);
    }
    Slab* LookUpSlab(int row, size_t* at) const;

    // By row / kSlabRows. A map, not a vector, so that a row number read from a file never
    // sizes anything: only rows that have records cost memory.
    std::map<int, Slab*> m_slabs;
    // The slab last looked up: a pass asks for rows in order.
    mutable int m_nLastSlab = -1;
    mutable Slab* m_pLastSlab = nullptr;
    size_t m_nCount = 0;
    uint32_t m_nLayout = 0;
    bool m_bHasLayout = false;
};

inline STPhdzjyRec* CHkhqUdpRecords::Find(int row) const {
    size_t at = 0;
    Slab* slab = SlabOf(row, &at);
    return slab != nullptr && slab->state[at] != kNoRecord ? &slab->records[at] : nullptr;
}

inline STPhdzjyRec* CHkhqUdpRecords::FindWithKept(int row, const char** kept) const {
    size_t at = 0;
    Slab* slab = SlabOf(row, &at);
    *kept = nullptr;
    if (slab == nullptr || slab->state[at] == kNoRecord) return nullptr;
    if (slab->state[at] == kRecordKept) *kept = slab->kept[at];
    return &slab->records[at];
}

#endif  // MDLINK_SRC_STREAMS_HKHQ_UDP_RECORDS_H

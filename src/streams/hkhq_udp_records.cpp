/*
 * Stores one record per row number in heap slabs made on first use, found through a map with the
 * last lookup cached. A slot's state says whether it holds a record alone or also kept row bytes,
 * which count only for the current layout. To keep bytes, call Create, then StartKeeping, fill the
 * buffer, then MarkKept.
 */
#include "hkhq_udp_records.h"

#include <new>

CHkhqUdpRecords::~CHkhqUdpRecords() {
    Clear();
}

CHkhqUdpRecords::Slab* CHkhqUdpRecords::LookUpSlab(int row, size_t* at) const {
    if (row < 0) return nullptr;
    int index = row / kSlabRows;
    *at = static_cast<size_t>(row % kSlabRows);
    if (index != m_nLastSlab) {
        // A miss is cached as null too, so adding a slab must refresh the cache.
        auto found = m_slabs.find(index);
        m_pLastSlab = found != m_slabs.end() ? found->second : nullptr;
        m_nLastSlab = index;
    }
    return m_pLastSlab;
}

STPhdzjyRec* CHkhqUdpRecords::Create(int row) {
    size_t at = 0;
    if (row < 0) return nullptr;
    Slab* slab = SlabOf(row, &at);
    if (slab == nullptr) {
        slab = new (std::nothrow) Slab();
        if (slab == nullptr) return nullptr;
        try {
            m_slabs.emplace(row / kSlabRows, slab);
        } catch (const std::bad_alloc&) {
            delete slab;
            return nullptr;
        }
        m_nLastSlab = row / kSlabRows;
        m_pLastSlab = slab;
    }
    // An existing record is returned with its old contents and not counted again, but its kept
    // bytes stop counting.
    if (slab->state[at] == kNoRecord) ++m_nCount;
    slab->state[at] = kRecord;
    return &slab->records[at];
}

void CHkhqUdpRecords::Clear() {
    for (auto& entry : m_slabs) delete entry.second;
    m_slabs.clear();
    // No row maps to -1, so the next lookup cannot return a freed slab.
    m_nLastSlab = -1;
    m_pLastSlab = nullptr;
    m_nCount = 0;
    m_bHasLayout = false;
}

void CHkhqUdpRecords::UseLayout(uint32_t layout) {
    if (m_bHasLayout && layout == m_nLayout) return;
    for (auto& entry : m_slabs) {
        for (uint8_t& state : entry.second->state) {
            // Bytes from another layout are not comparable; the records stay.
            if (state == kRecordKept) state = kRecord;
        }
    }
    m_nLayout = layout;
    m_bHasLayout = true;
}

const char* CHkhqUdpRecords::Kept(int row) const {
    size_t at = 0;
    Slab* slab = SlabOf(row, &at);
    return slab != nullptr && slab->state[at] == kRecordKept ? slab->kept[at] : nullptr;
}

char* CHkhqUdpRecords::StartKeeping(int row) {
    size_t at = 0;
    Slab* slab = SlabOf(row, &at);
    if (slab == nullptr || slab->state[at] == kNoRecord) return nullptr;
    // Kept returns null for this row until MarkKept, so half-written bytes are not used.
    slab->state[at] = kRecord;
    return slab->kept[at];
}

void CHkhqUdpRecords::MarkKept(int row) {
    size_t at = 0;
    Slab* slab = SlabOf(row, &at);
    if (slab != nullptr && slab->state[at] != kNoRecord) slab->state[at] = kRecordKept;
}

/*
 * Maps codes to rows through a hash table spread over three growing blocks. Add looks the code up,
 * lets MakeRoom secure space in the blocks, then writes the code's bytes, its entry and its slot;
 * Find walks the same probe path through SlotOf. Slots name entries by number and entries name
 * codes by offset, so a block may move when it grows. Codes are never removed singly, so no probe
 * chain gets a gap.
 */
#include "code_index.h"

#include <cstdint>
#include <cstring>

#include "../os/os.h"

namespace {

const uint32_t kFirstSlots = 64;
const uint32_t kFirstEntries = 32;
const uint32_t kFirstCodeBytes = 256;
// Slot numbers are 32 bits and hold an entry number + 1.
const uint32_t kMostSlots = uint32_t{1} << 31;

uint32_t HashCode(const char* code, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(code[i])) * 16777619u;
    // Codes differ mostly in their last characters: mixed, so that the low bits that pick
    // the slot depend on all of them.
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash;
}

// `count` elements of `size` bytes, or 0 when that does not fit a size_t.
size_t BlockBytes(uint64_t count, size_t size) {
    // Dividing first keeps the product from wrapping; GrowOrAlloc and GrowSlots take the 0 as a
    // failed allocation.
    return count > SIZE_MAX / size ? 0 : static_cast<size_t>(count) * size;
}

// Grows (or first allocates) a block to `bytes`; NULL leaves the old block as it was.
void* GrowOrAlloc(void* block, size_t bytes) {
    if (bytes == 0) return nullptr;
    return block == nullptr ? mdos::AllocBlock(bytes) : mdos::GrowBlock(block, bytes);
}

}  // namespace

CCodeIndex::~CCodeIndex() {
    Release();
}

// The walk ends because at least half of the slots stay empty. The mask wraps it: with 64 slots,
// slot 63 is followed by slot 0.
uint32_t CCodeIndex::SlotOf(const char* code, size_t length, uint32_t hash) const {
    const uint32_t mask = m_nSlots - 1;
    uint32_t slot = hash & mask;
    while (m_pSlots[slot] != 0) {
        const char* held = m_pCodes + m_pEntries[m_pSlots[slot] - 1].codeAt;
        // The lengths are compared first, so "600" does not match a held "600000" and memcmp stays
        // within the held code.
        if (static_cast<unsigned char>(held[0]) == length && memcmp(held + 1, code, length) == 0)
            break;
        slot = (slot + 1) & mask;
    }
    return slot;
}

int CCodeIndex::Find(const char* code) const {
    // The test for no entries also keeps SlotOf from running before there is a slot table.
    if (code == nullptr || m_nEntries == 0) return -1;
    size_t length = strnlen(code, kCodeCompare);
    uint32_t slot = SlotOf(code, length, HashCode(code, length));
    return m_pSlots[slot] == 0 ? -1 : m_pEntries[m_pSlots[slot] - 1].row;
}

CCodeIndex::Added CCodeIndex::Add(const char* code, int row) {
    size_t length = strnlen(code, kCodeCompare);
    uint32_t hash = HashCode(code, length);
    // A code already held is turned down before MakeRoom, so duplicates never make a block grow.
    if (m_nSlots > 0 && m_pSlots[SlotOf(code, length, hash)] != 0) return Added::kPresent;
    if (!MakeRoom(length)) return Added::kNoMemory;
    // The slots may have been laid out anew.
    uint32_t slot = SlotOf(code, length, hash);
    char* at = m_pCodes + m_nCodeBytes;
    at[0] = static_cast<char>(length);
    memcpy(at + 1, code, length);
    m_pEntries[m_nEntries] = {m_nCodeBytes, row};
    m_nCodeBytes += static_cast<uint32_t>(length + 1);
    // The raised count is the entry's number + 1: the first entry is stored as 1, leaving 0 to
    // mean empty.
    m_pSlots[slot] = ++m_nEntries;
    return Added::kAdded;
}

bool CCodeIndex::MakeRoom(size_t length) {
    // With 64 slots the 32nd code still fits (64 > 64 is false); the 33rd gives 66 and doubles the
    // table. If a later block cannot be had, the larger table stays, with the same codes in it.
    if ((uint64_t{m_nEntries} + 1) * 2 > m_nSlots && !GrowSlots()) return false;
    if (m_nEntries == m_nEntryRoom) {
        uint64_t room = m_nEntryRoom == 0 ? kFirstEntries : uint64_t{m_nEntryRoom} * 2;
        if (room > kMostSlots / 2) room = kMostSlots / 2;
        if (room <= m_nEntries) return false;
        void* entries = GrowOrAlloc(m_pEntries, BlockBytes(room, sizeof(Entry)));
        if (entries == nullptr) return false;
        m_pEntries = static_cast<Entry*>(entries);
        m_nEntryRoom = static_cast<uint32_t>(room);
    }
    uint64_t need = uint64_t{m_nCodeBytes} + 1 + length;
    if (need > m_nCodeRoom) {
        uint64_t room = m_nCodeRoom == 0 ? kFirstCodeBytes : uint64_t{m_nCodeRoom} * 2;
        if (room < need) room = need;
        // Offsets into the codes are 32 bits, so the block stops at that limit and a code that
        // would pass it is refused.
        if (room > UINT32_MAX) room = UINT32_MAX;
        if (room < need) return false;
        void* codes = GrowOrAlloc(m_pCodes, BlockBytes(room, 1));
        if (codes == nullptr) return false;
        m_pCodes = static_cast<char*>(codes);
        m_nCodeRoom = static_cast<uint32_t>(room);
    }
    return true;
}

bool CCodeIndex::GrowSlots() {
    uint64_t count = m_nSlots == 0 ? kFirstSlots : uint64_t{m_nSlots} * 2;
    if (count > kMostSlots) return false;
    size_t bytes = BlockBytes(count, sizeof(uint32_t));
    uint32_t* slots = bytes == 0 ? nullptr : static_cast<uint32_t*>(mdos::AllocBlock(bytes));
    if (slots == nullptr) return false;
    memset(slots, 0, bytes);
    const uint32_t mask = static_cast<uint32_t>(count - 1);
    // A code's slot depends on the mask, so each entry is placed anew from its stored bytes. The
    // held codes all differ, so the first empty slot will do without comparing. The old table is
    // freed only once the new one is filled.
    for (uint32_t i = 0; i < m_nEntries; ++i) {
        const char* held = m_pCodes + m_pEntries[i].codeAt;
        uint32_t slot = HashCode(held + 1, static_cast<unsigned char>(held[0])) & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = i + 1;
    }
    if (m_pSlots != nullptr) mdos::FreeBlock(m_pSlots);
    m_pSlots = slots;
    m_nSlots = static_cast<uint32_t>(count);
    return true;
}

void CCodeIndex::Clear() {
    // Only the slots need wiping: entries and code bytes past the zeroed counts are not reached
    // and get overwritten.
    if (m_pSlots != nullptr) memset(m_pSlots, 0, size_t{m_nSlots} * sizeof(uint32_t));
    m_nEntries = 0;
    m_nCodeBytes = 0;
}

void CCodeIndex::Release() {
    if (m_pSlots != nullptr) mdos::FreeBlock(m_pSlots);
    if (m_pEntries != nullptr) mdos::FreeBlock(m_pEntries);
    if (m_pCodes != nullptr) mdos::FreeBlock(m_pCodes);
    m_pSlots = nullptr;
    m_pEntries = nullptr;
    m_pCodes = nullptr;
    // With the room counts at zero as well, a later Add starts again from the first block sizes.
    m_nSlots = m_nEntries = m_nEntryRoom = m_nCodeBytes = m_nCodeRoom = 0;
}

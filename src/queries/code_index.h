// CCodeIndex: the row of each security code of a quote file, as the two code indexes of
// SJSHKHQ.DBF hold them (CQuery389). A code is taken on at most kCodeCompare characters, and
// the first row given for a code stays: Add never replaces one.
//
// Flat: a power-of-two table of slots (linear probing, at most half full) holds entry numbers;
// the entries (where the code's bytes lie, and its row) sit in one array and the codes' bytes,
// each behind its length, in one block. A look-up makes nothing. A code takes its characters
// and a length byte, an 8-byte entry and 8 to 16 bytes of slots, in blocks that double as
// they fill (31 bytes a code of five characters at 100,000 codes). Every block comes from the
// OS layer (mdos::AllocBlock, GrowBlock, FreeBlock) and grows with the codes added, never with
// a count read from a file; a block that cannot be had refuses the Add and leaves the index
// as it was.
//
// Used by one thread at a time, its owner's.
#ifndef MDLINK_SRC_QUERIES_CODE_INDEX_H
#define MDLINK_SRC_QUERIES_CODE_INDEX_H

#include <cstddef>
#include <cstdint>

class CCodeIndex {
  public:
    enum { kCodeCompare = 63 };
    enum class Added { kAdded, kPresent, kNoMemory };

    CCodeIndex() = default;
    ~CCodeIndex();
    CCodeIndex(const CCodeIndex&) = delete;
    CCodeIndex& operator=(const CCodeIndex&) = delete;

    // The row of `code` (its first kCodeCompare characters), or -1; -1 for NULL as well.
    int Find(const char* code) const;
    // Gives `code` (its first kCodeCompare characters) the row `row` unless it has one:
    // kAdded, kPresent (the first row stays), or kNoMemory (nothing changed).
    Added Add(const char* code, int row);
    // The number of codes, and whether there is none (named as a container names them).
    size_t size() const { return m_nEntries; }
    bool empty() const { return m_nEntries == 0; }
    // Forgets every code; the blocks stay for the next build.
    void Clear();
    // Forgets every code and frees the blocks.
    void Release();

  private:
    struct Entry {
        uint32_t codeAt;  // the code's length byte in m_pCodes, its characters after it
        int32_t row;
    };
    // The slot where `code` lies, or the empty slot where it would go (m_nSlots > 0).
    uint32_t SlotOf(const char* code, size_t length, uint32_t hash) const;
    // Room for one more code of `length` characters: false, with nothing changed, when a
    // block cannot be had.
    bool MakeRoom(size_t length);
    bool GrowSlots();

    // 0 for an empty slot, else the entry's number + 1.
    uint32_t* m_pSlots = nullptr;
    uint32_t m_nSlots = 0;
    Entry* m_pEntries = nullptr;
    uint32_t m_nEntries = 0;
    uint32_t m_nEntryRoom = 0;
    char* m_pCodes = nullptr;
    uint32_t m_nCodeBytes = 0;
    uint32_t m_nCodeRoom = 0;
};

#endif  // MDLINK_SRC_QUERIES_CODE_INDEX_H

// CDbfColumns: the descriptor indexes of the columns one user of a file reads, looked up
// again whenever the reader it is asked with has another layout than at the last look-up
// (another reader, or CProcessDBF::LayoutVersion changed: the file was opened, replaced, or
// rewritten in place with other columns), so a turn or a query does not search the column
// names every time and always reads a column by its name. A name that is NULL or empty, or
// that the file lacks, has index -1 (which the field reads take as a missing column). Used by
// the thread of its reader.
#ifndef MDLINK_SRC_DBF_DBF_COLUMNS_H
#define MDLINK_SRC_DBF_DBF_COLUMNS_H

#include <cstddef>
#include <cstdint>

#include "process_dbf.h"

class CDbfColumns {
  public:
    enum { kMaxColumns = 32 };

    // The indexes of the `count` columns nameOf(0) … nameOf(count - 1) (at most
    // kMaxColumns) in the reader's present layout, valid until its layout changes.
    template <typename NameOf>
    const int* Resolve(const CProcessDBF& dbf, size_t count, NameOf nameOf) {
        uint32_t layout = dbf.LayoutVersion();
        if (&dbf != m_pReader || layout != m_nLayout || count != m_nCount) {
            for (size_t i = 0; i < count && i < kMaxColumns; ++i) {
                const char* name = nameOf(i);
                m_at[i] = name != nullptr && name[0] != '\0' ? dbf.FieldIndex(name) : -1;
            }
            m_pReader = &dbf;
            m_nLayout = layout;
            m_nCount = count;
        }
        return m_at;
    }

    // Resolve of a list of names.
    template <size_t N>
    const int* Resolve(const CProcessDBF& dbf, const char* const (&names)[N]) {
        static_assert(N <= kMaxColumns, "room for the columns");
        return Resolve(dbf, N, [&names](size_t i) { return names[i]; });
    }

  private:
    int m_at[kMaxColumns] = {};
    const CProcessDBF* m_pReader = nullptr;
    uint32_t m_nLayout = 0;
    size_t m_nCount = 0;
};

#endif  // MDLINK_SRC_DBF_DBF_COLUMNS_H

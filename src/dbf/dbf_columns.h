// CDbfColumns: the descriptor indexes of the columns one user of a file reads, looked up
// again only when the reader's layout changed (CProcessDBF::LayoutVersion), so a turn or a
// query does not search the column names every time. A name that is NULL or empty, or that
// the file lacks, has index -1. Used by the thread of its reader.
#ifndef MDLINK_SRC_DBF_DBF_COLUMNS_H
#define MDLINK_SRC_DBF_DBF_COLUMNS_H

#include <cstddef>
#include <cstdint>

#include "process_dbf.h"

class CDbfColumns {
  public:
    enum { kMaxColumns = 32 };

    // The indexes of the `count` columns nameOf(0) … nameOf(count - 1) (at most
    // kMaxColumns) in the reader's present layout.
    template <typename NameOf>
    const int* Resolve(const CProcessDBF& dbf, size_t count, NameOf nameOf) {
        uint32_t layout = dbf.LayoutVersion();
        if (!m_bResolved || layout != m_nLayout || count != m_nCount) {
            for (size_t i = 0; i < count && i < kMaxColumns; ++i) {
                const char* name = nameOf(i);
                m_at[i] = name != nullptr && name[0] != '\0' ? dbf.FieldIndex(name) : -1;
            }
            m_nLayout = layout;
            m_nCount = count;
            m_bResolved = true;
        }
        return m_at;
    }

  private:
    int m_at[kMaxColumns] = {};
    uint32_t m_nLayout = 0;
    size_t m_nCount = 0;
    bool m_bResolved = false;
};

#endif  // MDLINK_SRC_DBF_DBF_COLUMNS_H

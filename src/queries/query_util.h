// A record count fit to step rows with, shared by the two queries.
#ifndef MDLINK_SRC_QUERIES_QUERY_UTIL_H
#define MDLINK_SRC_QUERIES_QUERY_UTIL_H

#include <climits>

#include "../dbf/dbf_source.h"

// The record count of the reader's last header read (0 without one), held to INT_MAX so
// that a damaged count cannot wrap the row loop (which ends at the real end of the file
// anyway).
inline int RecordCountOf(CProcessDBF& dbf) {
    long long count = DbfRecordCount(dbf);
    if (count < 0) return 0;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

#endif  // MDLINK_SRC_QUERIES_QUERY_UTIL_H

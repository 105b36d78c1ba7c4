// Helpers shared by the two queries: today's date as the exchange writes it, and a
// record count fit to step rows with.
#ifndef MDLINK_SRC_QUERIES_QUERY_UTIL_H
#define MDLINK_SRC_QUERIES_QUERY_UTIL_H

#include <climits>
#include <cstdio>
#include <cstring>

#include "../dbf/process_dbf.h"
#include "../os/os.h"

enum { kDateTextSize = 9 };

// Writes "YYYYMMDD" and a NUL into out[kDateTextSize]. The queries format their own copy
// rather than read m_szToday, which other threads' trading-day checks rewrite.
inline void FormatLocalDate(char* out) {
    mdos::LocalTime t = mdos::GetLocalTime();
    char text[32];
    snprintf(text, sizeof(text), "%04u%02u%02u", static_cast<unsigned>(t.year) % 10000u,
             static_cast<unsigned>(t.month) % 100u, static_cast<unsigned>(t.day) % 100u);
    memcpy(out, text, kDateTextSize);
}

// The record count of the reader's last header read, held to INT_MAX so that a damaged
// count cannot wrap the row loop (which ends at the real end of the file anyway).
inline int RecordCountOf(CProcessDBF& dbf) {
    const DbfHead* head = dbf.GetHead();
    if (head == nullptr) return 0;
    return head->recordCount > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                              : static_cast<int>(head->recordCount);
}

#endif  // MDLINK_SRC_QUERIES_QUERY_UTIL_H

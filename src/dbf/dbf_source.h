// The source step: what every user of a real-time DBF file does before it reads rows — the
// three streams, both UDP passes, the source checks and both queries. Open the reader when
// it is closed, re-read the header, and test row 1's date against today. What differs
// between the users (their texts, which steps they take, what they make of a result) is
// passed in as data. Runs on the thread of its caller and keeps no state.
#ifndef MDLINK_SRC_DBF_DBF_SOURCE_H
#define MDLINK_SRC_DBF_DBF_SOURCE_H

#include <cstddef>

#include "../common/dates.h"
#include "../common/log.h"
#include "process_dbf.h"

// One user's texts. A text with a NULL lead is not logged; `missing` and `headFailed` with
// a NULL lead also leave their step out.
struct STDbfSource {
    const char* path;
    STLogText noPath;  // the path is empty
    // The file must exist before it is opened: lead + path + "不存在,请检查!" at level 4,
    // once while *missingReported is 0 (which it then sets).
    const char* missingLead;
    char* missingReported;
    STLogText openFailed;  // + the path
    STLogText headFailed;  // + ReadHead's result; the reader is then closed
};

enum class DbfSourceStep { kReady, kNoPath, kMissing, kOpenFailed, kHeadFailed };

// The step up to a fresh header: kReady, or the first step that failed (logged).
DbfSourceStep OpenDbfSource(CProcessDBF& dbf, const STDbfSource& source);

// The record count of the reader's last header read, or -1 without one.
long long DbfRecordCount(CProcessDBF& dbf);

enum class RowOneDate { kToday, kOtherDay, kNoRowOne };

// Reads row 1's date column (blanks cut) into date[dateSize] (empty when row 1 cannot be
// read) and compares it with `today`: its first 8 characters, or with `wholeText` all of
// it. The reader stays on row 1 when it was read.
RowOneDate CheckRowOneDate(CProcessDBF& dbf, const char* column, const char* today, char* date,
                           size_t dateSize, bool wholeText = false);

#endif  // MDLINK_SRC_DBF_DBF_SOURCE_H

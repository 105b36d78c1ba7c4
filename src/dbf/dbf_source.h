// The source step: what every user of a real-time DBF file does before it reads rows — the
// three stream turns, both UDP passes, the three source checks, both index builds and both
// queries. Open the reader when it is closed, re-read the header, count the records and test
// row 1's date against today. What differs between the users is passed in as data: their
// texts and rules (STDbfSourceTexts, one constant per user) and the values of one call
// (STDbfSourceCall). Runs on the thread of its caller and keeps no state.
#ifndef MDLINK_SRC_DBF_DBF_SOURCE_H
#define MDLINK_SRC_DBF_DBF_SOURCE_H

#include <cstddef>

#include "../common/log.h"
#include "process_dbf.h"

// One user's texts and rules. A text with a NULL lead is not logged.
struct STDbfSourceTexts {
    STLogText noPath;  // the path is empty
    // When set, the file must exist before it is opened: lead + path + "不存在,请检查!" at
    // level 4, once while the call's *missingReported is 0 (which it then sets).
    const char* missingLead;
    STLogText openFailed;  // + the path
    // + ReadHead's result; the reader is then closed. With a NULL lead the header is not
    // re-read: a user whose reader is always closed before the step takes the one Open read.
    STLogText headFailed;
    // Without a record count of at least minRecords: this text, then the reader is closed
    // when closeOnNoRecords is set.
    STLogText noRecords;
    int minRecords;
    bool closeOnNoRecords;
    // A count beyond what a row number can hold: held to INT_MAX when set (the queries, whose
    // loops end at the real end of the rows), else taken as no record count.
    bool holdCount;
    // Row 1's date column, or NULL when the user checks no date.
    const char* dateColumn;
    // Strict: all of row 1's date (blanks cut) must be today's text, and a row 1 that cannot
    // be read is a wrong date (the source checks). Otherwise the first 8 characters are
    // compared and a row 1 that cannot be read is not taken as a wrong date.
    bool strictDate;
    // Logged at every wrong date; the users whose text holds the date log their own.
    STLogText wrongDate;
};

// The values of one call, and what the step found.
struct STDbfSourceCall {
    const char* path;
    char* missingReported = nullptr;  // with the texts' missingLead
    // Today as YYYYMMDD; NULL leaves the date unchecked this time.
    const char* today = nullptr;
    // A count below firstRow (the row the caller reads next) ends the step with kNoRowsLeft,
    // and a count equal to unchangedCount with kUnchanged, before the date is checked.
    int firstRow = 0;
    int unchangedCount = -1;
    // Row 1's date column (blanks cut) once the date was checked: empty when row 1 cannot be
    // read. Up to dateSize - 1 characters.
    char* date = nullptr;
    size_t dateSize = 0;
    // The record count once it was read.
    int count = 0;
};

enum class DbfSourceStep {
    kReady,
    kNoPath,
    kMissing,
    kOpenFailed,
    kHeadFailed,
    kNoRecords,
    kNoRowsLeft,
    kUnchanged,
    kWrongDate
};

// The step: kReady, or the first step that failed (its text logged). The reader stays on
// row 1 when the date was checked and row 1 read.
DbfSourceStep ReadDbfSource(CProcessDBF& dbf, const STDbfSourceTexts& texts, STDbfSourceCall& call);

// The record count of the reader's last header read, or -1 without one.
long long DbfRecordCount(CProcessDBF& dbf);

enum class RowOneDate { kToday, kOtherDay, kNoRowOne };

// The step's date test on its own (mdhost check uses it): reads row 1's date column (blanks
// cut) into date[dateSize] (empty when row 1 cannot be read) and compares it with `today`:
// its first 8 characters, or with `wholeText` all of it. The reader stays on row 1 when it
// was read.
RowOneDate CheckRowOneDate(CProcessDBF& dbf, const char* column, const char* today, char* date,
                           size_t dateSize, bool wholeText = false);

#endif  // MDLINK_SRC_DBF_DBF_SOURCE_H

/*
 * Takes a reader from whatever state its caller left it in to one whose rows can be read, stopping
 * at the first check that fails. The path and the open come first, then the header, whose record
 * count decides whether there is anything new to read. Row 1's date is tested last, because it
 * costs a row read. The caller's constant supplies the texts and limits, and its call struct
 * carries values in and the count and date out.
 */
#include "dbf_source.h"

#include <climits>
#include <cstring>

#include "../common/plugin_context.h"
#include "../os/os.h"
#include "dbf_fields.h"

namespace {

// Row numbers are ints counted one past the last row, so the last row leaves room for
// that step.
const long long kMaxRecordCount = INT_MAX - 1;

}  // namespace

DbfSourceStep ReadDbfSource(CProcessDBF& dbf, const STDbfSourceTexts& texts,
                            STDbfSourceCall& call) {
    call.count = 0;
    if (call.path[0] == '\0') {
        LogText(texts.noPath);
        return DbfSourceStep::kNoPath;
    }
    if (texts.missingLead != nullptr &&
        !FileExistsOrReportOnce(call.path, texts.missingLead, call.missingReported))
        return DbfSourceStep::kMissing;
    if (!dbf.IsActive() && dbf.Open(call.path) != 0) {
        LogText(texts.openFailed, mdos::PathForLog(call.path));
        return DbfSourceStep::kOpenFailed;
    }
    // A reader just opened has read its header; a check that opens afresh needs no other.
    if (texts.headFailed.lead != nullptr) {
        // Row 1's date is read next: it comes with the header.
        int result = dbf.ReadHeadWithRowOne();
        // The header read may already have closed the reader; closing again is harmless.
        if (result != 0) {
            LogText(texts.headFailed, result);
            dbf.Close();
            return DbfSourceStep::kHeadFailed;
        }
    }
    long long records = DbfRecordCount(dbf);
    // A held count of 3000000000 becomes INT_MAX and passes the test below; without holdCount it
    // is refused, as is INT_MAX itself.
    if (records > kMaxRecordCount && texts.holdCount) records = INT_MAX;
    if (records < texts.minRecords || records > INT_MAX ||
        (records > kMaxRecordCount && !texts.holdCount)) {
        LogText(texts.noRecords);
        if (texts.closeOnNoRecords) dbf.Close();
        return DbfSourceStep::kNoRecords;
    }
    call.count = static_cast<int>(records);
    if (call.count < call.firstRow) return DbfSourceStep::kNoRowsLeft;
    if (call.count == call.unchangedCount) return DbfSourceStep::kUnchanged;
    if (texts.dateColumn == nullptr || call.today == nullptr) return DbfSourceStep::kReady;
    // With both set, call.date must point at dateSize writable bytes, at least 1.
    RowOneDate date = CheckRowOneDate(dbf, texts.dateColumn, call.today, call.date, call.dateSize,
                                      texts.strictDate);
    if (date == RowOneDate::kToday || (date == RowOneDate::kNoRowOne && !texts.strictDate))
        return DbfSourceStep::kReady;
    LogText(texts.wrongDate);
    return DbfSourceStep::kWrongDate;
}

long long DbfRecordCount(CProcessDBF& dbf) {
    const DbfHead* head = dbf.GetHead();
    return head == nullptr ? -1 : static_cast<long long>(head->recordCount);
}

RowOneDate CheckRowOneDate(CProcessDBF& dbf, const char* column, const char* today, char* date,
                           size_t dateSize, bool wholeText) {
    memset(date, 0, dateSize);
    // Right after ReadHeadWithRowOne this usually takes the row 1 bytes already held, without
    // another file read.
    bool read = dbf.GoRecord(1) == 0;
    if (read) DbfFieldCopy(dbf, dbf.FieldIndex(column), date, dateSize);
    // In a 16-byte slot, "2024010512" matches today's "20240105" by its first 8 characters but not
    // with wholeText.
    bool same = wholeText ? strncmp(today, date, dateSize - 1) == 0 : strncmp(date, today, 8) == 0;
    if (same) return RowOneDate::kToday;
    // A column the layout lacks leaves the date empty yet counts as read, hence kOtherDay.
    return read ? RowOneDate::kOtherDay : RowOneDate::kNoRowOne;
}

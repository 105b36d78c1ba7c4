#include "dbf_source.h"

#include <cstring>

#include "../common/plugin_context.h"
#include "../os/os.h"
#include "dbf_fields.h"

DbfSourceStep OpenDbfSource(CProcessDBF& dbf, const STDbfSource& source) {
    if (source.path[0] == '\0') {
        LogText(source.noPath);
        return DbfSourceStep::kNoPath;
    }
    if (source.missingLead != nullptr &&
        !FileExistsOrReportOnce(source.path, source.missingLead, source.missingReported))
        return DbfSourceStep::kMissing;
    if (!dbf.IsActive() && dbf.Open(source.path) != 0) {
        LogText(source.openFailed, mdos::PathForLog(source.path));
        return DbfSourceStep::kOpenFailed;
    }
    // A reader just opened has read its header; a check that opens afresh needs no other.
    if (source.headFailed.lead == nullptr) return DbfSourceStep::kReady;
    // Every user checks row 1's date next: it comes with the header.
    int result = dbf.ReadHeadWithRowOne();
    if (result != 0) {
        LogText(source.headFailed, result);
        dbf.Close();
        return DbfSourceStep::kHeadFailed;
    }
    return DbfSourceStep::kReady;
}

long long DbfRecordCount(CProcessDBF& dbf) {
    const DbfHead* head = dbf.GetHead();
    return head == nullptr ? -1 : static_cast<long long>(head->recordCount);
}

RowOneDate CheckRowOneDate(CProcessDBF& dbf, const char* column, const char* today, char* date,
                           size_t dateSize, bool wholeText) {
    memset(date, 0, dateSize);
    bool read = dbf.GoRecord(1) == 0;
    if (read) GetTrimmedField(dbf, column, date, dateSize);
    bool same = wholeText ? strncmp(today, date, dateSize - 1) == 0 : strncmp(date, today, 8) == 0;
    if (same) return RowOneDate::kToday;
    return read ? RowOneDate::kOtherDay : RowOneDate::kNoRowOne;
}

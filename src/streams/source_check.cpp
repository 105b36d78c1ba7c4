// The source check the three real-time streams share: the file exists, opens and its row 1
// carries today's date. Run by the stream set-ups inside prepare-all, which holds the roll
// lock exclusively, so closing the other readers of the file (the stream's own and the
// queries') cannot disturb their users.
#include "../dbf/dbf_source.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace streams {

bool RunSourceCheck(CPluginContext& context, const SourceCheck& check) {
    CProcessDBF& reader = *check.checkReader;
    // The check's reader is always closed here, so the step opens the file afresh and takes
    // the header that Open read.
    const STDbfSource source = {
        check.path,
        {kLevelError, check.noPathText, nullptr},
        check.missingPrefix,
        check.missingReported,
        {kLevelError, check.openPrefix, "失败！"},
        {kLevelError, nullptr, nullptr},
    };
    if (OpenDbfSource(reader, source) != DbfSourceStep::kReady) return false;
    // A file without row 1 has no date, which is a wrong date.
    char date[streams::kFieldBufSize];
    context.UpdateToday();
    if (CheckRowOneDate(reader, check.dateColumn, context.m_szToday, date, sizeof(date), true) ==
        RowOneDate::kToday) {
        reader.Close();
        for (CProcessDBF* other : check.streamReaders) {
            if (other != nullptr) other->Close();
        }
        *check.ready = true;
        return true;
    }
    if (!*check.wrongDateReported) {
        LOGMSG(kLevelError,
               check.wrongDatePrefix << date << "不是当天日期:" << context.m_szToday << ",请检查!");
        *check.wrongDateReported = 1;
    }
    reader.Close();
    return false;
}

}  // namespace streams

// The source check the three real-time streams share: the file exists, opens and its row 1
// carries today's date. Run by the stream set-ups inside prepare-all, which holds the roll
// lock exclusively, so closing the other readers of the file (the stream's own and the
// queries') cannot disturb their users.
#include "../dbf/dbf_source.h"
#include "stream_setup.h"
#include "stream_util.h"

namespace streams {

bool RunSourceCheck(CPluginContext& context, const STDbfSourceTexts& texts,
                    const STCheckedFile& check) {
    CProcessDBF& reader = *check.checkReader;
    context.UpdateToday();
    char date[streams::kFieldBufSize];
    STDbfSourceCall call;
    call.path = check.path;
    call.missingReported = check.missingReported;
    call.today = context.m_szToday;
    call.date = date;
    call.dateSize = sizeof(date);
    DbfSourceStep step = ReadDbfSource(reader, texts, call);
    if (step == DbfSourceStep::kReady) {
        reader.Close();
        for (CProcessDBF* other : check.streamReaders) {
            if (other != nullptr) other->Close();
        }
        *check.ready = true;
        return true;
    }
    if (step != DbfSourceStep::kWrongDate) return false;
    if (!*check.wrongDateReported) {
        LOGMSG(kLevelError,
               check.wrongDatePrefix << date << "不是当天日期:" << context.m_szToday << ",请检查!");
        *check.wrongDateReported = 1;
    }
    reader.Close();
    return false;
}

}  // namespace streams

// The set-up steps the three real-time streams share (streams/stream_setup.cpp and
// streams/source_check.cpp); each stream's set-up, source check and release call them with
// what differs. Run by prepare-all and release-all under the roll lock held exclusively.
#ifndef MDLINK_SRC_STREAMS_STREAM_SETUP_H
#define MDLINK_SRC_STREAMS_STREAM_SETUP_H

#include <array>
#include <cstddef>

#include "../common/log.h"
#include "../common/plugin_context.h"
#include "../dbf/dbf_source.h"
#include "../dbf/process_dbf.h"
#include "../publish/packers.h"
#include "stream_util.h"

namespace streams {

// The readers and once-only flags of one source check, beside its texts.
struct STCheckedFile {
    const char* path;
    CProcessDBF* checkReader;
    CProcessDBF* streamReaders[2];  // closed on success; NULL-padded
    bool* ready;
    char* missingReported;
    char* wrongDateReported;
    const char* wrongDatePrefix;  // + value + "不是当天日期:" + today + ",请检查!"
};

// A check's texts: the existence is checked first and, since the check's reader is always
// closed there, the step opens the file afresh and takes the header that Open read. A file
// without row 1 has no date, which is a wrong date.
constexpr STDbfSourceTexts CheckTexts(const char* noPath, const char* missingLead,
                                      const char* openLead, const char* dateColumn) {
    return {
        {kLevelError, noPath, nullptr},
        missingLead,
        {kLevelError, openLead, "失败！"},
        {kLevelError, nullptr, nullptr},
        {kLevelError, nullptr, nullptr},
        0,
        false,
        true,
        dateColumn,
        true,
        {kLevelError, nullptr, nullptr},
    };
}

// True when the file exists, opens and row 1 carries today's date; the check's reader and
// the stream's readers are then closed and *ready set. A missing file and a wrong date are
// logged once per trading day (through the flags), an open failure every time. The check's
// reader ends closed.
bool RunSourceCheck(CPluginContext& context, const STDbfSourceTexts& texts,
                    const STCheckedFile& check);

// The layout of both streams' UDP packers.
inline const LayoutField kUdpLayout[] = {{"exchange_type", 'C'}, {"stock_code", 'S'}};

enum class Source { kReady, kNotConfigured, kFailed };

// Resolves the stream's configured key into `path`: kReady when it resolved (the source
// check is the caller's next step). A stream without a path is not ready (`ready` cleared):
// nothing may scan a path it no longer has.
Source ResolveSourcePath(CPluginContext& context, const char* key, char* path, bool& ready,
                         const char* formatFailText);
// A set-up's result for a source that is not ready: 0 when not configured, else -1.
int SetupResult(Source source);

template <size_t N>
bool CreateAll(const std::array<Creation, N>& list) {
    return CreateAll(list.data(), N);
}

// Releases every packer and message of a creation list (a NULL member stays NULL).
void ReleaseAll(const Creation* list, size_t count);
template <size_t N>
void ReleaseAll(const std::array<Creation, N>& list) {
    ReleaseAll(list.data(), N);
}

// Frees a UDP text buffer (NULL afterwards).
void FreeText(char*& text);

template <typename T>
void DeleteRecord(T*& record) {
    delete record;
    record = nullptr;
}

}  // namespace streams

#endif  // MDLINK_SRC_STREAMS_STREAM_SETUP_H

// The set-up steps the three real-time streams share (streams/stream_setup.cpp and
// streams/source_check.cpp); each stream's set-up, source check and release call them with
// what differs. Run by prepare-all and release-all under the roll lock held exclusively.
#ifndef MDLINK_SRC_STREAMS_STREAM_SETUP_H
#define MDLINK_SRC_STREAMS_STREAM_SETUP_H

#include <array>
#include <cstddef>

#include "../common/plugin_context.h"
#include "../dbf/process_dbf.h"
#include "../publish/packers.h"
#include "stream_util.h"

namespace streams {

// What differs between the three checks.
struct SourceCheck {
    const char* path;
    CProcessDBF* checkReader;
    CProcessDBF* streamReaders[2];  // closed on success; NULL-padded
    const char* dateColumn;
    bool* ready;
    char* missingReported;
    char* wrongDateReported;
    const char* noPathText;
    const char* missingPrefix;    // + path + "不存在,请检查!"
    const char* openPrefix;       // + path + "失败！"
    const char* wrongDatePrefix;  // + value + "不是当天日期:" + today + ",请检查!"
};

// True when the file exists, opens and row 1 carries today's date; the check's reader and
// the stream's readers are then closed and *ready set. A missing file and a wrong date are
// logged once per trading day (through the flags), an open failure every time. The check's
// reader ends closed.
bool RunSourceCheck(CPluginContext& context, const SourceCheck& check);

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

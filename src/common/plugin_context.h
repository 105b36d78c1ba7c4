// CPluginContext: what every room of the plug-in object shares — the host's configuration
// object, today's date, the once-only report flags — and the one way from a configured key
// to the dated path of its file. The plug-in object holds it once (its first base) and
// constructs every room with a reference to it; a test may build one of its own.
//
// Threads: m_pConfig is set by Init (under the roll lock held exclusively) and only read
// after; m_szToday and m_stOnce are written under the date mutex or by prepare-all.
#ifndef MDLINK_SRC_COMMON_PLUGIN_CONTEXT_H
#define MDLINK_SRC_COMMON_PLUGIN_CONTEXT_H

#include "../../host/api/hostapi.h"
#include "dates.h"
#include "log.h"

enum { kPathBufSize = 1024 };

// Once-only report flags, cleared together by a successful day roll.
struct STReportOnce {
    char bDayRollFailed;
    char bHkhqMissing;
    char bHkhqWrongDate;
    char bScxxMissing;
    char bScxxWrongDate;
    char bZqxxMissing;
    char bZqxxWrongDate;
    char bReff04Missing;
    char bZxjcMissing;
    char bBDMissing;
    char bRateMissing;
    char bStatusMissing;
    char bSwitchMissing;
    char reserved;
};
static_assert(sizeof(STReportOnce) == 14, "the once-only flags are one 14-byte block");

class CPluginContext {
  public:
    // Formats today's local date into m_szToday.
    void UpdateToday();
    // Today's local date as the number YYYYMMDD.
    int TodayNumber();
    // Resolves the date patterns of a writable name in place. 0, or -1 for NULL.
    int FormatFileName(char* name);
    // Reads a text setting into a zeroed 1024-byte buffer, at most 1023 characters. False
    // when there is no configuration object or the value is NULL or empty (not configured).
    bool GetConfigText(const char* section, const char* key, char* out);

    enum class Resolved { kPath, kNotConfigured, kFormatFailed };
    // The configured key of section "LNKMD" as a dated path in `path` (1024 bytes). When
    // the name cannot be resolved, logs formatFailed with the name after its lead (and
    // FormatFileName's code after its tail when `withCode`).
    Resolved ResolveConfiguredPath(const char* key, char* path, const STLogText& formatFailed,
                                   bool withCode);
    IHostConfig* m_pConfig = nullptr;  // not owned
    char m_szToday[kDateTextSize] = {};
    STReportOnce m_stOnce = {};

    CPluginContext() = default;
    ~CPluginContext() = default;
    CPluginContext(const CPluginContext&) = delete;
    CPluginContext& operator=(const CPluginContext&) = delete;
};

// True when a file exists at `path`. Otherwise logs lead + path + "不存在,请检查!" at level
// 4, unless *reported says it was logged already this trading day, and sets it.
bool FileExistsOrReportOnce(const char* path, const char* missingLead, char* reported);

#endif  // MDLINK_SRC_COMMON_PLUGIN_CONTEXT_H

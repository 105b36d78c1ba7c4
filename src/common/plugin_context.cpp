/*
 * Turns a configured key into the dated path of its file: the setting is read into the caller's
 * buffer, and its date patterns are then resolved in that same buffer. The date methods forward to
 * the free functions, where the leading :: keeps a method from calling itself. The existence check
 * keeps its state in a flag the caller owns.
 */
#include "plugin_context.h"

#include <cstring>

#include "../os/os.h"

void CPluginContext::UpdateToday() {
    FormatToday(m_szToday);
}

int CPluginContext::TodayNumber() {
    return ::TodayNumber();
}

int CPluginContext::FormatFileName(char* name) {
    return ::FormatFileName(name);
}

bool CPluginContext::GetConfigText(const char* section, const char* key, char* out) {
    memset(out, 0, kPathBufSize);
    if (m_pConfig == nullptr) return false;
    const char* value = m_pConfig->GetString(section, key, "");
    if (value == nullptr || value[0] == '\0') return false;
    // The buffer is already zeroed, so a value of 1023 or more characters is cut and still ends
    // with a NUL.
    strncpy(out, value, kPathBufSize - 1);
    return true;
}

CPluginContext::Resolved CPluginContext::ResolveConfiguredPath(const char* key, char* path,
                                                               const STLogText& formatFailed,
                                                               bool withCode) {
    if (!GetConfigText("LNKMD", key, path)) return Resolved::kNotConfigured;
    int code = FormatFileName(path);
    if (code == 0) return Resolved::kPath;
    if (withCode)
        LOGMSG(formatFailed.level,
               formatFailed.lead << mdos::PathForLog(path) << formatFailed.tail << code);
    else
        LogText(formatFailed, mdos::PathForLog(path));
    return Resolved::kFormatFailed;
}

bool FileExistsOrReportOnce(const char* path, const char* missingLead, char* reported) {
    if (mdos::FileExists(path)) return true;
    if (*reported == 0) {
        *reported = 1;
        LOGMSG(kLevelWarning, missingLead << mdos::PathForLog(path) << "不存在,请检查!");
    }
    return false;
}

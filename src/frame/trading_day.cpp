// The trading day: today's date, dated file names and the day roll.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "../os/os.h"
#include "deal_sgt.h"
#include "globals.h"
#include "log.h"

namespace {

// Writes "YYYYMMDD" and a NUL into out[9].
void FormatDate(char* out, const mdos::LocalTime& t) {
    unsigned year = static_cast<unsigned>(t.year) % 10000u;
    unsigned month = static_cast<unsigned>(t.month) % 100u;
    unsigned day = static_cast<unsigned>(t.day) % 100u;
    char text[16];
    snprintf(text, sizeof(text), "%04u%02u%02u", year, month, day);
    memcpy(out, text, 9);
}

// Replaces every occurrence of `pattern`, searching again from the start after each, with
// `length` characters of `with` placed at `at` within the pattern.
void ReplaceAll(char* name, const char* pattern, size_t at, const char* with, size_t length) {
    for (char* hit = strstr(name, pattern); hit != nullptr; hit = strstr(name, pattern))
        memcpy(hit + at, with, length);
}

}  // namespace

void CDealSgt::UpdateToday() {
    FormatDate(m_szToday, mdos::GetLocalTime());
}

int CDealSgt::TodayNumber() {
    mdos::LocalTime t = mdos::GetLocalTime();
    return t.year * 10000 + t.month * 100 + t.day;
}

int CDealSgt::FormatFileName(char* name) {
    if (name == nullptr) {
        LOGMSG(kLevelError, "pFileName is NULL");
        return -1;
    }
    mdos::LocalTime t = mdos::GetLocalTime();
    char date[9];
    FormatDate(date, t);
    static const char kMonthLetters[] = "123456789ABC";
    const char month[1] = {kMonthLetters[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0]};
    ReplaceAll(name, "YYYYMMDD", 0, date, 8);
    ReplaceAll(name, "YYMMDD", 0, date + 2, 6);
    ReplaceAll(name, "yymmdd", 0, date + 2, 6);
    ReplaceAll(name, "MMDD", 0, date + 4, 4);
    ReplaceAll(name, "mmdd", 0, date + 4, 4);
    ReplaceAll(name, ".MDD", 2, date + 6, 2);
    ReplaceAll(name, ".M", 1, month, 1);
    return 0;
}

int CDealSgt::CheckIsDiffDate() {
    KRT::CAutoMutex lock(m_pDateMutex);
    UpdateToday();
    if (memcmp(m_szPreparedDate, m_szToday, 8) == 0) return 0;
    int result;
    {
        // Nothing that release-all frees may be in use while it runs.
        std::unique_lock<std::shared_mutex> roll(m_rollLock);
        ReleaseAll();
        result = PrepareAll();
    }
    if (result != 0) {
        if (!m_stOnce.bDayRollFailed) {
            m_stOnce.bDayRollFailed = 1;
            LOGMSG(kLevelError, "[CDealSgt::CheckIsDiffDate]配置的文件没有全部加载成功，请核实！");
        }
        return -1;
    }
    LOGMSG(kLevelMilestone, "配置的文件全部加载成功，开始转行情文件!");
    memset(&m_stOnce, 0, sizeof(m_stOnce));
    g_nTimeStage = 0;
    memcpy(m_szPreparedDate, m_szToday, 8);
    return 0;
}

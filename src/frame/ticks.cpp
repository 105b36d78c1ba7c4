// RealCall and TimeCall: each publishes at most one record or batch and tells the host by
// its result whether to call again at once. Their stage counters remember where a cycle is.
// And the scan thread's two passes, each behind the trading-day check.
#include <cstring>
#include <mutex>

#include "deal_sgt.h"
#include "globals.h"

namespace {

bool IsEven(int stage) {
    return stage % 2 == 0;
}

}  // namespace

int CDealSgt::RealCall() {
    if (CheckIsDiffDate() != 0) return 1;
    if (g_nPluginEnabled == 0) return 1;
    KRT::CAutoMutex serial(m_mutexRealCall);
    std::shared_lock<std::shared_mutex> roll(m_rollLock);
    int stage = g_nRealStage;
    if (m_bHkhqPrepared && IsEven(stage)) {
        int result = ReportHKHQUpdatedRec();
        if (result == 1) return 0;
        if (result == -1) return -1;
        LOGMSG(kLevelTrace, "trans hkhq price successfully!!!");
        g_nRealStage = stage = 3;
    }
    if (m_bZqxxPrepared && (stage == 3 || IsEven(stage))) {
        int result = ReportZQXXUpdatedRec();
        if (result == 1) return 0;
        if (result == -1) return -1;
        LOGMSG(kLevelTrace, "trans zqxx price successfully!!!");
        g_nRealStage = stage = 5;
    }
    if (m_bScxxPrepared && (stage == 5 || stage == 3 || IsEven(stage))) {
        int result = ReportSCXXUpdatedRec();
        if (result == 1) {
            g_nRealStage = 7;
            return 0;
        }
        if (result == -1) return -1;
        LOGMSG(kLevelTrace, "trans scxx price successfully!!!");
    }
    g_nRealStage = 2;
    return 1;
}

int CDealSgt::ReloadIfRenamed(const char* key, char* lastName, int (CDealSgt::*load)(),
                              const char* formatText, const char* loadFailText,
                              STResolvedName* known) {
    // A dated name depends on nothing but the configured text and the day: the same text
    // on the same day names the same file. A key without a text is not configured.
    const char* configured = nullptr;
    int day = 0;
    if (known != nullptr) {
        configured = m_pConfig != nullptr ? m_pConfig->GetString("LNKMD", key, "") : nullptr;
        if (configured == nullptr || configured[0] == '\0') return 0;
        day = TodayNumber();
    }
    const char* name = nullptr;
    char resolved[kPathBufSize];
    if (known != nullptr && known->day == day &&
        strncmp(configured, known->configured, kPathBufSize - 1) == 0) {
        name = known->name;
    } else {
        switch (ResolveConfiguredPath(key, resolved, {kLevelError, formatText, ", 失败!"}, false)) {
            case Resolved::kPath:
                break;
            case Resolved::kNotConfigured:
                return 0;
            case Resolved::kFormatFailed:
                return -1;
        }
        name = resolved;
        // Kept only when the day did not turn while the name was formatted.
        if (known != nullptr && TodayNumber() == day) {
            const size_t length = strnlen(configured, kPathBufSize - 1);
            memcpy(known->configured, configured, length);
            known->configured[length] = '\0';
            memcpy(known->name, resolved, kPathBufSize);
            known->day = day;
        }
    }
    if (strncmp(name, lastName, kPathBufSize - 1) == 0) return 0;
    // Remembered before the load, so that a failed load waits for the next name.
    memcpy(lastName, name, kPathBufSize);
    if ((this->*load)() == 0) return 0;
    LOGMSG(kLevelError, loadFailText);
    return -1;
}

int CDealSgt::ScanHKHQJLZT() {
    if (CheckIsDiffDate() != 0) return 0;
    std::shared_lock<std::shared_mutex> roll(m_rollLock);
    return ScanHkhqRows();
}

int CDealSgt::ScanScxxForUdp() {
    if (CheckIsDiffDate() != 0) return 0;
    std::shared_lock<std::shared_mutex> roll(m_rollLock);
    return ScanScxxRows();
}

int CDealSgt::TimeCall() {
    if (CheckIsDiffDate() != 0) return 1;
    if (g_nPluginEnabled == 0) return 1;
    KRT::CAutoMutex serial(m_mutexTimeCall);
    std::shared_lock<std::shared_mutex> roll(m_rollLock);
    int stage = g_nTimeStage;
    if (m_nRateReady && IsEven(stage)) {
        int result = DealRateCode();
        if (result == 0) {
            g_nTimeStage = 3;
            return 0;
        }
        if (result == -1) return -1;
    }
    if (m_nReff04Ready && (stage == 3 || IsEven(stage))) {
        ReloadIfRenamed(
            "imcsecurityparams", m_szBDPath, &CDealSgt::LoadBDFile,
            "格式化深港通标的文件: ", "加载imcsecurityparams文件失败,请检查文件是否存在!");
        int result = DealReffCode();
        if (result == 1) return 0;
        if (result == -1) return -1;
        g_nTimeStage = stage = 5;
    }
    if (m_nZxjcReady && (stage == 5 || stage == 3 || IsEven(stage))) {
        int result = DealzxjcCode();
        if (result == 1) return 0;
        if (result == -1) return -1;
        g_nTimeStage = stage = 7;
    }
    if (m_nSwitchReady && (stage == 7 || stage == 5 || stage == 3 || IsEven(stage))) {
        ReloadIfRenamed("securityswitch", m_szSwitchPath, &CDealSgt::LoadSwitchFile,
                        "格式化深港通开关文件: ", "加载securityswitch文件失败,请检查文件是否存在!");
        int result = DealSwitchCode();
        if (result == 1) return 0;
        if (result == -1) return -1;
        g_nTimeStage = stage = 9;
    }
    if (m_nStatusReady && (stage == 9 || stage == 7 || stage == 5 || stage == 3 || IsEven(stage))) {
        int result = DealStatusCode();
        if (result == 0) {
            g_nTimeStage = 11;
            return 0;
        }
        if (result == -1) return -1;
    }
    g_nTimeStage = 2;
    return 1;
}

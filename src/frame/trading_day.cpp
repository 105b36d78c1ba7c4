// The trading-day check: a new local date makes the plug-in prepare every source again.
#include <cstring>
#include <mutex>

#include "../common/log.h"
#include "deal_sgt.h"
#include "globals.h"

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

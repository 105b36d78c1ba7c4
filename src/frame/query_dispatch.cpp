// DemandStock: answers function 392 and, for every other function number, 389.
#include <cstring>
#include <mutex>

#include "deal_sgt.h"
#include "globals.h"
#include "log.h"

const char* CDealSgt::DemandStock(const char* code, int* inout, int version) {
    if (CheckIsDiffDate() != 0) return nullptr;
    if (g_bScanStarted == 0) return nullptr;
    if (inout == nullptr) return nullptr;
    KRT::CAutoMutex serial(m_mutexQuery);
    std::shared_lock<std::shared_mutex> roll(m_rollLock);

    char name[kPathBufSize];
    if (GetConfigText("LNKMD", "reff04", name)) {
        if (FormatFileName(name) != 0) {
            LOGMSG(kLevelError, "格式化深港产品信息文件: " << name << ", 失败!");
            return nullptr;
        }
        if (strncmp(name, m_szReff04Path, kPathBufSize - 1) != 0) {
            memcpy(m_szReff04Path, name, kPathBufSize);
            if (ReloadReffFile() != 0) {
                LOGMSG(kLevelError, "加载reff04文件失败,请检查文件是否存在!");
                return nullptr;
            }
        }
    }

    if (*inout == 392) return Deal392(0, 0, inout, version);

    g_pReplyPacker = version == 1 ? g_p397ErrorV1Packer : g_p33ReplyPacker;
    if (g_pReplyPacker == nullptr) return nullptr;
    if (!m_bHkhqReady) return nullptr;
    int row = Get389IndexByStk(code);
    if (row < 0 && g_nQuickMode == 0) {
        UpDate389Map();
        row = Get389IndexByStk(code);
    }
    if (row < 0 || Deal389(code, row, 0) != 0)
        PackErrorReply(g_pReplyPacker, 620900, "找不到对应的证券代码");
    *inout = g_pReplyPacker->PackSize();
    return static_cast<const char*>(g_pReplyPacker->PackBytes());
}

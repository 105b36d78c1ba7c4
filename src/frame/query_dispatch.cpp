// DemandStock: answers function 392 and, for every other function number, 389.
#include <cstring>
#include <mutex>
#include <string>

#include "deal_sgt.h"
#include "globals.h"

const char* CDealSgt::DemandStock(const char* code, int* inout, int version) {
    // Runs before the shared lock below: a day roll takes m_rollLock exclusively, so holding it
    // here would deadlock.
    if (CheckIsDiffDate() != 0) return nullptr;
    if (g_bScanStarted == 0) return nullptr;
    if (inout == nullptr) return nullptr;
    KRT::CAutoMutex serial(m_mutexQuery);
    std::shared_lock<std::shared_mutex> roll(m_rollLock);

    // A failed load ends only this query: its name is already remembered, so later queries pass
    // until the name changes.
    if (ReloadIfRenamed("reff04", m_szReff04Path, &CDealSgt::ReloadReffFile,
                        "格式化深港产品信息文件: ", "加载reff04文件失败,请检查文件是否存在!",
                        &m_stQueryReffName) != 0)
        return nullptr;

    if (*inout == 392) return Deal392(0, 0, inout, version);

    IPacker* packer = SelectReplyPacker(version);
    if (packer == nullptr) return nullptr;
    if (!m_bHkhqReady) return nullptr;
    int row = Get389IndexByStk(code);
    // A missed code gets one more lookup after UpDate389Map; with g_nQuickMode nonzero the first
    // miss stands.
    if (row < 0 && g_nQuickMode == 0) {
        UpDate389Map();
        row = Get389IndexByStk(code);
    }
    char shortName[kShortNameSize];
    bool known =
        row >= 0 && FindProductSymbol(CodeKey(code), [&shortName](const std::string& symbol) {
            CutShortName(symbol, shortName);
        });
    // The row test comes first, so Deal389 never gets a negative row; either failure yields an
    // error reply, not NULL.
    if (row < 0 || Deal389(code, row, 0, known ? shortName : nullptr) != 0)
        PackErrorReply(packer, 620900, "找不到对应的证券代码");
    return ReplyBytes(packer, inout);
}

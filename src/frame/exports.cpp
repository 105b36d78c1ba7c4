// The ten entry points. Each is a thin frame around CDealSgt that lets no exception out.
#include "exports.h"

#include <cstring>
#include <mutex>

#include "../../host/api/pluginapi.h"
#include "../publish/packers.h"
#include "deal_sgt.h"
#include "globals.h"
#include "scan_thread.h"

#define MDLINK_ENTRY extern "C" MD_EXPORT

namespace {

void LogException(const char* entry) {
    LOGMSG(kLevelError, "[" << entry << "] 发生异常!");
}

// Makes a reply packer; the log text names version 1 for both, as the host's operators
// know it.
int MakeReplyPacker(IPacker*& packer, int version, int failure) {
    if (packer != nullptr) return 0;
    IPacker* made = NewPacker(version);
    if (made == nullptr) {
        LOGMSG(kLevelResource,
               "[InitHQScan] g_p397ErrorV1Packer获取版本号: " << 1 << ", 打包器失败!");
        return failure;
    }
    made->TakeRef();
    packer = made;
    return 0;
}

// GetNewProperty's table has one record per source.
static_assert(static_cast<int>(kPreparedSourceCount) == static_cast<int>(kPropertyRecordCount));

void CopyField(char* out, size_t size, const char* text) {
    memset(out, 0, size);
    strncpy(out, text, size - 1);
}

}  // namespace

MDLINK_ENTRY int MDCALL InitHQScan(const char* /*text*/, int /*a*/, int /*b*/,
                                   IHostConfig* config) {
    try {
        if (config == nullptr) {
            LOGMSG(kLevelResource, "参数为空!");
            return -1;
        }
        g_nQuickMode = config->GetInt("miscconfig", "enable_quick", 0);
        g_nPluginEnabled = config->GetInt("exchange_enable", "mdlink.dll_S_enable", 0);
        int result = MakeReplyPacker(g_p397ErrorV1Packer, 1, -10);
        if (result != 0) return result;
        result = MakeReplyPacker(g_p33ReplyPacker, 33, -11);
        if (result != 0) return result;
        DealSgt().Init(config);
        // A release stopped the scan thread the host had started and not stopped.
        if (g_bScanResumesAtInit.exchange(0) != 0) ScanThread().Start();
        return 0;
    } catch (...) {
        LogException("InitHQScan");
        return -1;
    }
}

MDLINK_ENTRY void MDCALL ReleaseHQScan() {
    try {
        // The scan thread uses what release-all frees: it stops here, and the next
        // InitHQScan starts it again. Scan-started stays as the host left it.
        if (ScanThread().IsRunning()) g_bScanResumesAtInit = 1;
        ScanThread().StopAndWait();
        {
            std::unique_lock<std::shared_mutex> roll(DealSgt().m_rollLock);
            DealSgt().ReleaseAll();
        }
        ReleasePacker(g_p397ErrorV1Packer);
        ReleasePacker(g_p33ReplyPacker);
        g_pReplyPacker = nullptr;
        LOGMSG(kLevelNotice, "释放资源退出完闭!");
    } catch (...) {
        LogException("ReleaseHQScan");
    }
}

MDLINK_ENTRY int MDCALL StartScan(int /*a*/, int udp, int /*c*/, int /*d*/) {
    try {
        if (udp == 0) g_bUdpEnabled = 0;
        g_bScanResumesAtInit = 0;
        ScanThread().Start();
        g_bScanStarted = 1;
        return 0;
    } catch (...) {
        LogException("StartScan");
        return 0;
    }
}

MDLINK_ENTRY void MDCALL StopScan() {
    try {
        g_bScanResumesAtInit = 0;
        ScanThread().StopAndWait();
        g_bScanStarted = 0;
    } catch (...) {
        LogException("StopScan");
    }
}

MDLINK_ENTRY int MDCALL CallbackRegister(int type, void* fn) {
    switch (type) {
        case kCallbackData:
            g_pfnDataCallback = reinterpret_cast<MdDataCallback>(fn);
            return 0;
        case kCallbackMessage:
            g_pfnMessageCallback = reinterpret_cast<MdMessageCallback>(fn);
            return 0;
        default:
            return -1;
    }
}

MDLINK_ENTRY int MDCALL RealCall() {
    try {
        return DealSgt().RealCall();
    } catch (...) {
        LogException("RealCall");
        return -1;
    }
}

MDLINK_ENTRY int MDCALL TimeCall(int /*x*/) {
    try {
        return DealSgt().TimeCall();
    } catch (...) {
        LogException("TimeCall");
        return -1;
    }
}

MDLINK_ENTRY int MDCALL GetNewProperty(char* name, char* file, char* version, char* exchange,
                                       char* functions, char* section, char* table) {
    if (name == nullptr || file == nullptr || version == nullptr || exchange == nullptr ||
        functions == nullptr || section == nullptr || table == nullptr)
        return -1;
    strcpy(name, "深港通");
    strcpy(file, "mdlink.dll");
    // The project's version (CMakeLists.txt), which names the release bundles too.
    strcpy(version, MDLINK_VERSION_TEXT);
    strcpy(exchange, "S");
    CopyField(functions, 100, ",389,392,");
    CopyField(section, 100, "LNKMD");
    for (int i = 0; i < kPreparedSourceCount; ++i) {
        const STSource& source = SourceRow(i);
        char* record = table + source.propertyRecord * kPropertyRecordSize;
        CopyField(record, kPropertyKeySize, source.key);
        CopyField(record + kPropertyKeySize, kPropertyDescriptionSize, source.description);
        CopyField(record + kPropertyKeySize + kPropertyDescriptionSize, kPropertyPatternSize,
                  source.pattern);
    }
    return 0;
}

MDLINK_ENTRY int MDCALL SpecialDeal(int /*x*/) {
    return 0;
}

MDLINK_ENTRY const char* MDCALL DemandStock(int /*x*/, const char* code, int* inout, int version) {
    try {
        return DealSgt().DemandStock(code, inout, version);
    } catch (...) {
        LogException("DemandStock");
        return nullptr;
    }
}

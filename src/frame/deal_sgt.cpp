// CDealSgt construction, Init, prepare-all and release-all.
#include "deal_sgt.h"

#include <cstring>
#include <mutex>

#include "../common/log.h"

namespace {

// One source's preparation. The rooms' members are called directly: a pointer to a room's
// member called on the plug-in object would cross the virtual base.
struct STSourcePreparation {
    const char* key;
    int (*prepare)(CDealSgt& deal);
};

// Prepare-all's order: the reference files, then the real-time streams.
const STSourcePreparation kSourcePreparations[kPreparedSourceCount] = {
    {"reff04", [](CDealSgt& d) { return d.PrepareReff(); }},
    {"imcsecurityparams", [](CDealSgt& d) { return d.PrepareBD(); }},
    {"zxjc", [](CDealSgt& d) { return d.PrepareZxjc(); }},
    {"rate", [](CDealSgt& d) { return d.PrepareRate(); }},
    {"imcparams", [](CDealSgt& d) { return d.PrepareStatus(); }},
    {"securityswitch", [](CDealSgt& d) { return d.PrepareSwitch(); }},
    {"SJSHKHQ", [](CDealSgt& d) { return d.SetupHKHQDbf(); }},
    {"SJSSCXX", [](CDealSgt& d) { return d.SetupSCXXDbf(); }},
    {"SJSZQXX", [](CDealSgt& d) { return d.SetupZQXXDbf(); }},
};

}  // namespace

const char* PreparedSourceKey(int i) {
    return kSourcePreparations[i].key;
}

CDealSgt::CDealSgt() : m_pDateMutex(new KRT::CThreadMutex) {
    // A source check closes every other reader of its file: the queries' too.
    m_apHkhqOtherReaders[0] = &m_dbf389;
    m_apHkhqOtherReaders[1] = &m_dbfLastPrice;
    m_apScxxOtherReaders[0] = &m_dbf392;
}

// The rooms free what is plain memory as they are destroyed. Packers, messages and parser
// objects belong to the host's libraries, which may be gone at unload; ReleaseHQScan
// releases them.
CDealSgt::~CDealSgt() {
    delete m_pDateMutex;
}

int CDealSgt::Init(IHostConfig* config) {
    if (config == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::Init] pConfig Is NULL!");
        return -1;
    }
    KRT::CAutoMutex dateLock(m_pDateMutex);
    int result;
    {
        std::unique_lock<std::shared_mutex> roll(m_rollLock);
        m_pConfig = config;
        result = PrepareAll();
    }
    if (result != 0) {
        LOGMSG(kLevelError, "[CDealSgt::Init]配置的文件没有全部加载成功，请核实！");
        return -1;
    }
    UpdateToday();
    memcpy(m_szPreparedDate, m_szToday, 8);
    return 0;
}

int CDealSgt::PrepareAll() {
    // Every preparation runs, in this order, whatever the ones before it gave.
    int result = 0;
    for (const STSourcePreparation& each : kSourcePreparations) {
        if (each.prepare(*this) != 0) result = -1;
    }
    UpDate389Map();
    UpDateHkhqCodeMap();
    return result;
}

bool CDealSgt::PrepareSource(const char* key, int* result) {
    for (const STSourcePreparation& each : kSourcePreparations) {
        if (key != nullptr && strcmp(each.key, key) == 0) {
            *result = each.prepare(*this);
            return true;
        }
    }
    return false;
}

void CDealSgt::ReleaseAll() {
    ReleaseHkhq();
    ReleaseScxx();
    ReleaseZqxx();
    ReleaseXmlReference();
    ReleaseTextReference();
    ReleaseQuery389();
    ReleaseQuery392();
}

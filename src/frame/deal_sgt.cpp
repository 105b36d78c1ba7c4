// CDealSgt construction, Init, prepare-all and release-all.
#include "deal_sgt.h"

#include <cstring>
#include <mutex>

#include "../common/log.h"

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
    // A braced list is evaluated from left to right: every preparation runs, in this
    // order, whatever the ones before it gave.
    const int results[] = {
        PrepareReff(),   PrepareBD(),    PrepareZxjc(),  PrepareRate(),  PrepareStatus(),
        PrepareSwitch(), SetupHKHQDbf(), SetupSCXXDbf(), SetupZQXXDbf(),
    };
    int result = 0;
    for (int each : results) {
        if (each != 0) result = -1;
    }
    UpDate389Map();
    UpDateHkhqCodeMap();
    return result;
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

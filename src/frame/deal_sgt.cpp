// CDealSgt construction, Init, prepare-all and release-all.
#include "deal_sgt.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "../common/log.h"

namespace {

// Prepare-all's order: the reference files, then the real-time streams.
constexpr STSource kSources[kPreparedSourceCount] = {
    {"reff04", "港股产品", "hkexreff04_YYYYMMDD.txt", 0, &CDealSgt::PrepareReff},
    {"imcsecurityparams", "互联标的", "imcsecurityparams_YYYYMMDD.xml", 4, &CDealSgt::PrepareBD},
    {"zxjc", "最小价差", "hkexzxjc_YYYYMMDD.txt", 1, &CDealSgt::PrepareZxjc},
    {"rate", "市场汇率", "imcexchangerate_YYYYMMDD.xml", 2, &CDealSgt::PrepareRate},
    {"imcparams", "市场状态", "imcparams_YYYYMMDD.xml", 3, &CDealSgt::PrepareStatus},
    {"securityswitch", "业务开关", "securityswitch_YYYYMMDD.xml", 5, &CDealSgt::PrepareSwitch},
    {"SJSHKHQ", "港股实时行情", "SJSHKHQ.DBF", 6, &CDealSgt::SetupHKHQDbf},
    {"SJSSCXX", "市场实时状态", "SJSSCXX.DBF", 7, &CDealSgt::SetupSCXXDbf},
    {"SJSZQXX", "证券实时状态", "SJSZQXX.DBF", 8, &CDealSgt::SetupZQXXDbf},
};

// Every record of GetNewProperty's table is the place of exactly one source.
constexpr bool PropertyRecordsArePlaces() {
    for (int place = 0; place < kPreparedSourceCount; ++place) {
        int owners = 0;
        for (const STSource& each : kSources) {
            if (each.propertyRecord == place) ++owners;
        }
        if (owners != 1) return false;
    }
    return true;
}
static_assert(PropertyRecordsArePlaces());

}  // namespace

const STSource& SourceRow(int i) {
    return kSources[i];
}

const char* PreparedSourceKey(int i) {
    return kSources[i].key;
}

CDealSgt::CDealSgt()
    : CHkhqStream(static_cast<CPluginContext&>(*this)),
      CScxxStream(static_cast<CPluginContext&>(*this)),
      CZqxxStream(static_cast<CPluginContext&>(*this)),
      CXmlReference(static_cast<CPluginContext&>(*this)),
      CTextReference(static_cast<CPluginContext&>(*this)),
      CQuery389(static_cast<CPluginContext&>(*this)),
      CQuery392(static_cast<CPluginContext&>(*this)),
      m_pDateMutex(new KRT::CThreadMutex) {
    // Every need one room has of another, each answered by exactly one room: a source
    // check closes the queries' readers of its file too.
    m_apHkhqOtherReaders[0] = &m_dbf389;
    m_apHkhqOtherReaders[1] = &m_dbfLastPrice;
    m_apScxxOtherReaders[0] = &m_dbf392;
    m_pScxxMarketStatus = static_cast<CXmlReference*>(this);
    m_pLastPrices = static_cast<CQuery389*>(this);
    m_pConnectedSecurities = static_cast<CXmlReference*>(this);
    m_pHkhqSource = static_cast<CHkhqStream*>(this);
    m_pScxxSource = static_cast<CScxxStream*>(this);
    m_p392MarketStatus = static_cast<CXmlReference*>(this);
    // A room left without a neighbour would fail at its first ask: stop here instead.
    if (!HkhqNeighboursSet() || !ScxxNeighboursSet() || !TextReferenceNeighboursSet() ||
        !Query389NeighboursSet() || !Query392NeighboursSet())
        std::abort();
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
    for (const STSource& each : kSources) {
        if ((this->*each.prepare)() != 0) result = -1;
    }
    UpDate389Map();
    UpDateHkhqCodeMap();
    return result;
}

bool CDealSgt::PrepareSource(const char* key, int* result) {
    for (const STSource& each : kSources) {
        if (key != nullptr && strcmp(each.key, key) == 0) {
            *result = (this->*each.prepare)();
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

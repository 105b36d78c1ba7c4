// CXmlReference: the four XML reference files of the cross-market connect — connected
// securities (imcsecurityparams), exchange rates (imcexchangerate), market status
// (imcparams) and security business switches (securityswitch). Each is prepared at start
// and at a new trading day; TimeCall publishes the rate, the Hong Kong market status and
// the switches (kind 1).
//
// Threads: preparations run under the roll lock held exclusively; TimeCall runs the
// publishers and reloads the connected-securities and switch files under it shared, one
// TimeCall at a time. The connected-securities map is also read by the product publisher
// and the queries, so it is written only under m_mutexBD. m_pHkMarketStatus is read by the
// scan thread without a lock; it changes only during a preparation.
#ifndef MDLINK_SRC_REFERENCE_XML_REFERENCE_H
#define MDLINK_SRC_REFERENCE_XML_REFERENCE_H

#include <map>
#include <string>

#include "../../host/corert/krt.h"
#include "../../host/msgbus/msgbus.h"
#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "reference_records.h"

class CXmlReference : public IConnectedSecurities, public IMarketStatus {
  public:
    explicit CXmlReference(CPluginContext& context) : m_context(context) {}
    ~CXmlReference();  // frees the records; packers and messages only ReleaseXmlReference
    CXmlReference(const CXmlReference&) = delete;
    CXmlReference& operator=(const CXmlReference&) = delete;

    // Preparations: resolve the configured name into the file's path, load it and (except
    // the connected securities) make the packer and message and define the layout. 0 when
    // prepared or not configured, -1 on failure (a missing file is reported once until a
    // successful day roll).
    int PrepareBD();
    int PrepareRate();
    int PrepareStatus();
    int PrepareSwitch();
    // Loaders of the file at the resolved path, through LoadXmlBounded. 0, or -1 after
    // logging the file's load, root or element text. The connected securities and switches
    // are added to their maps (entries of a known code are replaced), never cleared; the
    // rate and market-status records are created at the first load and overwritten later.
    int LoadBDFile();
    int LoadRateFile();
    int LoadStatusFile();
    int LoadSwitchFile();
    // Publishers, called by TimeCall; each sends one reference message (kind 1).
    int DealRateCode();    // 0 published, -1 failure
    int DealStatusCode();  // 0 published, -1 failure
    int DealSwitchCode();  // 1 one security published, 0 pass complete, -1 failure
    // For the product publisher: takes m_mutexBD.
    bool IsConnectedProduct(const char* securityId) override;
    // For the market status stream and query 392.
    const char* HkMarketOpenFlag() override;
    const char* MarketStatusPath() override { return m_szStatusPath; }
    // Frees the packers, messages and records and clears the ready flags.
    void ReleaseXmlReference();

    // The resolved paths; the connected-securities and switch paths are also the last
    // loaded names that TimeCall compares a newly resolved name with.
    char m_szBDPath[kPathBufSize] = {};
    char m_szRatePath[kPathBufSize] = {};
    char m_szStatusPath[kPathBufSize] = {};
    char m_szSwitchPath[kPathBufSize] = {};
    int m_nBDReady = 0;
    int m_nRateReady = 0;
    int m_nStatusReady = 0;
    int m_nSwitchReady = 0;
    std::map<std::string, STBDRec*> m_mapBD;  // by SecurityID, under m_mutexBD
    KRT::CThreadMutex m_mutexBD;
    STRateRec* m_pRateRec = nullptr;
    // The "XHKG" market; read by the scan thread without a lock, so it is written only by
    // the preparations (roll lock held exclusively) and release-all.
    STStatusRec* m_pHkMarketStatus = nullptr;
    std::map<std::string, STSwitchRec*> m_mapSwitch;  // by SecurityID; host calls only
    int m_nSwitchCursor = 0;  // entries of m_mapSwitch published in the current pass
    IPacker* m_pRatePacker = nullptr;
    IEsbMessage* m_pRateEsb = nullptr;
    IPacker* m_pStatusPacker = nullptr;
    IEsbMessage* m_pStatusEsb = nullptr;
    IPacker* m_pSwitchPacker = nullptr;
    IEsbMessage* m_pSwitchEsb = nullptr;

    CPluginContext& m_context;

  private:
    void FreeXmlRecords();
};

#endif  // MDLINK_SRC_REFERENCE_XML_REFERENCE_H

// CQuery392: query 392, the Hong Kong market's daily quota of the connect. The total quota
// and the open flag come from the market-status document, the remaining quota and its
// status from the live SJSSCXX.DBF. Query thread only (DemandStock's mutex); release-all
// frees the document, so each trading day answers from its own file.
#ifndef MDLINK_SRC_QUERIES_QUERY392_H
#define MDLINK_SRC_QUERIES_QUERY392_H

#include <cstddef>

#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "../dbf/process_dbf.h"

class TiXmlDocument;

// It asks the market status stream for SJSSCXX.DBF (IScxxSource) and the XML reference for
// the market-status file (IMarketStatus).
class CQuery392 {
  public:
    explicit CQuery392(CPluginContext& context) : m_context(context) {}
    ~CQuery392();
    CQuery392(const CQuery392&) = delete;
    CQuery392& operator=(const CQuery392&) = delete;
    // True when every neighbour below is set.
    bool Query392NeighboursSet() const {
        return m_pScxxSource != nullptr && m_p392MarketStatus != nullptr;
    }

    // Answers query 392 into the reply packer of `version`: the quota reply, or an error
    // reply. The reply's bytes (owned by the packer until its next reply) and their length
    // through *length; NULL, with *length unchanged, when there is no reply packer.
    const char* Deal392(int a, int b, int* length, int version);
    // Packs the quota reply into g_pReplyPacker. 0, or -1 on any failure.
    int Pack392Info();
    // Frees the market-status document.
    void ReleaseQuery392();

    CProcessDBF m_dbf392;
    TiXmlDocument* m_pStatusDoc392 = nullptr;
    char m_sz392Date[kDateTextSize] = {};

    CPluginContext& m_context;
    // Set by the plug-in object's constructor.
    IScxxSource* m_pScxxSource = nullptr;
    IMarketStatus* m_p392MarketStatus = nullptr;

  private:
    // The "XHKG" market's open flag and total quota from the market-status document,
    // loaded on first use. 0, or -1.
    int ReadHkMarketStatus392(char* openFlag, size_t openFlagSize, char* threshold,
                              size_t thresholdSize);
    // The remaining quota and quota status of SJSSCXX.DBF's Hong Kong row. 0, or -1.
    int ReadHkQuota392(char* remain, size_t remainSize, char* status, size_t statusSize);
};

#endif  // MDLINK_SRC_QUERIES_QUERY392_H

// CTextReference: the Hong Kong product (hkexreff04) and minimum spread (hkexzxjc) files —
// fixed-format text read through the host's template parser, loaded into the product maps
// and published one record per TimeCall (112211 and 112212, kind 1).
//
// Threads: the preparations run inside prepare-all (roll lock held exclusively); the
// publishers on TimeCall's thread; DemandStock may reload and rewalk the product parser on
// another host thread, so the product parser, its maps and walk path are used only under
// m_mutexReff.
#ifndef MDLINK_SRC_REFERENCE_TEXT_REFERENCE_H
#define MDLINK_SRC_REFERENCE_TEXT_REFERENCE_H

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "../../host/corert/krt.h"
#include "../../host/msgbus/msgbus.h"
#include "../../host/tplparse/tplparse.h"
#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "reference_records.h"

// It asks the queries for last prices and the XML reference for the connected securities
// (ILastPrices, IConnectedSecurities).
class CTextReference {
  public:
    explicit CTextReference(CPluginContext& context) : m_context(context) {}
    ~CTextReference();  // frees the records; host objects only ReleaseTextReference
    CTextReference(const CTextReference&) = delete;
    CTextReference& operator=(const CTextReference&) = delete;
    // True when every neighbour below is set.
    bool TextReferenceNeighboursSet() const {
        return m_pLastPrices != nullptr && m_pConnectedSecurities != nullptr;
    }

    // The product and spread preparations: 0 when prepared or not configured, negative on
    // failure (logged). Run by prepare-all.
    int PrepareReff();
    int PrepareZxjc();
    // Walks the product parser once over every record and stores each record of type R0401
    // (the whole type field; "R0401 " is another type) in m_mapReff and m_mapReffSymbol,
    // holding m_mutexReff. 0, or -1 without a parser object.
    int LoadReffFile();
    // Parses the file now at m_szReff04Path and, once that succeeded, replaces the product
    // parser of the old file with it and loads its records; the product publisher starts a
    // new pass. The replacement holds m_mutexReff throughout, so a TimeCall on another
    // thread never sees a parser being replaced. 0, or -1 (logged) when the new file cannot
    // be parsed: the old parser, its pass and the maps are kept as they were.
    int ReloadReffFile();
    // Packs the product parser's current record into m_pPackSGT; the caller holds
    // m_mutexReff. Asks for the last price and the connected securities (which take their
    // own locks after m_mutexReff: lock order m_mutexReff, then m_mutexBD).
    int DealReff04();
    // 1 published, -1 a record of another type than R0401 (the whole type field) passed
    // over, or a resolve or encode failure, 0 pass finished or nothing to do. Holds
    // m_mutexReff while it moves and reads the product parser.
    int DealReffCode();
    int Dealzxjc();
    int DealzxjcCode();  // as DealReffCode, on the spread file (TimeCall's thread only)
    // Hands the short name of a product, by its code as the indexes hold it, to
    // use(const std::string&) while m_mutexReff is held; false when the product is unknown.
    template <typename Use>
    bool FindProductSymbol(std::string_view code, Use use) {
        KRT::CAutoMutex lock(m_mutexReff);
        auto found = m_mapReffSymbol.find(code);
        if (found == m_mapReffSymbol.end()) return false;
        use(found->second);
        return true;
    }
    // Frees the packers, messages, parser objects and handles and the records, and clears
    // the ready flags and cursors.
    void ReleaseTextReference();

    // Also the last name DemandStock tried to load; after a failed load it waits for the next.
    char m_szReff04Path[kPathBufSize] = {};
    char m_szZxjcPath[kPathBufSize] = {};
    // The file the product parser walks, for the publisher: DemandStock rewrites
    // m_szReff04Path on its own thread before a reload. Under m_mutexReff.
    char m_szReffWalkPath[kPathBufSize] = {};
    int m_nReff04Ready = 0;
    int m_nZxjcReady = 0;
    void* m_hReff04Analyze = nullptr;  // tplparse handles
    void* m_hZxjcAnalyze = nullptr;
    IAnalyzeObject* m_szTplParseCode = nullptr;   // walks the product file
    IAnalyzeObject* m_sz389Analyze = nullptr;     // second object on the product handle
    IAnalyzeObject* m_pZxjcAnalyze = nullptr;     // walks the spread file
    std::map<std::string, STReffRec*> m_mapReff;  // by SecurityID, under m_mutexReff
    std::map<std::string, std::string, std::less<>> m_mapReffSymbol;  // SecurityID to short name
    KRT::CThreadMutex m_mutexReff;
    IPacker* m_pPackSGT = nullptr;
    IEsbMessage* m_pReffEsb = nullptr;
    IPacker* m_pZxjcPackerA = nullptr;
    IPacker* m_pZxjcPackerB = nullptr;
    IEsbMessage* m_pZxjcEsb = nullptr;
    int m_nReffCursor = 0;
    int m_nReffCount = 0;
    int m_nZxjcCursor = 0;
    int m_nZxjcCount = 0;

    CPluginContext& m_context;
    // Set by the plug-in object's constructor.
    ILastPrices* m_pLastPrices = nullptr;
    IConnectedSecurities* m_pConnectedSecurities = nullptr;
};

#endif  // MDLINK_SRC_REFERENCE_TEXT_REFERENCE_H

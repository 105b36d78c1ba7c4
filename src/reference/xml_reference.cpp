// The four XML reference files: preparations, loaders and publishers (see
// xml_reference.h for the threads).
#include "xml_reference.h"

#include <tinyxml.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "../common/dates.h"
#include "../common/log.h"
#include "../common/text_util.h"
#include "../common/xml_load.h"
#include "../os/os.h"
#include "../publish/packers.h"

namespace {

enum {
    kReferencePackerVersion = 33,
    kFieldTextMax = 63,  // an element's text is read up to this many characters
    kFunctionRate = 112213,
    kFunctionStatus = 112214,
    kFunctionSwitch = 112230,
    kKindReference = 1,
};

const LayoutField kRateLayout[] = {{"exchange_type", 'S'},
                                   {"init_date", 'S'},
                                   {"buy_exchange_rate", 'S'},
                                   {"sell_exchange_rate", 'S'},
                                   {"middle_exchange_rate", 'S'}};
const LayoutField kStatusLayout[] = {
    {"exchange_type", 'S'}, {"action_in", 'I'}, {"secumarket_ctrlstr", 'S'}, {"total_quota", 'S'}};
const LayoutField kSwitchLayout[] = {
    {"exchange_type", 'S'}, {"stock_code", 'S'}, {"stkcode_ctrlstr", 'S'}};

// One file's preparation: where its name and state live and the texts it reports with.
struct STXmlSource {
    const char* szNoConfigText;
    const char* szKey;
    char* szPath;
    int* pReady;
    char* pMissingReported;
    const char* szFormatText;
    const char* szMissingText;
    int (CXmlReference::*pfnLoad)();
    const char* szLoadFailText;
    // The publishing members and layout; NULL for a file that is not published.
    IPacker** ppPacker;
    IEsbMessage** ppEsb;
    const LayoutField* pLayout;
    size_t nLayoutCount;
};

// One file's document shape and the texts its loader reports with.
struct STXmlTable {
    const char* szTableName;
    const char* szLoadText;
    int nLoadLevel;
    const char* szRootText;
    const char* szElementText;
};

const STXmlTable kBDTable = {"security", "[CDealSGT::LoadBDFile] 加载国际市场互联标的信息文件失败!",
                             kLevelError,
                             "[CDealSGT::LoadBDFile] 国际市场互联标的信息文件RootElement为空!",
                             "[CDealSGT::LoadBDFile] 国际市场互联标的信息文件SecurityElement为空!"};
const STXmlTable kRateTable = {
    "exchangerate", "[CDealSGT::LoadRateFile] 加载国际市场互联汇率信息文件失败！", kLevelWarning,
    "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！",
    "[CDealSGT::LoadRateFile] 互联汇率信息文件SecurityElement为空！"};
const STXmlTable kStatusTable = {
    "market", "[CDealSGT::LoadStatusFile] 加载国际市场互联状态信息文件：失败!", kLevelError,
    "[CDealSGT::LoadStatusFile] 国际市场互联状态信息文件RootElement为空",
    "[CDealSGT::LoadStatusFile] 国际市场互联状态信息文件SecurityElement为空"};
const STXmlTable kSwitchTable = {
    "Security", "[CDealSGT::LoadSwitchFile] 加载证券业务开关信息文件失败!", kLevelError,
    "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件RootElement为空!",
    "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件SecurityElement为空!"};

// Reads the text of `parent`'s child element `name` into a fixed-width field: at most
// kFieldTextMax characters of the text, then spaces cut at both ends, then cut to the
// field so that its last byte stays NUL. A missing element or one without text leaves
// the field empty.
template <size_t N>
void ReadField(const TiXmlElement& parent, const char* name, char (&field)[N]) {
    static_assert(N >= 2, "a field holds at least one character");
    const TiXmlElement* child = parent.FirstChildElement(name);
    char text[kFieldTextMax + 1];
    CopyText(text, sizeof(text), child != nullptr ? child->GetText() : nullptr);
    TrimCopy(field, N, text);
}

// Loads the document at `path`, finds the root's first child element of the table's name
// and hands it and every following sibling element to `visit` until it returns false;
// then `finish`, if given, stores what the walk gathered. 0, or -1 after logging the
// table's text (an allocation failure counts as a failed load).
int WalkXmlTable(const char* path, const STXmlTable& table,
                 const std::function<bool(const TiXmlElement&)>& visit,
                 const std::function<void()>& finish = nullptr) {
    try {
        TiXmlDocument document(path);
        if (!LoadXmlBounded(&document, path)) {
            LOGMSG(table.nLoadLevel, table.szLoadText);
            return -1;
        }
        const TiXmlElement* root = document.RootElement();
        if (root == nullptr) {
            LOGMSG(kLevelError, table.szRootText);
            return -1;
        }
        const TiXmlElement* element = root->FirstChildElement(table.szTableName);
        if (element == nullptr) {
            LOGMSG(kLevelError, table.szElementText);
            return -1;
        }
        for (; element != nullptr; element = element->NextSiblingElement()) {
            if (!visit(*element)) break;
        }
        if (finish) finish();
        return 0;
    } catch (const std::bad_alloc&) {
        LOGMSG(table.nLoadLevel, table.szLoadText);
        return -1;
    }
}

// Creates the record at the first load and overwrites it at later ones.
template <typename T>
void StoreRecord(T*& member, const T& value) {
    if (member == nullptr) member = new T();
    *member = value;
}

int PrepareXmlSource(CXmlReference& room, const STXmlSource& source) {
    if (room.m_context.m_pConfig == nullptr) {
        LOGMSG(kLevelError, source.szNoConfigText);
        return -1;
    }
    *source.pReady = 0;
    switch (room.m_context.ResolveConfiguredPath(
        source.szKey, source.szPath, {kLevelError, source.szFormatText, ", 失败，错误代码: "},
        true)) {
        case CPluginContext::Resolved::kPath:
            break;
        case CPluginContext::Resolved::kNotConfigured:
            return 0;
        case CPluginContext::Resolved::kFormatFailed:
            return -1;
    }
    if (!FileExistsOrReportOnce(source.szPath, source.szMissingText, source.pMissingReported))
        return -1;
    if ((room.*source.pfnLoad)() != 0) {
        LOGMSG(kLevelError, source.szLoadFailText << mdos::PathForLog(source.szPath));
        return -1;
    }
    if (source.ppPacker != nullptr) {
        if (!EnsurePacker(*source.ppPacker, kReferencePackerVersion)) {
            LOGMSG(kLevelResource, "获取版本号: " << kReferencePackerVersion << ", 打包器失败!");
            return -1;
        }
        if (!EnsureEsb(*source.ppEsb)) {
            LOGMSG(kLevelResource, "获取ESB消息资源失败!");
            return -1;
        }
        DefineLayout(*source.ppPacker, source.pLayout, source.nLayoutCount);
    }
    *source.pReady = 1;
    return 0;
}

// Resolves a copy of a prepared path again, as each publication checks its name; the
// prepared path itself stays the last loaded name. 0, or FormatFileName's failure code.
int ResolveAgain(CXmlReference& room, const char* path, char* resolved) {
    memcpy(resolved, path, kPathBufSize);
    resolved[kPathBufSize - 1] = '\0';
    return room.m_context.FormatFileName(resolved);
}

// The position of a switch type in the control text, or -1 for a type not published.
int SwitchPosition(const char* type) {
    static const char* const kTypes[] = {"28", "29", "30", "31"};
    for (int i = 0; i < 4; ++i) {
        if (strncmp(type, kTypes[i], 2) == 0) return i;
    }
    return -1;
}

// Fills the control text from the entry's "SecuritySwitch": each position starts as '2'
// (not given) and a later "Setting" of a type overwrites an earlier one.
void ReadControlText(const TiXmlElement& security, char (&control)[5]) {
    memcpy(control, "2222", 5);
    const TiXmlElement* switches = security.FirstChildElement("SecuritySwitch");
    if (switches == nullptr) return;
    for (const TiXmlElement* setting = switches->FirstChildElement("Setting"); setting != nullptr;
         setting = setting->NextSiblingElement()) {
        char type[kFieldTextMax + 1];
        ReadField(*setting, "Switch", type);
        if (type[0] == '\0') continue;
        int position = SwitchPosition(type);
        if (position < 0) continue;
        char status[kFieldTextMax + 1];
        ReadField(*setting, "Status", status);
        if (status[0] == '\0') continue;
        control[position] = status[0] == 'Y' ? '1' : '0';
    }
}

}  // namespace

// ---- Preparations ------------------------------------------------------------------------

int CXmlReference::PrepareBD() {
    const STXmlSource source = {"[CDealSgt::PrepareBD()] 配置对象为空!",
                                "imcsecurityparams",
                                m_szBDPath,
                                &m_nBDReady,
                                &m_context.m_stOnce.bBDMissing,
                                "LoadConfig::格式化深港通国际市场互联标的文件: ",
                                "[CDealSGT::LoadBDFile] 互联标的(imcsecurityparams.xml)文件：",
                                &CXmlReference::LoadBDFile,
                                "[CDealSGT::Prepare] 加载imcsecurityparams文件失败,文件路径：",
                                nullptr,
                                nullptr,
                                nullptr,
                                0};
    return PrepareXmlSource(*this, source);
}

int CXmlReference::PrepareRate() {
    const STXmlSource source = {"[CDealSgt::PrepareRate()] 配置对象为空!",
                                "rate",
                                m_szRatePath,
                                &m_nRateReady,
                                &m_context.m_stOnce.bRateMissing,
                                "LoadConfig::格式化深港通国际市场互联汇率文件: ",
                                "市场汇率信息(imcexchangerate.xml)文件：",
                                &CXmlReference::LoadRateFile,
                                "[CDealSGT::Prepare] 加载imcexchangerate文件失败,文件路径：",
                                &m_pRatePacker,
                                &m_pRateEsb,
                                kRateLayout,
                                std::size(kRateLayout)};
    return PrepareXmlSource(*this, source);
}

int CXmlReference::PrepareStatus() {
    const STXmlSource source = {"[CDealSgt::PrepareStatus()] 配置对象为空!",
                                "imcparams",
                                m_szStatusPath,
                                &m_nStatusReady,
                                &m_context.m_stOnce.bStatusMissing,
                                "LoadConfig::格式化深港通市场状态文件: ",
                                "市场状态信息(imcparams.xml)文件：",
                                &CXmlReference::LoadStatusFile,
                                "[CDealSGT::Prepare] 加载imcparams文件失败,文件路径：",
                                &m_pStatusPacker,
                                &m_pStatusEsb,
                                kStatusLayout,
                                std::size(kStatusLayout)};
    return PrepareXmlSource(*this, source);
}

int CXmlReference::PrepareSwitch() {
    const STXmlSource source = {"[CDealSgt::PrepareSwitch()]配置对象为空!",
                                "securityswitch",
                                m_szSwitchPath,
                                &m_nSwitchReady,
                                &m_context.m_stOnce.bSwitchMissing,
                                "LoadConfig::格式化深港通证券业务开关文件: ",
                                "证券业务开关信息(securityswitch.xml)文件：",
                                &CXmlReference::LoadSwitchFile,
                                "[CDealSGT::Prepare] 加载securityswitch文件失败,文件路径：",
                                &m_pSwitchPacker,
                                &m_pSwitchEsb,
                                kSwitchLayout,
                                std::size(kSwitchLayout)};
    return PrepareXmlSource(*this, source);
}

// ---- Loaders -----------------------------------------------------------------------------

// Adds the file's Hong Kong entries to the map and replaces those already there; the map
// is never cleared here, so a reload keeps what an earlier file gave.
int CXmlReference::LoadBDFile() {
    return WalkXmlTable(m_szBDPath, kBDTable, [this](const TiXmlElement& security) {
        STBDRec rec;
        memset(&rec, 0, sizeof(rec));
        ReadField(security, "MarketID", rec.szMarketID);
        ReadField(security, "SecurityID", rec.szSecurityID);
        ReadField(security, "SecurityIDSource", rec.szSecurityIDSource);
        // An entry without a code could never be looked up.
        if (!StartsWith(rec.szMarketID, "XHKG") || rec.szSecurityID[0] == '\0') return true;
        KRT::CAutoMutex lock(m_mutexBD);
        StoreRecord(m_mapBD[rec.szSecurityID], rec);
        return true;
    });
}

// Keeps the Hong Kong dollar to yuan element, or the last one when the file has none.
int CXmlReference::LoadRateFile() {
    STRateRec rate;
    return WalkXmlTable(
        m_szRatePath, kRateTable,
        [&rate](const TiXmlElement& element) {
            memset(&rate, 0, sizeof(rate));
            ReadField(element, "FromCurrency", rate.szFromCurrency);
            ReadField(element, "ToCurrency", rate.szToCurrency);
            ReadField(element, "BidRate", rate.szBidRate);
            ReadField(element, "OfferRate", rate.szOfferRate);
            ReadField(element, "MidPointRate", rate.szMidPointRate);
            return !(StartsWith(rate.szFromCurrency, "HKD") &&
                     StartsWith(rate.szToCurrency, "CNY"));
        },
        [this, &rate] { StoreRecord(m_pRateRec, rate); });
}

// Keeps the "XHKG" market, or the last one when the file has none. The record is filled
// aside and stored at once, as the scan thread reads it without a lock.
int CXmlReference::LoadStatusFile() {
    STStatusRec status;
    return WalkXmlTable(
        m_szStatusPath, kStatusTable,
        [&status](const TiXmlElement& market) {
            memset(&status, 0, sizeof(status));
            ReadField(market, "MarketID", status.szMarketID);
            ReadField(market, "OpenFlag", status.szOpenFlag);
            ReadField(market, "ThresholdAmount", status.szThresholdAmount);
            return !StartsWith(status.szMarketID, "XHKG");
        },
        [this, &status] { StoreRecord(m_pHkMarketStatus, status); });
}

// Adds the file's Shenzhen entries ("103") to the map and refills those already there.
int CXmlReference::LoadSwitchFile() {
    return WalkXmlTable(m_szSwitchPath, kSwitchTable, [this](const TiXmlElement& security) {
        STSwitchRec rec;
        memset(&rec, 0, sizeof(rec));
        ReadField(security, "SecurityID", rec.szSecurityID);
        ReadField(security, "SecurityIDSource", rec.szSecurityIDSource);
        // An entry without a code would be published for no security.
        if (!StartsWith(rec.szSecurityIDSource, "103") || rec.szSecurityID[0] == '\0') return true;
        ReadControlText(security, rec.szControl);
        StoreRecord(m_mapSwitch[rec.szSecurityID], rec);
        return true;
    });
}

// ---- Publishers --------------------------------------------------------------------------

int CXmlReference::DealRateCode() {
    if (m_pRateRec == nullptr) {
        LOGMSG(kLevelError, "国际市场汇率文件结构体对象为空, 可能是加载失败!");
        return -1;
    }
    if (m_pRatePacker == nullptr || m_pRateEsb == nullptr) {
        LOGMSG(kLevelError, "国际市场汇率文件打包器或者ESB包为空！");
        return -1;
    }
    char resolved[kPathBufSize];
    int code = ResolveAgain(*this, m_szRatePath, resolved);
    if (code != 0) {
        LOGMSG(kLevelError, "格式化国际市场汇率文件: " << mdos::PathForLog(resolved)
                                                       << ", 失败，错误代码: " << code);
        return -1;
    }
    char today[kDateTextSize];
    FormatToday(today);
    m_pRatePacker->PutString("S");
    m_pRatePacker->PutString(today);
    m_pRatePacker->PutString(m_pRateRec->szBidRate);
    m_pRatePacker->PutString(m_pRateRec->szOfferRate);
    m_pRatePacker->PutString(m_pRateRec->szMidPointRate);
    m_pRatePacker->ClosePack();
    return PublishPack(m_pRatePacker, m_pRateEsb, kFunctionRate, kKindReference);
}

int CXmlReference::DealStatusCode() {
    char resolved[kPathBufSize];
    int code = ResolveAgain(*this, m_szStatusPath, resolved);
    if (code != 0) {
        LOGMSG(kLevelError, "格式化国际市场状态文件: " << mdos::PathForLog(resolved)
                                                       << ", 失败，错误代码: " << code);
        return -1;
    }
    if (m_pHkMarketStatus == nullptr) {
        LOGMSG(kLevelError, "国际市场状态文件结构体对象为空, 可能是加载失败!");
        return -1;
    }
    if (m_pStatusPacker == nullptr || m_pStatusEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealXml::DealStatusCod] 国际市场状态文件打包器或者ESB包为空 !");
        return -1;
    }
    m_pStatusPacker->PutString("S");
    m_pStatusPacker->PutInt(3);
    m_pStatusPacker->PutString(StartsWith(m_pHkMarketStatus->szOpenFlag, "Y") ? "1" : "0");
    m_pStatusPacker->PutString(m_pHkMarketStatus->szThresholdAmount);
    m_pStatusPacker->ClosePack();
    return PublishPack(m_pStatusPacker, m_pStatusEsb, kFunctionStatus, kKindReference);
}

// One security per call, in key order; the cursor counts those already published in this
// pass, so a reload that adds entries is picked up in the same pass.
int CXmlReference::DealSwitchCode() {
    if (m_szSwitchPath[0] == '\0') {
        LOGMSG(kLevelWarning, "深港通开关信息文件长度小于0!");
        return 0;
    }
    if (m_pSwitchPacker == nullptr || m_pSwitchEsb == nullptr) {
        LOGMSG(kLevelError, "深港通开关信息文件打包器或者ESB为空!");
        return -1;
    }
    char resolved[kPathBufSize];
    int code = ResolveAgain(*this, m_szSwitchPath, resolved);
    if (code != 0) {
        LOGMSG(kLevelError, "格式化深港通开关信息文件: " << mdos::PathForLog(resolved)
                                                         << ", 失败，错误代码: " << code);
        return -1;
    }
    if (m_nSwitchCursor < 0 || static_cast<size_t>(m_nSwitchCursor) >= m_mapSwitch.size()) {
        m_nSwitchCursor = 0;
        return 0;
    }
    const STSwitchRec* rec = std::next(m_mapSwitch.begin(), m_nSwitchCursor)->second;
    m_pSwitchPacker->PutString("S");
    m_pSwitchPacker->PutString(rec->szSecurityID);
    m_pSwitchPacker->PutString(rec->szControl);
    m_pSwitchPacker->ClosePack();
    if (PublishPack(m_pSwitchPacker, m_pSwitchEsb, kFunctionSwitch, kKindReference) != 0) return -1;
    ++m_nSwitchCursor;
    return 1;
}

bool CXmlReference::IsConnectedProduct(const char* securityId) {
    if (securityId[0] == '\0') return false;
    KRT::CAutoMutex lock(m_mutexBD);
    for (const auto& entry : m_mapBD) {
        if (strncmp(securityId, entry.second->szSecurityID, 5) == 0) return true;
    }
    return false;
}

const char* CXmlReference::HkMarketOpenFlag() {
    const STStatusRec* status = m_pHkMarketStatus;
    return status != nullptr ? status->szOpenFlag : nullptr;
}

// ---- Release -----------------------------------------------------------------------------

namespace {

template <typename Map>
void DeleteRecords(Map& map) {
    for (auto& entry : map) delete entry.second;
    map.clear();
}

template <typename T>
void DeleteRecord(T*& record) {
    delete record;
    record = nullptr;
}

}  // namespace

void CXmlReference::FreeXmlRecords() {
    {
        KRT::CAutoMutex lock(m_mutexBD);
        DeleteRecords(m_mapBD);
    }
    DeleteRecords(m_mapSwitch);
    m_nSwitchCursor = 0;
    DeleteRecord(m_pRateRec);
    DeleteRecord(m_pHkMarketStatus);
}

void CXmlReference::ReleaseXmlReference() {
    IPacker** const packers[] = {&m_pRatePacker, &m_pStatusPacker, &m_pSwitchPacker};
    IEsbMessage** const messages[] = {&m_pRateEsb, &m_pStatusEsb, &m_pSwitchEsb};
    ReleaseAllOf(packers, messages);
    FreeXmlRecords();
    m_nBDReady = m_nRateReady = m_nStatusReady = m_nSwitchReady = 0;
}

CXmlReference::~CXmlReference() {
    FreeXmlRecords();
}

// CDealSgt construction, Init, prepare-all and release-all, and the packer helpers.
#include "deal_sgt.h"

#include <tinyxml.h>

#include <cstring>
#include <mutex>

#include "globals.h"
#include "log.h"

CDealSgt::CDealSgt()
    : m_pConfig(nullptr),
      m_pDateMutex(new KRT::CThreadMutex),
      m_bHkhqReady(false),
      m_bHkhqPrepared(false),
      m_nHkhqNextRow(2),
      m_nHkhqDay(0),
      m_nHkhqUdpDay(0),
      m_pHkhqPacker(nullptr),
      m_pHkhqEsb(nullptr),
      m_pUpDownPacker(nullptr),
      m_pUpDownEsb(nullptr),
      m_pHkhqUdpPacker(nullptr),
      m_pHkhqUdpEsb(nullptr),
      m_szHkhqUdpText(nullptr),
      m_bHkhqUdpOffLogged(false),
      m_bScxxReady(false),
      m_bScxxPrepared(false),
      m_pScxxRec(nullptr),
      m_nScxxDay(0),
      m_pScxxUdpRec(nullptr),
      m_nScxxUdpDay(0),
      m_pScxxPacker(nullptr),
      m_pScxxEsb(nullptr),
      m_pScxxUdpPacker(nullptr),
      m_pScxxUdpEsb(nullptr),
      m_szScxxUdpText(nullptr),
      m_bScxxUdpOffLogged(false),
      m_bZqxxReady(false),
      m_bZqxxPrepared(false),
      m_nZqxxNextRow(2),
      m_nZqxxDay(0),
      m_pZqxxPacker(nullptr),
      m_pZqxxEsb(nullptr),
      m_nBDReady(0),
      m_nRateReady(0),
      m_nStatusReady(0),
      m_nSwitchReady(0),
      m_pRateRec(nullptr),
      m_pHkMarketStatus(nullptr),
      m_nSwitchCursor(0),
      m_pRatePacker(nullptr),
      m_pRateEsb(nullptr),
      m_pStatusPacker(nullptr),
      m_pStatusEsb(nullptr),
      m_pSwitchPacker(nullptr),
      m_pSwitchEsb(nullptr),
      m_nReff04Ready(0),
      m_nZxjcReady(0),
      m_hReff04Analyze(nullptr),
      m_hZxjcAnalyze(nullptr),
      m_szTplParseCode(nullptr),
      m_sz389Analyze(nullptr),
      m_pZxjcAnalyze(nullptr),
      m_pPackSGT(nullptr),
      m_pReffEsb(nullptr),
      m_pZxjcPackerA(nullptr),
      m_pZxjcPackerB(nullptr),
      m_pZxjcEsb(nullptr),
      m_nReffCursor(0),
      m_nReffCount(0),
      m_nZxjcCursor(0),
      m_nZxjcCount(0),
      m_n389MapDay(0),
      m_n389MapCount(0),
      m_nHkhqCodeMapDay(0),
      m_nHkhqCodeMapCount(0),
      m_bHkhqCodeMapDateWarned(false),
      m_pStatusDoc392(nullptr) {
    memset(m_szToday, 0, sizeof(m_szToday));
    memset(m_szPreparedDate, 0, sizeof(m_szPreparedDate));
    memset(&m_stOnce, 0, sizeof(m_stOnce));
    memset(m_szHkhqPath, 0, sizeof(m_szHkhqPath));
    memset(m_szScxxPath, 0, sizeof(m_szScxxPath));
    memset(m_szZqxxPath, 0, sizeof(m_szZqxxPath));
    memset(m_szBDPath, 0, sizeof(m_szBDPath));
    memset(m_szRatePath, 0, sizeof(m_szRatePath));
    memset(m_szStatusPath, 0, sizeof(m_szStatusPath));
    memset(m_szSwitchPath, 0, sizeof(m_szSwitchPath));
    memset(m_szReff04Path, 0, sizeof(m_szReff04Path));
    memset(m_szZxjcPath, 0, sizeof(m_szZxjcPath));
    memset(m_sz392Date, 0, sizeof(m_sz392Date));
}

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

void FreeText(char*& text) {
    delete[] text;
    text = nullptr;
}

}  // namespace

// Frees what is plain memory. Packers, messages and parser objects belong to the host's
// libraries, which may be gone at unload; ReleaseHQScan releases them.
CDealSgt::~CDealSgt() {
    DeleteRecords(m_mapHkhqRec);
    m_mapHkhqUdpRec.Clear();
    DeleteRecords(m_mapZqxxRec);
    DeleteRecord(m_pScxxRec);
    DeleteRecord(m_pScxxUdpRec);
    DeleteRecords(m_mapBD);
    DeleteRecords(m_mapSwitch);
    DeleteRecords(m_mapReff);
    DeleteRecord(m_pRateRec);
    DeleteRecord(m_pHkMarketStatus);
    DeleteRecord(m_pStatusDoc392);
    FreeText(m_szHkhqUdpText);
    FreeText(m_szScxxUdpText);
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
    int (CDealSgt::*const preparations[])() = {
        &CDealSgt::PrepareReff,  &CDealSgt::PrepareBD,     &CDealSgt::PrepareZxjc,
        &CDealSgt::PrepareRate,  &CDealSgt::PrepareStatus, &CDealSgt::PrepareSwitch,
        &CDealSgt::SetupHKHQDbf, &CDealSgt::SetupSCXXDbf,  &CDealSgt::SetupZQXXDbf,
    };
    int result = 0;
    for (auto preparation : preparations) {
        if ((this->*preparation)() != 0) result = -1;
    }
    UpDate389Map();
    UpDateHkhqCodeMap();
    return result;
}

void CDealSgt::ReleaseAll() {
    IPacker** packers[] = {&m_pHkhqPacker,    &m_pUpDownPacker, &m_pHkhqUdpPacker, &m_pScxxPacker,
                           &m_pScxxUdpPacker, &m_pZqxxPacker,   &m_pRatePacker,    &m_pStatusPacker,
                           &m_pSwitchPacker,  &m_pPackSGT,      &m_pZxjcPackerA,   &m_pZxjcPackerB};
    for (IPacker** packer : packers) ReleasePacker(*packer);
    IEsbMessage** messages[] = {&m_pHkhqEsb,    &m_pUpDownEsb, &m_pHkhqUdpEsb, &m_pScxxEsb,
                                &m_pScxxUdpEsb, &m_pZqxxEsb,   &m_pRateEsb,    &m_pStatusEsb,
                                &m_pSwitchEsb,  &m_pReffEsb,   &m_pZxjcEsb};
    for (IEsbMessage** message : messages) ReleaseEsb(*message);

    // Parser objects go before their handles; the handles go too, so that the next
    // preparation parses the file that is there then.
    IAnalyzeObject** objects[] = {&m_szTplParseCode, &m_sz389Analyze, &m_pZxjcAnalyze};
    for (IAnalyzeObject** object : objects) {
        if (*object != nullptr) FreeAnalyzeObject(*object);
        *object = nullptr;
    }
    void** handles[] = {&m_hReff04Analyze, &m_hZxjcAnalyze};
    for (void** handle : handles) {
        if (*handle != nullptr) UninitAnalyze(*handle);
        *handle = nullptr;
    }
    m_nReffCursor = m_nReffCount = m_nZxjcCursor = m_nZxjcCount = 0;

    DeleteRecords(m_mapHkhqRec);
    m_mapHkhqUdpRec.Clear();
    DeleteRecords(m_mapZqxxRec);
    DeleteRecord(m_pScxxRec);
    DeleteRecord(m_pScxxUdpRec);
    {
        KRT::CAutoMutex lock(m_mutexBD);
        DeleteRecords(m_mapBD);
    }
    DeleteRecords(m_mapSwitch);
    m_nSwitchCursor = 0;
    {
        KRT::CAutoMutex lock(m_mutexReff);
        DeleteRecords(m_mapReff);
        m_mapReffSymbol.clear();
    }
    DeleteRecord(m_pRateRec);
    DeleteRecord(m_pHkMarketStatus);
    // The status document of query 392 belongs to the day it was loaded on.
    DeleteRecord(m_pStatusDoc392);
    m_map389Index.clear();
    m_n389MapCount = 0;
    m_mapHkhqCodeRow.clear();
    m_nHkhqCodeMapCount = 0;
    FreeText(m_szHkhqUdpText);
    FreeText(m_szScxxUdpText);

    m_nBDReady = m_nRateReady = m_nStatusReady = m_nSwitchReady = 0;
    m_nReff04Ready = m_nZxjcReady = 0;
    // The streams' packers are gone, so no stream may publish before its next set-up.
    m_bHkhqPrepared = m_bScxxPrepared = m_bZqxxPrepared = false;
}

bool CDealSgt::GetConfigText(const char* section, const char* key, char* out) {
    memset(out, 0, kPathBufSize);
    if (m_pConfig == nullptr) return false;
    const char* value = m_pConfig->GetString(section, key, "");
    if (value == nullptr || value[0] == '\0') return false;
    strncpy(out, value, kPathBufSize - 1);
    return true;
}

void CDealSgt::PackErrorReply(IPacker* packer, int errorNo, const char* text) {
    packer->OpenPack();
    packer->DefineField("error_no", 'S', 255, 4);
    packer->DefineField("error_info", 'S', 255, 4);
    packer->PutInt(errorNo);
    packer->PutString(text);
    packer->ClosePack();
}

void ReleasePacker(IPacker*& packer) {
    if (packer == nullptr) return;
    const void* bytes = packer->PackBytes();
    if (bytes != nullptr) packer->FreeBytes(bytes);
    packer->DropRef();
    packer = nullptr;
}

void ReleaseEsb(IEsbMessage*& message) {
    if (message == nullptr) return;
    message->DropRef();
    message = nullptr;
}

bool EnsurePacker(IPacker*& packer, int version) {
    if (packer != nullptr) return true;
    packer = NewPacker(version);
    if (packer == nullptr) return false;
    packer->TakeRef();
    return true;
}

bool EnsureEsb(IEsbMessage*& message) {
    if (message != nullptr) return true;
    message = NewESBMessage(0);
    if (message == nullptr) return false;
    message->TakeRef();
    return true;
}

int PublishPack(IPacker* packer, IEsbMessage* message, int functionNo, int kind) {
    message->SetFunctionNo(0, functionNo);
    message->TagItem(8)->SetRawValue(packer->PackBytes(), packer->PackSize());
    packer->ClearRows();
    int length = 0;
    const char* bytes = message->Encode(&length);
    if (bytes == nullptr) return -1;
    SendData(bytes, length, kind);
    return 0;
}

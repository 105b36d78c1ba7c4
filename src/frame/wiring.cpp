// The frame's answers to what one room asks of another: no room includes a neighbour, so
// each names what it needs and the plug-in object, which holds them all, answers here.
#include "deal_sgt.h"

void CDealSgt::CloseHkhqQueryReaders() {
    m_dbf389.Close();
    m_dbfLastPrice.Close();
}

void CDealSgt::CloseScxxQueryReaders() {
    m_dbf392.Close();
}

const char* CDealSgt::HkMarketOpenFlag() {
    const STStatusRec* status = m_pHkMarketStatus;
    return status != nullptr ? status->szOpenFlag : nullptr;
}

int CDealSgt::LastPriceOf(const char* code, char* out, int size) {
    return GetLastPriceFromHKhq(code, out, size);
}

bool CDealSgt::IsConnectedProduct(const char* securityId) {
    return IsConnectedSecurity(securityId);
}

bool CDealSgt::HkhqSourceReady() {
    return m_bHkhqReady;
}

const char* CDealSgt::HkhqSourcePath() {
    return m_szHkhqPath;
}

bool CDealSgt::ProductSymbolOf(const std::string& code, std::string* symbol) {
    return FindProductSymbol(code, symbol);
}

bool CDealSgt::ScxxSourcePrepared() {
    return m_bScxxPrepared;
}

bool CDealSgt::ScxxSourceReady() {
    return m_bScxxReady;
}

const char* CDealSgt::ScxxSourcePath() {
    return m_szScxxPath;
}

const char* CDealSgt::MarketStatusPath() {
    return m_szStatusPath;
}

// Records of the reference files: fixed-width, NUL-padded texts, zeroed before each fill.
#ifndef MDLINK_SRC_REFERENCE_REFERENCE_RECORDS_H
#define MDLINK_SRC_REFERENCE_REFERENCE_RECORDS_H

// A connected security (imcsecurityparams).
struct STBDRec {
    char szMarketID[16];
    char szSecurityID[16];
    char szSecurityIDSource[8];
};

// The exchange rate (imcexchangerate).
struct STRateRec {
    char szFromCurrency[8];
    char szToCurrency[8];
    char szBidRate[16];
    char szOfferRate[16];
    char szMidPointRate[16];
};

// A market's status (imcparams).
struct STStatusRec {
    char szMarketID[16];
    char szOpenFlag[8];
    char szThresholdAmount[32];
};

// A security's business switches (securityswitch).
struct STSwitchRec {
    char szSecurityID[16];
    char szSecurityIDSource[8];
    char szControl[5];  // four switch characters and a NUL
};

// A Hong Kong product (hkexreff04, record R0401).
struct STReffRec {
    char szRecordType[8];
    char szSecurityID[16];
    char szISIN[16];
    char szSymbol[64];
    char szSymbolEn[64];
    char szSecurityDesc[64];
    char szUnderlyingSecurityID[8];
    char szMarketID[8];
    char szSecurityType[8];
    char szCurrency[8];
    char szAmountTimes[8];
    char szPerValue[16];
    char szPerValueCurrency[8];
    char szInterest[16];
    char szIssueDate[16];
    char szRoundLot[8];
    char szPreClosePx[16];
    char szText[64];
};
static_assert(sizeof(STReffRec) == 416, "STReffRec is 416 bytes");

#endif  // MDLINK_SRC_REFERENCE_REFERENCE_RECORDS_H

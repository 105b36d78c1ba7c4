// Row records of the three real-time files. Each is created with new, zero-filled, owned by
// its map or member, and holds texts cut of blanks; every text field keeps a NUL at its end.
#ifndef MDLINK_SRC_STREAMS_STREAM_RECORDS_H
#define MDLINK_SRC_STREAMS_STREAM_RECORDS_H

// One data row of SJSHKHQ.DBF.
struct STPhdzjyRec {
    char szCode[6];        // HQZQDM
    char szPreClose[32];   // HQZRSP
    char szOpen[32];       // not read: stays empty
    char szLast[32];       // HQAPCJ
    char szTurnover[32];   // HQCJJE
    char szVolume[32];     // HQCJSL
    char szHigh[32];       // HQZGCJ
    char szLow[32];        // HQZDCJ
    char szTradeCtrl[9];   // HQJYKZ
    char szUpLimit[32];    // HQZTJG
    char szDownLimit[32];  // HQDTJG
    char reserved[121];
    int nRecNo;  // HQCPNO
};
static_assert(sizeof(STPhdzjyRec) == 428, "STPhdzjyRec is 428 bytes");

// The Hong Kong row of SJSSCXX.DBF.
struct STSCXXRec {
    char szMarketStatus[5];  // SCZJYHH
    char szInitQuota[32];    // SCCSED
    char szRemainQuota[32];  // SCSYED
    char szQuotaStatus[2];   // SCEDZT
    char reserved[23];
};
static_assert(sizeof(STSCXXRec) == 94, "STSCXXRec is 94 bytes");

// One data row of SJSZQXX.DBF.
struct STZQXXRec {
    int nReserved;
    char szCode[6];     // ZQZQDM
    char szControl[5];  // ZQYWKZ
    char reserved[9];
};
static_assert(sizeof(STZQXXRec) == 24, "STZQXXRec is 24 bytes");

#endif  // MDLINK_SRC_STREAMS_STREAM_RECORDS_H

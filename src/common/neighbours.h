// What one room of the plug-in object asks of another: one narrow interface per answer. The
// answering room derives from the interface and overrides it; the asking room holds a
// pointer to it, which the plug-in object's constructor sets and checks (a test sets a fake
// of its own). No room includes a neighbour, each answer is given by exactly one room, and
// no two rooms ask each other.
#ifndef MDLINK_SRC_COMMON_NEIGHBOURS_H
#define MDLINK_SRC_COMMON_NEIGHBOURS_H

// SJSHKHQ.DBF as the quote stream prepared it (answered by CHkhqStream; asked by the query
// 389 room): whether it passed its source check, and its resolved path.
class IHkhqSource {
  public:
    virtual bool HkhqSourceReady() = 0;
    virtual const char* HkhqSourcePath() = 0;

  protected:
    ~IHkhqSource() = default;
};

// SJSSCXX.DBF as the market status stream prepared it (answered by CScxxStream; asked by
// the query 392 room).
class IScxxSource {
  public:
    virtual bool ScxxSourcePrepared() = 0;
    virtual bool ScxxSourceReady() = 0;
    virtual const char* ScxxSourcePath() = 0;

  protected:
    ~IScxxSource() = default;
};

// The market-status reference file (answered by CXmlReference; asked by the market status
// stream's UDP path and by query 392).
class IMarketStatus {
  public:
    // The Hong Kong market's open flag, or NULL while no market status is loaded. Read by
    // the scan thread without a lock: it changes only while the roll lock is held
    // exclusively.
    virtual const char* HkMarketOpenFlag() = 0;
    // The resolved path of the file (imcparams).
    virtual const char* MarketStatusPath() = 0;

  protected:
    ~IMarketStatus() = default;
};

// The connected securities (answered by CXmlReference; asked by the product publisher).
class IConnectedSecurities {
  public:
    // True when the first 5 characters of a product's id are those of a connected
    // security.
    virtual bool IsConnectedProduct(const char* securityId) = 0;

  protected:
    ~IConnectedSecurities() = default;
};

// The last prices of SJSHKHQ.DBF (answered by CQuery389; asked by the product publisher).
class ILastPrices {
  public:
    // The last price of a Hong Kong security as a NUL-terminated text in out[size]: 0, or -1
    // (logged by the answering room).
    virtual int LastPriceOf(const char* code, char* out, int size) = 0;

  protected:
    ~ILastPrices() = default;
};

#endif  // MDLINK_SRC_COMMON_NEIGHBOURS_H

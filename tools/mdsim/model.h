// The simulated market: a deterministic random source and the securities of one trading
// day, with Hong Kong style prices (spread table ticks), lots, volumes and controls.
#ifndef MDLINK_TOOLS_MDSIM_MODEL_H
#define MDLINK_TOOLS_MDSIM_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace mdsim {

// splitmix64: the same numbers for a seed on every platform and library, which the
// standard distributions do not promise.
class Random {
  public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    // 0 .. n-1 (n >= 1).
    int Below(int n);
    // [0, 1).
    double Unit();
    // True with probability p.
    bool Chance(double p) { return Unit() < p; }

  private:
    uint64_t m_state;
};

struct Security {
    std::string code;    // five digits
    std::string name;    // short name, UTF-8
    std::string nameEn;  // English name
    std::string isin;
    double prevClose = 0;
    double last = 0;
    double upLimit = 0;  // HQZTJG, HQDTJG: previous close ±10 % on the table
    double downLimit = 0;
    double high = 0;
    double low = 0;
    long long volume = 0;
    double turnover = 0;
    double bid = 0;
    double ask = 0;
    long long bidQty = 0;
    long long askQty = 0;
    int lot = 0;
    std::string tradingControl;   // HQJYKZ: "" trading, "E" closed, "T"/"H"/"C" remarks
    int recordNo = 0;             // HQCPNO
    std::string businessControl;  // ZQYWKZ and the switch settings 28..31: four '1'/'0'
    bool connected = false;       // listed in the connected-securities file
    std::string issueDate;
    std::string parValue;
};

struct TradingDay {
    std::string date;  // YYYYMMDD
    std::vector<Security> securities;
    double initialQuota = 0;
    double remainingQuota = 0;
};

// The day's securities, in ascending code order. Deterministic for (date, count, seed).
TradingDay MakeTradingDay(const std::string& date, int count, uint64_t seed);

// The minimum price step of the main spread table at a price.
double TickSize(double price);
// A price moved by `ticks` steps and kept on the table (never below 0.01).
double MoveByTicks(double price, int ticks);
// A price kept within [low, high].
double Clamp(double price, double low, double high);
// Fixed-point text with `decimals` places ("350.200").
std::string Fixed(double value, int decimals);

}  // namespace mdsim

#endif  // MDLINK_TOOLS_MDSIM_MODEL_H

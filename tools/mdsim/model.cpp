/*
 * Builds a trading day out of random numbers drawn from one seeded generator. MakeTradingDay makes
 * the securities one after another, and the price helpers round prices to the spread table and
 * hold them within the day's limits. A draw advances the shared state, so adding, removing or
 * reordering one changes what is drawn after it for the same seed. MoveByTicks, Clamp and Fixed
 * also serve RunMarket, which moves and prints prices by the same rules.
 */
#include "model.h"

#include <cmath>
#include <cstdio>

namespace mdsim {

// The state advances by a fixed odd step and the output is a mix of it; the arithmetic relies on
// unsigned 64-bit wrap-around.
uint64_t Random::Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int Random::Below(int n) {
    // For n of 1 or less no number is drawn, which also keeps the modulo away from 0.
    if (n <= 1) return 0;
    return static_cast<int>(Next() % static_cast<uint64_t>(n));
}

double Random::Unit() {
    // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd, so
    // the result stays below 1.
    return static_cast<double>(Next() >> 11) / 9007199254740992.0;
}

namespace {

struct Syllable {
    const char* zh;
    const char* en;
};

// Invented names. Some characters ("東", "誠", "運") are GBK characters whose second byte
// is "|" or "\", as real Hong Kong names have: a reader must split the files GBK-aware.
const Syllable kFirst[] = {{"华", "WAH"},  {"港", "KONG"},  {"恒", "HANG"}, {"東", "TUNG"},
                           {"新", "SUN"},  {"中", "CHUNG"}, {"泰", "TAI"},  {"瑞", "SUI"},
                           {"嘉", "KA"},   {"百", "PAK"},   {"金", "KAM"},  {"永", "WING"},
                           {"太", "TAI"},  {"龙", "LUNG"},  {"信", "SHUN"}, {"富", "FU"},
                           {"康", "HONG"}, {"汇", "WUI"},   {"安", "ON"},   {"宏", "WANG"}};
const Syllable kSecond[] = {{"丰", "FUNG"},  {"盛", "SHING"}, {"达", "TAT"},  {"源", "YUEN"},
                            {"隆", "LUNG"},  {"通", "TUNG"},  {"和", "WO"},   {"海", "HOI"},
                            {"誠", "SHING"}, {"联", "LUEN"},  {"星", "SING"}, {"辉", "FAI"},
                            {"德", "TAK"},   {"運", "WAN"},   {"茂", "MAU"},  {"明", "MING"}};
const Syllable kKind[] = {{"控股", "HOLDINGS"},   {"集团", "GROUP"},    {"银行", "BANK"},
                          {"地产", "PROPERTIES"}, {"电讯", "TELECOM"},  {"能源", "ENERGY"},
                          {"保险", "INSURANCE"},  {"医药", "PHARMA"},   {"科技", "TECH"},
                          {"汽车", "AUTO"},       {"航运", "SHIPPING"}, {"电力", "POWER"},
                          {"置业", "LAND"},       {"国际", "INTL"}};

template <typename T, size_t N>
const T& Pick(Random& random, const T (&items)[N]) {
    return items[random.Below(static_cast<int>(N))];
}

// Six entries, matched by the literal Below(6) in MakeTradingDay; change both together.
const int kLots[] = {100, 200, 400, 500, 1000, 2000};

}  // namespace

double TickSize(double price) {
    struct Band {
        double upTo;
        double tick;
    };
    static const Band kBands[] = {{0.25, 0.001},   {0.50, 0.005},  {10.0, 0.010},  {20.0, 0.020},
                                  {100.0, 0.050},  {200.0, 0.100}, {500.0, 0.200}, {1000.0, 0.500},
                                  {2000.0, 1.000}, {5000.0, 2.000}};
    // The upper bounds are exclusive: 9.99 has the tick 0.010, 10.00 already 0.020.
    for (const Band& band : kBands)
        if (price < band.upTo) return band.tick;
    return 5.0;
}

double MoveByTicks(double price, int ticks) {
    // The tick of the starting price serves the whole move, and rounding brings an off-table price
    // onto it: 37.12 moved by 2 gives 37.22, then 744 steps of 0.05, or 37.20. With 0 ticks the
    // price is just rounded.
    double tick = TickSize(price);
    double moved = price + ticks * tick;
    moved = std::round(moved / tick) * tick;
    return moved < 0.01 ? 0.01 : moved;
}

double Clamp(double price, double low, double high) {
    // A high of 0 or less means no upper limit.
    if (high > 0 && price > high) return high;
    if (price < low) return low;
    return price;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

TradingDay MakeTradingDay(const std::string& date, int count, uint64_t seed) {
    Random random(seed);
    TradingDay day;
    day.date = date;
    int code = 1 + random.Below(5);
    // Spreads the codes over about 9000 numbers: 20 securities give a gap of 450, so steps of 1 to
    // 450.
    int gap = count > 0 ? 9000 / count : 1;
    if (gap < 1) gap = 1;
    for (int i = 0; i < count && code <= 99999; ++i) {
        Security s;
        char text[48];
        snprintf(text, sizeof(text), "%05d", code);
        s.code = text;
        // The second security carries a name with a "|" trail byte, so every day has one.
        const Syllable& first = i == 1 ? kFirst[3] : Pick(random, kFirst);
        const Syllable& second = Pick(random, kSecond);
        const Syllable& kind = Pick(random, kKind);
        s.name = std::string(first.zh) + second.zh + kind.zh;
        s.nameEn = std::string(first.en) + " " + second.en + " " + kind.en;
        // Code 700 with the digit 5 gives HK0000007005; the last digit is random, not computed
        // from the others.
        snprintf(text, sizeof(text), "HK%010d", code * 10 + random.Below(10));
        s.isin = text;
        // Prices spread log-uniformly from 0.20 to 600, on the spread table.
        double price = std::exp(std::log(0.2) + random.Unit() * (std::log(600.0) - std::log(0.2)));
        s.prevClose = MoveByTicks(price, 0);
        // The limits are rounded to the table too: a close of 37.20 gives 40.92 and 33.48, which
        // land on 40.90 and 33.50.
        s.upLimit = MoveByTicks(s.prevClose * 1.1, 0);
        s.downLimit = MoveByTicks(s.prevClose * 0.9, 0);
        s.last = Clamp(MoveByTicks(s.prevClose, random.Below(21) - 10), s.downLimit, s.upLimit);
        // Starts from the higher of last and previous close and adds up to five ticks. The bounds
        // here and for the low keep low at or below last and high at or above it.
        s.high =
            Clamp(MoveByTicks(std::max(s.last, s.prevClose), random.Below(6)), s.last, s.upLimit);
        s.low = Clamp(MoveByTicks(std::min(s.last, s.prevClose), -random.Below(6)), s.downLimit,
                      s.last);
        s.lot = kLots[random.Below(6)];
        s.volume = static_cast<long long>(s.lot) * (random.Below(20000) + 1);
        s.turnover = std::round(s.volume * (s.low + s.high) / 2.0 * 1000.0) / 1000.0;
        s.bid = MoveByTicks(s.last, -1);
        s.ask = MoveByTicks(s.last, 1);
        s.bidQty = static_cast<long long>(s.lot) * (random.Below(200) + 1);
        s.askQty = static_cast<long long>(s.lot) * (random.Below(200) + 1);
        int control = random.Below(100);
        // Cumulative shares of 100: 85 without a control, 5 E, 5 T, 3 H and 2 C.
        s.tradingControl = control < 85   ? ""
                           : control < 90 ? "E"
                           : control < 95 ? "T"
                           : control < 98 ? "H"
                                          : "C";
        s.recordNo = s.tradingControl == "T" ? 1 + random.Below(2) : 0;
        s.businessControl.clear();
        for (int k = 0; k < 4; ++k) s.businessControl += random.Chance(0.85) ? '1' : '0';
        s.connected = random.Chance(0.9);
        snprintf(text, sizeof(text), "%04d%02d%02d", 1980 + random.Below(41), 1 + random.Below(12),
                 1 + random.Below(28));
        s.issueDate = text;
        s.parValue = random.Chance(0.5) ? "0.10" : "1.00";
        day.securities.push_back(s);
        // The step is at least 1, so the codes ascend without duplicates.
        code += 1 + random.Below(gap);
    }
    day.initialQuota = 42000000000.0;
    day.remainingQuota = day.initialQuota - std::round(random.Unit() * 2e9);
    return day;
}

}  // namespace mdsim

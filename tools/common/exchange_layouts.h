// The column layouts of the exchange's three real-time files, as the tests, the simulator
// and the benchmarks write them. Row 1 of each carries the trading date in its class column.
#ifndef MDLINK_TOOLS_COMMON_EXCHANGE_LAYOUTS_H
#define MDLINK_TOOLS_COMMON_EXCHANGE_LAYOUTS_H

#include <vector>

#include "dbf_writer.h"

namespace mdtools {

// SJSHKHQ.DBF: Hong Kong quotes. Row 1: HQZQDM "00000", HQJYLB the date, HQZJCJ the
// upstream-UDP mode (1 on). Data rows: HQJYLB "S".
inline std::vector<DbfField> HkhqFields() {
    return {{"HQZQDM", 'C', 5, 0},  {"HQZQJC", 'C', 32, 0}, {"HQZRSP", 'N', 13, 3},
            {"HQAPCJ", 'N', 13, 3}, {"HQZGCJ", 'N', 13, 3}, {"HQZDCJ", 'N', 13, 3},
            {"HQCJSL", 'N', 15, 0}, {"HQCJJE", 'N', 19, 3}, {"HQJYLB", 'C', 8, 0},
            {"HQJYKZ", 'C', 8, 0},  {"HQZTJG", 'N', 13, 3}, {"HQDTJG", 'N', 13, 3},
            {"HQCPNO", 'N', 8, 0},  {"HQZJCJ", 'N', 13, 3}, {"HQBJW1", 'N', 13, 3},
            {"HQSJW1", 'N', 13, 3}, {"HQBSL1", 'N', 12, 0}, {"HQSSL1", 'N', 12, 0}};
}

// SJSSCXX.DBF: market status and quota. Row 1: SCJYLB the date, SCSCDM the upstream-UDP
// mode ("1" on). The Hong Kong row: SCJYLB "S", SCSCDM "XHKG", SCJYHH "1".
inline std::vector<DbfField> ScxxFields() {
    return {{"SCJYLB", 'C', 8, 0},  {"SCSCDM", 'C', 4, 0},  {"SCJYHH", 'C', 4, 0},
            {"SCZJYHH", 'C', 4, 0}, {"SCCSED", 'N', 18, 2}, {"SCSYED", 'N', 18, 2},
            {"SCEDZT", 'C', 1, 0}};
}

// SJSZQXX.DBF: security status. Row 1: ZQJYLB the date. Data rows: ZQJYLB "S".
inline std::vector<DbfField> ZqxxFields() {
    return {{"ZQZQDM", 'C', 5, 0}, {"ZQJYLB", 'C', 8, 0}, {"ZQYWKZ", 'C', 8, 0}};
}

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_EXCHANGE_LAYOUTS_H

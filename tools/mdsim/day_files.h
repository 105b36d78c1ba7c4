// Writes one trading day's complete set of exchange files: the three real-time DBF files,
// the two text and four XML reference files, and a host.ini that points mdhost at them.
#ifndef MDLINK_TOOLS_MDSIM_DAY_FILES_H
#define MDLINK_TOOLS_MDSIM_DAY_FILES_H

#include <string>

#include "model.h"

namespace mdsim {

// Creates `dir` when needed. False with the reason in *error.
bool WriteDayFiles(const std::string& dir, const TradingDay& day, std::string* error);

// The quote row of a security, in the column order of SJSHKHQ.DBF.
std::vector<std::string> HkhqRow(const Security& s);

// Row numbers (1-based) in the files: the header row, then the securities in order; the
// Hong Kong quota row of SJSSCXX.DBF is row 2.
inline int SecurityRow(size_t index) {
    return static_cast<int>(index) + 2;
}
const int kQuotaRow = 2;

}  // namespace mdsim

#endif  // MDLINK_TOOLS_MDSIM_DAY_FILES_H

// What the tests of the programs share: where the built programs lie, the local date, and
// whole files read and written as bytes.
#ifndef MDLINK_TESTS_TOOL_FILES_H
#define MDLINK_TESTS_TOOL_FILES_H

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/common/platform.h"

namespace toolfiles {

// The path of a program built beside the test executable.
inline std::string Bin(const std::string& name) {
    return mdtools::ExecutableDir() + name;
}

// The local date `days` from today, YYYYMMDD.
inline std::string LocalDate(int days = 0) {
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    local.tm_mday += days;
    local.tm_hour = 12;
    mktime(&local);
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

}  // namespace toolfiles

#endif  // MDLINK_TESTS_TOOL_FILES_H

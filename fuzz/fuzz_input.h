// Shared by the fuzz targets: a scratch file the input is written to.
#ifndef MDLINK_FUZZ_FUZZ_INPUT_H
#define MDLINK_FUZZ_FUZZ_INPUT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzinput {

// A path in the temporary folder private to this process.
inline std::string ScratchPath(const char* name) {
    const char* base = getenv("TMPDIR");
    return std::string(base != nullptr && *base ? base : "/tmp") + "/mdlink-fuzz-" +
           std::to_string(getpid()) + "-" + name;
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

}  // namespace fuzzinput

#endif  // MDLINK_FUZZ_FUZZ_INPUT_H

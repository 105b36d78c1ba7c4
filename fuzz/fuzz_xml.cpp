// Fuzzes the four XML loaders and the document of query 392. The first byte picks the
// loader; the rest is the file.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "fuzz_input.h"
#include "src/frame/deal_sgt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string path = fuzzinput::ScratchPath("xml");
    if (!fuzzinput::WriteFile(path, data + 1, size - 1)) return 0;
    CDealSgt& sgt = DealSgt();
    char* paths[] = {sgt.m_szBDPath, sgt.m_szRatePath, sgt.m_szStatusPath, sgt.m_szSwitchPath};
    for (char* target : paths) {
        memset(target, 0, kPathBufSize);
        strncpy(target, path.c_str(), kPathBufSize - 1);
    }
    switch (data[0] % 4) {
        case 0:
            sgt.LoadBDFile();
            break;
        case 1:
            sgt.LoadRateFile();
            break;
        case 2:
            sgt.LoadStatusFile();
            break;
        default:
            sgt.LoadSwitchFile();
            break;
    }
    std::unique_lock<std::shared_mutex> roll(sgt.m_rollLock);
    sgt.ReleaseAll();
    return 0;
}

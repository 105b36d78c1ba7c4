// Fuzzes the template parser: the first byte picks whether the input is a data file read by
// the shipped template, or a template reading a fixed data file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "host/tplparse/tplparse.h"

// MDLINK_TEMPLATE_PATH, the shipped template, comes from the build (fuzz/CMakeLists.txt,
// fuzz/replay.cmake).

namespace {

const char kFixedData[] =
    "R0401|00700|KYG875721634|TENCENT|TENCENT "
    "HOLDINGS|EQTY|||HKD|0|0.00002|HKD|0|20040616|100|300.5|Y\n"
    "R0403|1|01|0.01|0.25|0.01|2|0.5|0.005|1000|0.01\n"
    "TRAILER|2\n";

void Walk(void* handle) {
    IAnalyzeObject* object = NewAnalyzeObject(handle);
    if (object == nullptr) return;
    static const char* const kNames[] = {"SecurityID", "Symbol",  "PreClosePx", "zxjc6",
                                         "zxjc7a1",    "zxjc7b2", "",           "nope"};
    char value[kAnalyzeValueSize];
    object->MoveFirst();
    for (int steps = 0; steps < 10000 && !object->IsEnd(); ++steps) {
        object->RecordType();
        for (const char* name : kNames) object->GetFieldValue(name, value);
        object->CurrentRecord();
        if (object->MoveNext() != 0) break;
    }
    object->RecordCount();
    object->RecordType();
    object->GetFieldValue("SecurityID", value);
    FreeAnalyzeObject(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string input = fuzzinput::ScratchPath("tpl-input");
    static const std::string fixed = fuzzinput::ScratchPath("tpl-fixed");
    if (!fuzzinput::WriteFile(input, data + 1, size - 1)) return 0;
    void* handle;
    if (data[0] % 2 == 0) {
        handle = InitAnalyze(input.c_str(), MDLINK_TEMPLATE_PATH);
    } else {
        fuzzinput::WriteFile(fixed, reinterpret_cast<const uint8_t*>(kFixedData),
                             sizeof(kFixedData) - 1);
        handle = InitAnalyze(fixed.c_str(), input.c_str());
    }
    if (handle != nullptr) {
        Walk(handle);
        UninitAnalyze(handle);
    }
    return 0;
}

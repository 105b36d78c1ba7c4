// Placeholder until the template parser is built.
#include "tplparse.h"

extern "C" {
void* MDCALL InitAnalyze(const char*, const char*) {
    return nullptr;
}
void MDCALL UninitAnalyze(void*) {}
IAnalyzeObject* MDCALL NewAnalyzeObject(void*) {
    return nullptr;
}
void MDCALL FreeAnalyzeObject(IAnalyzeObject*) {}
}

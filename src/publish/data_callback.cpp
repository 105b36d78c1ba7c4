/*
 * Passes published bytes on to the registered callback, loading the pointer once so that the null
 * test and the call use the same value.
 */
#include "data_callback.h"

std::atomic<MdDataCallback> g_pfnDataCallback{nullptr};

void SendData(const char* bytes, int length, int kind) {
    MdDataCallback callback = g_pfnDataCallback.load();
    if (callback != nullptr) callback(bytes, length, 0, 0, kind);
}

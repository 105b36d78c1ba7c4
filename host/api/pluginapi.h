// The ten entry points a market-data plug-in exports, as the host sees them.
//
// Every entry point is called from the host's threads; none throws. A host that loads the
// library at run time uses the pointer types; the plug-in defines the functions.
#ifndef MDLINK_HOST_API_PLUGINAPI_H
#define MDLINK_HOST_API_PLUGINAPI_H

#include "hostapi.h"

// Size of one record of GetNewProperty's table, and its parts.
enum {
    kPropertyKeySize = 100,
    kPropertyDescriptionSize = 1024,
    kPropertyPatternSize = 2048,
    kPropertyRecordSize = kPropertyKeySize + kPropertyDescriptionSize + kPropertyPatternSize,
    kPropertyRecordCount = 9,
};

extern "C" {
typedef int(MDCALL* PfnInitHQScan)(const char* text, int a, int b, IHostConfig* config);
typedef void(MDCALL* PfnReleaseHQScan)();
typedef int(MDCALL* PfnStartScan)(int a, int udp, int c, int d);
typedef void(MDCALL* PfnStopScan)();
typedef int(MDCALL* PfnCallbackRegister)(int type, void* fn);
typedef int(MDCALL* PfnRealCall)();
typedef int(MDCALL* PfnTimeCall)(int x);
typedef int(MDCALL* PfnGetNewProperty)(char* name, char* file, char* version, char* exchange,
                                       char* functions, char* section, char* table);
typedef int(MDCALL* PfnSpecialDeal)(int x);
typedef const char*(MDCALL* PfnDemandStock)(int x, const char* code, int* inout, int version);
}

#endif  // MDLINK_HOST_API_PLUGINAPI_H

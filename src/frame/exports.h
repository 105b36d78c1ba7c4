// Declarations of the ten entry points, for the plug-in's own code and tests.
#ifndef MDLINK_SRC_FRAME_EXPORTS_H
#define MDLINK_SRC_FRAME_EXPORTS_H

#include "../../host/api/hostapi.h"

extern "C" {
int MDCALL InitHQScan(const char* text, int a, int b, IHostConfig* config);
void MDCALL ReleaseHQScan();
int MDCALL StartScan(int a, int udp, int c, int d);
void MDCALL StopScan();
int MDCALL CallbackRegister(int type, void* fn);
int MDCALL RealCall();
int MDCALL TimeCall(int x);
int MDCALL GetNewProperty(char* name, char* file, char* version, char* exchange, char* functions,
                          char* section, char* table);
int MDCALL SpecialDeal(int x);
const char* MDCALL DemandStock(int x, const char* code, int* inout, int version);
}

#endif  // MDLINK_SRC_FRAME_EXPORTS_H

// The ten entry points the plug-in exports (standard call on 32-bit Windows), with their
// contract: who may call each, in which state, what it returns and what it does to the scan
// thread. None lets an exception out: an unexpected failure inside logs
// "[<entry>] 发生异常!" at level 8 and gives the failure result named below.
//
// States: loaded (nothing registered, nothing prepared); initialised (InitHQScan made the
// reply packers and ran prepare-all, whether or not every source was prepared); scanning
// (StartScan started the scan thread). ReleaseHQScan goes back to loaded, keeping the
// callbacks and the switches read from the configuration.
//
// Threads: any host thread may call any entry point, also at the same time as another host
// thread; the scan thread is the plug-in's own. RealCall, TimeCall and DemandStock each run
// one call at a time (a second caller of the same entry waits), and a day roll or release
// never frees what a tick, scan pass or query is using. Lifecycle calls (InitHQScan,
// ReleaseHQScan, StartScan, StopScan) are meant to come from one host thread in turn.
#ifndef MDLINK_SRC_FRAME_EXPORTS_H
#define MDLINK_SRC_FRAME_EXPORTS_H

#include "../../host/api/hostapi.h"

extern "C" {
// Any state. Reads "enable_quick" and "mdlink.dll_S_enable" from `config`, makes the two
// reply packers (kept if already made) and runs prepare-all; `config` must stay valid until
// ReleaseHQScan returns. 0 (also when some source was not prepared: the trading-day check
// retries it), -1 for a NULL config, -10 / -11 when the version 1 / 33 reply packer cannot
// be made. Starts the scan thread again only when ReleaseHQScan stopped it (see there).
// `text`, `a` and `b` are not used.
int MDCALL InitHQScan(const char* text, int a, int b, IHostConfig* config);
// Any state. Stops a running scan thread and waits for it, then runs release-all and frees
// the reply packers; queries answer NULL until the next InitHQScan. Scan-started stays as it
// was: a scan thread stopped here is started again by the next InitHQScan, so a host that
// releases and initialises again without StopScan/StartScan scans as before. Safe to call
// twice.
void MDCALL ReleaseHQScan();
// Any state; meant after InitHQScan. Starts the scan thread (a second call while it runs
// starts nothing new) and marks scan-started, which queries need. `udp` 0 turns the UDP
// path's pushes off for the rest of the process's life; other values leave the setting as
// it is. Always 0. `a`, `c` and `d` are not used.
int MDCALL StartScan(int a, int udp, int c, int d);
// Any state. Asks the scan thread to end after its current pass and waits for it; returns
// at once when it does not run. Clears scan-started: queries answer NULL until the next
// StartScan.
void MDCALL StopScan();
// Any state, any time. Type 1 registers the data callback, 2 the message callback (NULL
// unregisters); 0, or -1 for another type. Takes effect for the next publication or message.
int MDCALL CallbackRegister(int type, void* fn);
// Initialised. Runs the trading-day check, then publishes at most one row of the real-time
// files on the stream path (kind 0). 0 call again at once; 1 nothing more for now, or the
// day's preparation failed, or publishing is switched off; -1 a row was passed over (the
// host may call again). Does not touch the scan thread.
int MDCALL RealCall();
// Initialised. Runs the trading-day check, then publishes at most one reference record
// (kind 1): rate, products, spreads, switches, market status in turn. 0 call again at
// once; 1 as RealCall's; -1 a record of another type was passed over or a publisher failed
// (logged). `x` is not used.
int MDCALL TimeCall(int x);
// Any state, any time. Fills the seven buffers (the table: kPropertyRecordCount records of
// kPropertyRecordSize bytes); 0, or -1 when one is NULL.
int MDCALL GetNewProperty(char* name, char* file, char* version, char* exchange, char* functions,
                          char* section, char* table);
// Any state. Does nothing; always 0.
int MDCALL SpecialDeal(int x);
// Initialised and scanning. Runs the trading-day check and answers query *inout (392, or
// 389 for any other number) for `code` with the reply packer of `version` (1, else 33):
// the reply's bytes, owned by the plug-in until its next query, and their length in
// *inout. NULL when not scanning, *inout is NULL, the day's preparation failed, the product
// file was renamed and could not be reloaded, or there is no reply packer (or, for 389,
// SJSHKHQ.DBF is not ready). `x` is not used. Does not touch the scan thread.
const char* MDCALL DemandStock(int x, const char* code, int* inout, int version);
}

#endif  // MDLINK_SRC_FRAME_EXPORTS_H

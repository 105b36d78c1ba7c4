// CDealSgt: the one process-wide plug-in object, built from the rooms of its subsystems.
// Each room declares its own state and operations in its own folder (the three streams,
// the two kinds of reference file, the two queries) and is a plain base, so that every
// member keeps its name here: DealSgt().m_dbfHkhqScan is the quote stream's reader. The
// shared CPluginContext is the first base; every room is constructed with a reference to
// it. What one room asks of another goes through a pointer to an interface of
// common/neighbours.h, which the answering room implements and the constructor sets and
// checks. What is the frame's own is declared below: the lifecycle, the trading-day check,
// the ticks, the scan passes, query dispatch and the locks.
//
// Threads: the host calls the exports from its own threads and the scan thread runs the UDP
// scans. Each tick, scan pass and query runs its trading-day check first and then holds the
// roll lock shared for its body; a day roll (release-all and prepare-all) holds it
// exclusively, so nothing is freed while another thread uses it.
#ifndef MDLINK_SRC_FRAME_DEAL_SGT_H
#define MDLINK_SRC_FRAME_DEAL_SGT_H

#include <shared_mutex>
#include <string>

#include "../../host/api/hostapi.h"
#include "../../host/corert/krt.h"
#include "../queries/query389.h"
#include "../queries/query392.h"
#include "../reference/text_reference.h"
#include "../reference/xml_reference.h"
#include "../streams/hkhq_stream.h"
#include "../streams/scxx_stream.h"
#include "../streams/zqxx_stream.h"

// Marks the members that call a room's operation through a pointer to a member of a room
// (a base of CDealSgt). GCC's vptr check takes such a call on any base but the first for a
// call on an object of another type (clang's does not); the call is sound, so that one
// check is off for these members.
#define MDLINK_CALLS_ROOM_MEMBERS __attribute__((no_sanitize("vptr")))

class CDealSgt final : public CPluginContext,
                       public CHkhqStream,
                       public CScxxStream,
                       public CZqxxStream,
                       public CXmlReference,
                       public CTextReference,
                       public CQuery389,
                       public CQuery392 {
  public:
    CDealSgt();
    ~CDealSgt();
    CDealSgt(const CDealSgt&) = delete;
    CDealSgt& operator=(const CDealSgt&) = delete;

    // ---- Lifecycle (frame/deal_sgt.cpp) ----------------------------------------------
    // Keeps the configuration and prepares every source. 0, or -1 when config is NULL or a
    // preparation failed (the trading-day check retries it).
    int Init(IHostConfig* config);
    // Runs every preparation in order, each whatever the others gave; -1 if any failed.
    // The caller holds the roll lock exclusively.
    MDLINK_CALLS_ROOM_MEMBERS int PrepareAll();
    // Runs the one preparation of the source configured under `key` in section "LNKMD"
    // (one of PreparedSourceKey) as prepare-all runs it, and puts its result in *result:
    // 0 prepared or not configured, non-zero failed (logged with the preparation's texts).
    // False, running nothing, for a key prepare-all does not know. The caller holds the
    // roll lock exclusively, or nothing else uses the object.
    MDLINK_CALLS_ROOM_MEMBERS bool PrepareSource(const char* key, int* result);
    // Runs every room's release step: packers, messages, records, parser objects and
    // texts are freed and the ready and prepared flags cleared. The caller holds the roll
    // lock exclusively.
    void ReleaseAll();

    // ---- Trading day (frame/trading_day.cpp) -------------------------------------------
    // 0 when work may go on, -1 when a new day's preparation failed.
    int CheckIsDiffDate();

    // ---- Ticks, scans and queries (frame/ticks.cpp, frame/query_dispatch.cpp) ---------
    int RealCall();
    int TimeCall();
    // The scan thread's passes: the trading-day check, then the room's pass under the
    // shared roll lock. ScanHKHQJLZT gives the pass's result (0 when the check failed),
    // ScanScxxForUdp always 0.
    int ScanHKHQJLZT();
    int ScanScxxForUdp();
    // Reloads the file of a configured key when its resolved dated name is no longer
    // `lastName` (which then takes the new name, before the load, so that a failed load
    // waits for the next name). 0 unchanged or reloaded; -1 the name did not resolve or the
    // load failed (each logged with its text).
    // With `known`, a configured text already resolved on the same day is not resolved
    // again: its dated name is the one `known` kept.
    struct STResolvedName {
        char configured[kPathBufSize];
        char name[kPathBufSize];
        int day = 0;  // 0: nothing kept
    };
    MDLINK_CALLS_ROOM_MEMBERS int ReloadIfRenamed(const char* key, char* lastName,
                                                  int (CDealSgt::*load)(), const char* formatText,
                                                  const char* loadFailText,
                                                  STResolvedName* known = nullptr);
    const char* DemandStock(const char* code, int* inout, int version);

    // ---- The frame's own state -------------------------------------------------------
    KRT::CThreadMutex* m_pDateMutex;
    std::shared_mutex m_rollLock;
    // Each export's body runs on one host thread at a time.
    KRT::CThreadMutex m_mutexRealCall;
    KRT::CThreadMutex m_mutexTimeCall;
    KRT::CThreadMutex m_mutexQuery;
    // The product file's name as DemandStock last resolved it, under m_mutexQuery.
    STResolvedName m_stQueryReffName;
    char m_szPreparedDate[kDateTextSize] = {};
};

// The table of sources (frame/deal_sgt.cpp), one row a source in prepare-all's order: its
// configuration key in section "LNKMD", its record of GetNewProperty's table (description,
// file name pattern, and the record's place there: that table lists the sources in another
// order, a published layout) and the room's member that prepares it.
struct STSource {
    const char* key;
    const char* description;
    const char* pattern;
    int propertyRecord;
    int (CDealSgt::*prepare)();
};
enum { kPreparedSourceCount = 9 };
// The i-th row (i below kPreparedSourceCount) and its key.
const STSource& SourceRow(int i);
const char* PreparedSourceKey(int i);

// The process-wide object.
CDealSgt& DealSgt();

#endif  // MDLINK_SRC_FRAME_DEAL_SGT_H

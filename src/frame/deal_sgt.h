// CDealSgt: the one process-wide plug-in object. It owns the paths, the DBF readers, the row
// records and maps, the packers and ESB messages, the mutexes, the flags and the trading-day
// state of every subsystem. Its member functions live in the folder of their subsystem;
// this header groups the members the same way.
//
// Threads: the host calls the exports from its own threads and the scan thread runs the UDP
// scans. Each tick, scan pass and query runs its trading-day check first and then holds the
// roll lock shared for its body; a day roll (release-all and prepare-all) holds it
// exclusively, so nothing is freed while another thread uses it.
#ifndef MDLINK_SRC_FRAME_DEAL_SGT_H
#define MDLINK_SRC_FRAME_DEAL_SGT_H

#include <map>
#include <shared_mutex>
#include <string>

#include "../../host/api/hostapi.h"
#include "../../host/corert/krt.h"
#include "../../host/msgbus/msgbus.h"
#include "../../host/tplparse/tplparse.h"
#include "../dbf/process_dbf.h"
#include "../reference/reference_records.h"
#include "../streams/hkhq_udp_records.h"
#include "../streams/stream_records.h"

class TiXmlDocument;

enum { kPathBufSize = 1024 };

// Once-only report flags, cleared together by a successful day roll.
struct STReportOnce {
    char bDayRollFailed;
    char bHkhqMissing;
    char bHkhqWrongDate;
    char bScxxMissing;
    char bScxxWrongDate;
    char bZqxxMissing;
    char bZqxxWrongDate;
    char bReff04Missing;
    char bZxjcMissing;
    char bBDMissing;
    char bRateMissing;
    char bStatusMissing;
    char bSwitchMissing;
    char reserved;
};
static_assert(sizeof(STReportOnce) == 14, "the once-only flags are one 14-byte block");

class CDealSgt {
  public:
    CDealSgt();
    ~CDealSgt();
    CDealSgt(const CDealSgt&) = delete;
    CDealSgt& operator=(const CDealSgt&) = delete;

    // ---- Frame: lifecycle (frame/deal_sgt.cpp) ----------------------------------------
    // Keeps the configuration and prepares every source. 0, or -1 when config is NULL or a
    // preparation failed (the trading-day check retries it).
    int Init(IHostConfig* config);
    // Runs every preparation in order, each whatever the others gave; -1 if any failed.
    // The caller holds the roll lock exclusively.
    int PrepareAll();
    // Frees packers, messages, records, parser objects and text buffers and clears the
    // reference-ready flags. The caller holds the roll lock exclusively.
    void ReleaseAll();
    // Reads a text setting of section "LNKMD" (or another) into a zeroed 1024-byte buffer,
    // at most 1023 characters. False when it is NULL or empty (not configured).
    bool GetConfigText(const char* section, const char* key, char* out);

    // ---- Frame: trading day (frame/trading_day.cpp) ------------------------------------
    void UpdateToday();
    int TodayNumber();
    // Resolves the date patterns of a writable name in place. 0, or -1 for NULL.
    int FormatFileName(char* name);
    // 0 when work may go on, -1 when a new day's preparation failed.
    int CheckIsDiffDate();

    // ---- Frame: ticks and queries (frame/ticks.cpp, frame/query_dispatch.cpp) ----------
    int RealCall();
    int TimeCall();
    // TimeCall's reload of a file whose resolved dated name changed.
    void ReloadIfRenamed(const char* key, char* lastName, int (CDealSgt::*load)(),
                         const char* formatText, const char* loadFailText);
    const char* DemandStock(const char* code, int* inout, int version);
    // Packs the error reply into a reply packer: error_no and error_info.
    static void PackErrorReply(IPacker* packer, int errorNo, const char* text);

    // ---- Streams: set-up and source checks (streams/stream_setup.cpp, source_check.cpp) -
    // Run by prepare-all under the exclusive roll lock. A set-up clears its prepared flag,
    // reads its path, passes the source check, creates its packers and messages when absent
    // and declares their layouts; 0 when set up or not configured (the stream is then not
    // ready), -1 at the first failure.
    int SetupHKHQDbf();
    int SetupSCXXDbf();
    int SetupZQXXDbf();
    // True when the file exists, opens and row 1 carries today's date; then the file's other
    // readers are closed and its ready flag set. A missing file and a wrong date are logged
    // once per trading day, an open failure every time. The check's own reader ends closed.
    bool CheckHKHQDbf();
    bool CheckSCXXDbf();
    bool CheckZQXXDbf();

    // ---- Streams: Hong Kong quotes (streams/hkhq_stream.cpp) ---------------------------
    // Stream path, RealCall's thread: handles one row. 1 row handled (published when new or
    // changed), -1 row skipped (another trading class, unchanged) or no memory, 0 nothing to
    // do (not ready, file or header problem, wrong date, pass finished).
    int ReportHKHQUpdatedRec();
    // UDP path, scan thread: runs the trading-day check, then a whole pass under the shared
    // roll lock. 0; -1 no path, -2 open failed, -3 no rows, -4 header read failed, -5 date.
    int ScanHKHQJLZT();
    // 1 when the reader's current row differs in a watched column (rec is then refilled),
    // 0 when not or rec is NULL.
    int CheckHkhqIsChange(STPhdzjyRec* rec, CProcessDBF* reader);
    // Publish one record: 112202 and 112211 (kind 0), 620025 through the UDP push. 0, or -1
    // for a NULL record or a missing packer or message.
    int IssueHkhqToDB(STPhdzjyRec* rec);
    int IssueHkhqToUpDownPrice(STPhdzjyRec* rec);
    int IssueHkhqToUdp(STPhdzjyRec* rec);

    // ---- Streams: market status (streams/scxx_stream.cpp) ------------------------------
    // Stream path: row 2 only. 1 published, 0 otherwise, -1 no memory.
    int ReportSCXXUpdatedRec();
    // UDP path, scan thread, as ScanHKHQJLZT; every Hong Kong row is compared with the one
    // record. Always 0.
    int ScanScxxForUdp();
    int CheckScxxIsChange(STSCXXRec* rec, CProcessDBF* reader);
    // 112214 (kind 0) and 620025; the UDP record needs m_pHkMarketStatus. 0 or -1.
    int IssueScxxToDB(STSCXXRec* rec);
    int IssueScxxToUdp(STSCXXRec* rec);

    // ---- Streams: security status (streams/zqxx_stream.cpp) ----------------------------
    // As ReportHKHQUpdatedRec; publishes 112230 (kind 0).
    int ReportZQXXUpdatedRec();
    int IssueZqxxToDB(STZQXXRec* rec);

    // ---- Reference: XML files (reference/xml_reference.cpp) ----------------------------
    // Preparations, run by prepare-all under the roll lock held exclusively: resolve the
    // configured name into the file's path, load it and (except the connected securities)
    // make the packer and message and define the layout. 0 when prepared or not configured,
    // -1 on failure (a missing file is reported once until a successful day roll).
    int PrepareBD();
    int PrepareRate();
    int PrepareStatus();
    int PrepareSwitch();
    // Loaders of the file at the resolved path, through LoadXmlBounded. 0, or -1 after
    // logging the file's load, root or element text. The connected securities and switches
    // are added to their maps (entries of a known code are replaced), never cleared; the
    // rate and market-status records are created at the first load and overwritten later.
    int LoadBDFile();
    int LoadRateFile();
    int LoadStatusFile();
    int LoadSwitchFile();
    // Publishers, called by TimeCall; each sends one reference message (kind 1).
    int DealRateCode();    // 0 published, -1 failure
    int DealStatusCode();  // 0 published, -1 failure
    int DealSwitchCode();  // 1 one security published, 0 pass complete, -1 failure

    // ---- Reference: text files (reference/text_reference.cpp) -------------------------
    // The product and spread preparations: 0 when prepared or not configured, negative on
    // failure (logged). Run by prepare-all.
    int PrepareReff();
    int PrepareZxjc();
    // Walks the product parser once over every record and stores each R0401 record in
    // m_mapReff and m_mapReffSymbol, holding m_mutexReff. 0, or -1 without a parser object.
    int LoadReffFile();
    // Ends the product parser on the old file and loads the file now at m_szReff04Path;
    // the product publisher starts a new pass. Holds m_mutexReff throughout, so a TimeCall
    // on another thread never sees a parser being replaced. 0, or -1 when the new file
    // cannot be parsed (the product publisher then has no parser until the next day roll
    // or rename).
    int ReloadReffFile();
    // Packs the product parser's current record into m_pPackSGT; the caller holds
    // m_mutexReff. Takes m_mutexBD inside (lock order: m_mutexReff, then m_mutexBD) and calls
    // GetLastPriceFromHKhq, which must take neither.
    int DealReff04();
    // 1 published, -1 a record of another type passed over (or a resolve or encode failure),
    // 0 pass finished or nothing to do. Holds m_mutexReff while it moves and reads the
    // product parser, which DemandStock may reload on another host thread.
    int DealReffCode();
    int Dealzxjc();
    int DealzxjcCode();  // as DealReffCode, on the spread file (TimeCall's thread only)

    // ---- Queries (queries/query389.cpp, queries/query392.cpp) --------------------------
    // Two indexes from code to row of SJSHKHQ.DBF, each for one local day: the query-389
    // index (m_dbf389; used by the query thread and prepare-all) and the last-price index
    // (m_dbfLastPrice; used by TimeCall and prepare-all). A build reads the rows only when
    // the record count changed since its last build; the first row of a code wins.
    void UpDate389Map();
    void UpDateHkhqCodeMap();
    // The row of a code, or -1 (logged, except a missing code of the last-price index).
    int Get389IndexByStk(const char* code);
    int GetHkhqRowByStk(const char* code);
    // Packs the quote of `code` (indexed at `row`) into g_pReply389Packer. 0, or -1 on any
    // failure (the caller sends the error reply). A row that no longer holds the code makes
    // the index be built afresh and the code's new row be answered.
    int Deal389(const char* code, int row, int x);
    // Copies the last price of `code` as a NUL-terminated text into out[size] (cut to fit).
    // 0, or -1 on failure.
    int GetLastPriceFromHKhq(const char* code, char* out, int size);
    // Answers query 392 into the reply packer of `version`: the quota reply, or an error
    // reply. The reply's bytes (owned by the packer until its next reply) and their length
    // through *length; NULL, with *length unchanged, when there is no reply packer.
    const char* Deal392(int a, int b, int* length, int version);
    // Packs the quota reply into g_pReplyPacker. 0, or -1 on any failure.
    int Pack392Info();

  private:
    // The one build of both code indexes; `lastPrice` selects the last-price index's
    // texts and date rule. `fresh` empties the index first, whatever the record count.
    void BuildHkhqIndex(std::map<std::string, int>& index, int& indexDay, int& indexCount,
                        CProcessDBF& dbf, bool lastPrice, bool fresh);
    // Opens the reader when needed, re-reads the header and checks row 1's date; the
    // texts carry `tag`. 0, or -1 (logged).
    int OpenHkhqForQuery(CProcessDBF& dbf, const char* tag);
    // Puts the row of `code` in the reader: the indexed row while it still holds the code,
    // else the row a fresh build finds. 0, or -1 when the code is not found (not logged).
    int GoToRowOfCode(CProcessDBF& dbf, const char* code, int row, bool lastPrice);
    // The "XHKG" market's open flag and total quota from the market-status document,
    // loaded on first use. 0, or -1.
    int ReadHkMarketStatus392(char* openFlag, size_t openFlagSize, char* threshold,
                              size_t thresholdSize);
    // The remaining quota and quota status of SJSSCXX.DBF's Hong Kong row. 0, or -1.
    int ReadHkQuota392(char* remain, size_t remainSize, char* status, size_t statusSize);

  public:
    // ================= Members =========================================================

    // ---- Frame -----------------------------------------------------------------------
    IHostConfig* m_pConfig;  // not owned
    KRT::CThreadMutex* m_pDateMutex;
    std::shared_mutex m_rollLock;
    // Each export's body runs on one host thread at a time.
    KRT::CThreadMutex m_mutexRealCall;
    KRT::CThreadMutex m_mutexTimeCall;
    KRT::CThreadMutex m_mutexQuery;
    char m_szToday[9];
    char m_szPreparedDate[9];
    STReportOnce m_stOnce;

    // ---- DBF readers: eleven, one per user of a file ----------------------------------
    CProcessDBF m_dbfHkhqReport;
    CProcessDBF m_dbfHkhqScan;
    CProcessDBF m_dbfHkhqCheck;
    CProcessDBF m_dbf389;
    CProcessDBF m_dbfLastPrice;
    CProcessDBF m_dbfScxxReport;
    CProcessDBF m_dbfScxxScan;
    CProcessDBF m_dbfScxxCheck;
    CProcessDBF m_dbf392;
    CProcessDBF m_dbfZqxxReport;
    CProcessDBF m_dbfZqxxCheck;

    // ---- Streams: Hong Kong quotes ----------------------------------------------------
    char m_szHkhqPath[kPathBufSize];
    bool m_bHkhqReady;
    bool m_bHkhqPrepared;
    std::map<int, STPhdzjyRec*> m_mapHkhqRec;
    int m_nHkhqNextRow;
    int m_nHkhqDay;
    CHkhqUdpRecords m_mapHkhqUdpRec;  // by row, in slabs, with the watched bytes last compared
    int m_nHkhqUdpDay;
    IPacker* m_pHkhqPacker;
    IEsbMessage* m_pHkhqEsb;
    IPacker* m_pUpDownPacker;
    IEsbMessage* m_pUpDownEsb;
    IPacker* m_pHkhqUdpPacker;
    IEsbMessage* m_pHkhqUdpEsb;
    char* m_szHkhqUdpText;
    bool m_bHkhqUdpOffLogged;

    // ---- Streams: market status -------------------------------------------------------
    char m_szScxxPath[kPathBufSize];
    bool m_bScxxReady;
    bool m_bScxxPrepared;
    STSCXXRec* m_pScxxRec;
    int m_nScxxDay;
    STSCXXRec* m_pScxxUdpRec;
    int m_nScxxUdpDay;
    IPacker* m_pScxxPacker;
    IEsbMessage* m_pScxxEsb;
    IPacker* m_pScxxUdpPacker;
    IEsbMessage* m_pScxxUdpEsb;
    char* m_szScxxUdpText;
    bool m_bScxxUdpOffLogged;

    // ---- Streams: security status -----------------------------------------------------
    char m_szZqxxPath[kPathBufSize];
    bool m_bZqxxReady;
    bool m_bZqxxPrepared;
    std::map<int, STZQXXRec*> m_mapZqxxRec;
    int m_nZqxxNextRow;
    int m_nZqxxDay;
    IPacker* m_pZqxxPacker;
    IEsbMessage* m_pZqxxEsb;

    // ---- Reference: XML files ---------------------------------------------------------
    // The resolved paths; the connected-securities and switch paths are also the last
    // loaded names that TimeCall compares a newly resolved name with.
    char m_szBDPath[kPathBufSize];
    char m_szRatePath[kPathBufSize];
    char m_szStatusPath[kPathBufSize];
    char m_szSwitchPath[kPathBufSize];
    int m_nBDReady;
    int m_nRateReady;
    int m_nStatusReady;
    int m_nSwitchReady;
    std::map<std::string, STBDRec*> m_mapBD;  // by SecurityID, under m_mutexBD
    KRT::CThreadMutex m_mutexBD;
    STRateRec* m_pRateRec;
    // The "XHKG" market; read by the scan thread without a lock, so it is written only by
    // the preparations (roll lock held exclusively) and release-all.
    STStatusRec* m_pHkMarketStatus;
    std::map<std::string, STSwitchRec*> m_mapSwitch;  // by SecurityID; host calls only
    int m_nSwitchCursor;  // entries of m_mapSwitch published in the current pass
    IPacker* m_pRatePacker;
    IEsbMessage* m_pRateEsb;
    IPacker* m_pStatusPacker;
    IEsbMessage* m_pStatusEsb;
    IPacker* m_pSwitchPacker;
    IEsbMessage* m_pSwitchEsb;

    // ---- Reference: text files --------------------------------------------------------
    char m_szReff04Path[kPathBufSize];  // also the last loaded name DemandStock compares
    char m_szZxjcPath[kPathBufSize];
    // The file the product parser walks, for the publisher: DemandStock rewrites
    // m_szReff04Path on its own thread before a reload. Under m_mutexReff.
    char m_szReffWalkPath[kPathBufSize] = {};
    int m_nReff04Ready;
    int m_nZxjcReady;
    void* m_hReff04Analyze;  // tplparse handles
    void* m_hZxjcAnalyze;
    IAnalyzeObject* m_szTplParseCode;                    // walks the product file
    IAnalyzeObject* m_sz389Analyze;                      // second object on the product handle
    IAnalyzeObject* m_pZxjcAnalyze;                      // walks the spread file
    std::map<std::string, STReffRec*> m_mapReff;         // by SecurityID, under m_mutexReff
    std::map<std::string, std::string> m_mapReffSymbol;  // SecurityID to short name
    KRT::CThreadMutex m_mutexReff;
    IPacker* m_pPackSGT;
    IEsbMessage* m_pReffEsb;
    IPacker* m_pZxjcPackerA;
    IPacker* m_pZxjcPackerB;
    IEsbMessage* m_pZxjcEsb;
    int m_nReffCursor;
    int m_nReffCount;
    int m_nZxjcCursor;
    int m_nZxjcCount;

    // ---- Queries ----------------------------------------------------------------------
    std::map<std::string, int> m_map389Index;
    int m_n389MapDay;
    int m_n389MapCount;
    std::map<std::string, int> m_mapHkhqCodeRow;
    int m_nHkhqCodeMapDay;
    int m_nHkhqCodeMapCount;
    bool m_bHkhqCodeMapDateWarned;
    TiXmlDocument* m_pStatusDoc392;
    char m_sz392Date[9];
};

// The process-wide object.
CDealSgt& DealSgt();

// Releases a packer as release-all does: frees its bytes, drops the reference, sets NULL.
void ReleasePacker(IPacker*& packer);
// Drops a message's reference and sets it to NULL.
void ReleaseEsb(IEsbMessage*& message);
// Creates a packer or message when the member is NULL and takes its reference. False when
// the factory gave NULL (the caller logs).
bool EnsurePacker(IPacker*& packer, int version);
bool EnsureEsb(IEsbMessage*& message);
// Publishes a finished pack: function number, tag 8 with the pack's bytes, ClearRows,
// Encode, and the data callback with `kind`. -1 when the encoding failed.
int PublishPack(IPacker* packer, IEsbMessage* message, int functionNo, int kind);

#endif  // MDLINK_SRC_FRAME_DEAL_SGT_H

// The benchmarks of the scan pass, its floor and a peer library, of the stream path, of query
// 389 and of the memory the records and indexes take. Each is measured in rounds interleaved
// with its references (rounds.h); bench_main.cpp registers them.
#include "scan_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "floors.h"
#include "host/msgbus/msgdecode.h"
#include "rounds.h"
#include "src/frame/deal_sgt.h"
#include "src/frame/exports.h"
#include "src/frame/globals.h"
#include "src/os/os.h"
#include "src/streams/stream_records.h"

namespace mdbench {
namespace {

enum {
    kQueryCodes = 64,
    // Turns and queries a run makes; a drain of more rows than this stops there.
    kTurnsPerRun = 1000,
    kMostDrainTurns = 100000,
    // Above this the peer is too slow to run beside every pass.
    kPeerRows = 3000
};

// The checks after a first pass compare this total with the row count itself, so the count has to
// stand at zero when a session begins.
long UdpPushes() {
    return Counts().data[2].load();
}

// The lambda holds the floor by reference, so the floor must live until RunInterleaved has
// returned.
Reference LimitReference(LimitFloor& floor) {
    return {"limit", [&floor] { return floor.Run(); }};
}

// A packer and a message whose operations do nothing: what is left of a pass with them is
// the plug-in's own share.
class NullPacker final : public IPacker {
  public:
    // The reference count is a constant and DropRef frees nothing, because the object is a member
    // of NullUdpPacker and ends with it.
    int MDCALL Version() override { return 0; }
    void MDCALL TakeRef() override {}
    void MDCALL DropRef() override {}
    int MDCALL RefCount() override { return 1; }
    void MDCALL OpenPack() override {}
    int MDCALL FieldCount() override { return 0; }
    void MDCALL DefineField(const char*, char, int, int) override {}
    void MDCALL PutString(const char*) override {}
    void MDCALL PutInt(int) override {}
    void MDCALL PutDouble(double) override {}
    void MDCALL PutChar(char) override {}
    void MDCALL PutRaw(const void*, int) override {}
    void MDCALL ClosePack() override {}
    // Gives a real address although PackSize is 0, so a caller that passes the pointer on never
    // handles null.
    const void* MDCALL PackBytes() override { return m_bytes; }
    int MDCALL PackSize() override { return 0; }
    int MDCALL RowCount() override { return 0; }
    int MDCALL Reserved16() override { return 0; }
    int MDCALL Reserved17() override { return 0; }
    int MDCALL Reserved18() override { return 0; }
    void MDCALL FreeBytes(const void*) override {}
    void MDCALL ClearRows() override {}

  private:
    char m_bytes[1] = {0};
};

class NullItem final : public IEsbItem {
  public:
    int MDCALL Tag() override { return 0; }
    int MDCALL IsRaw() override { return 0; }
    int MDCALL IntValue() override { return 0; }
    int MDCALL RawLength() override { return 0; }
    const void* MDCALL RawValue() override { return nullptr; }
    int MDCALL Reserved5() override { return 0; }
    int MDCALL Reserved6() override { return 0; }
    int MDCALL Reserved7() override { return 0; }
    void MDCALL SetIntValue(int, int) override {}
    void MDCALL SetRawValue(const void*, int) override {}
};

class NullMessage final : public IEsbMessage {
  public:
    int MDCALL Version() override { return 0; }
    void MDCALL TakeRef() override {}
    void MDCALL DropRef() override {}
    // Every tag gets the same item, whose setters drop what they are given, so the caller can set
    // fields without a null check and nothing is stored.
    IEsbItem* MDCALL TagItem(int) override { return &m_item; }
    int MDCALL ItemCount() override { return 0; }
    // The length is 1 to match the one-byte buffer, so a callback that receives the message sees a
    // valid, non-empty range.
    const char* MDCALL Encode(int* length) override {
        *length = 1;
        return m_bytes;
    }
    int MDCALL FunctionNo() override { return 0; }
    int MDCALL RefCount() override { return 1; }
    void MDCALL SetFunctionNo(int, int) override {}

  private:
    NullItem m_item;
    char m_bytes[1] = {0};
};

// Puts the null packer and message in the UDP path's place for the life of the object.
class NullUdpPacker {
  public:
    // Keeps the plug-in's own two pointers before replacing them, and the destructor puts them
    // back. The object must therefore be made after the session and destroyed before it, or the
    // plug-in would be left pointing at members that no longer exist.
    NullUdpPacker() {
        CDealSgt& sgt = DealSgt();
        m_pPacker = sgt.m_pHkhqUdpPacker;
        m_pMessage = sgt.m_pHkhqUdpEsb;
        sgt.m_pHkhqUdpPacker = &m_packer;
        sgt.m_pHkhqUdpEsb = &m_message;
    }
    ~NullUdpPacker() {
        DealSgt().m_pHkhqUdpPacker = m_pPacker;
        DealSgt().m_pHkhqUdpEsb = m_pMessage;
    }
    NullUdpPacker(const NullUdpPacker&) = delete;
    NullUdpPacker& operator=(const NullUdpPacker&) = delete;

  private:
    NullPacker m_packer;
    NullMessage m_message;
    IPacker* m_pPacker;
    IEsbMessage* m_pMessage;
};

// A whole record of a data row from what a path keeps of it (the watched columns): the
// code, and the last price for the prices a path does not keep.
STPhdzjyRec* RecordOfRow(STPhdzjyRec* rec, int dataRow) {
    // Changes the record in place and returns the same pointer. szLast must already be filled from
    // a kept record, since the other three prices are copied from it at its full width.
    snprintf(rec->szCode, sizeof(rec->szCode), "%s", HkhqFiles::Code(dataRow).c_str());
    memcpy(rec->szPreClose, rec->szLast, sizeof(rec->szLast));
    memcpy(rec->szHigh, rec->szLast, sizeof(rec->szLast));
    memcpy(rec->szLow, rec->szLast, sizeof(rec->szLast));
    return rec;
}

}  // namespace

// Run makes both passes and returns the shorter time, so x_whole and x_chunked show how near each
// way alone comes to the better of the two. Close to 1 means that way is usually the faster.
void BM_Limit(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    LimitFloor floor(files);
    if (!floor.Ready()) {
        state.SkipWithError("cannot read the file");
        return;
    }
    // Beside the faster of the two ways, each way alone.
    RunInterleaved(
        state, [&] { return floor.Run(); },
        {{"whole", [&] { return floor.RunWhole(); }},
         {"chunked", [&] { return floor.RunChunked(); }}},
        files.rows);
}

// The ratio x_limit tells how many times longer shapelib takes than the limit floor over the same
// rows.
void BM_Peer(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    LimitFloor floor(files);
    RunInterleaved(
        state, [&] { return PeerPass(files); }, {LimitReference(floor)}, files.rows);
}

// A run is kTurnsPerRun turns and that number is passed as `rows`, so ns_per_row here means
// nanoseconds per turn, whatever the size of the file. With no references, no ratios are reported.
void BM_PositionedReads(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    ReadsFloor reads(files, false);
    if (!reads.Ready()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    RunInterleaved(
        state, [&] { return reads.Run(kTurnsPerRun); }, {}, kTurnsPerRun);
}

// Two separate floors over one file, each with its own handle and row cursor; they differ only in
// the path check, so x_reads above 1 is the price of that check.
void BM_TurnSystemCalls(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    ReadsFloor reads(files, false), calls(files, true);
    if (!calls.Ready()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    RunInterleaved(
        state, [&] { return calls.Run(kTurnsPerRun); },
        {{"reads", [&] { return reads.Run(kTurnsPerRun); }}}, kTurnsPerRun);
}

// The first scan publishes every row and stays outside the timing. Each later scan reads an
// unchanged file, so the total of pushes must still equal the row count at the end, however many
// rounds and repeats were run.
void BM_UdpPassUnchanged(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    LimitFloor floor(files);
    PluginSession session(files.path);
    // The order matters: the scan runs only after a good set-up, and the pushes are counted only
    // after the scan.
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0 || UdpPushes() != files.rows) {
        state.SkipWithError("the first pass did not publish every row");
        return;
    }
    bool failed = false;
    auto pass = [&] {
        double start = NowNs();
        // The failure is gathered with |= and reported after the rounds, so one bad pass among
        // many is not lost and the timed part holds no reporting.
        failed |= DealSgt().ScanHKHQJLZT() != 0;
        return NowNs() - start;
    };
    std::vector<Reference> references = {LimitReference(floor)};
    // How many times faster than the peer, round by round.
    if (files.rows <= kPeerRows)
        references.push_back({"peer", [&] { return PeerPass(files); }, true});
    RunInterleaved(state, pass, references, files.rows);
    if (failed || UdpPushes() != files.rows || Counts().errors != 0)
        state.SkipWithError("an unchanged pass published or failed");
}

namespace {

// Passes in which every data row changed: read, compare, refill and (unless `quiet`, the
// upstream-UDP mode of row 1) publish, through the stand-in packer or (`nullPacker`) one that
// does nothing. The exchange's rewrite, one positioned write of a whole image, is not timed.
void AllChangedPass(benchmark::State& state, bool quiet, bool nullPacker) {
    // One run is a pair of scans: the file is rewritten to image b and scanned on the clock, then
    // rewritten to image a and scanned off it. Going back each time means the next timed scan
    // finds every row changed again, and the limit floor, which runs between the subject's runs,
    // finds the rows it kept.
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    const std::string& a = quiet ? files.imageAQuiet : files.imageA;
    const std::string& b = quiet ? files.imageBQuiet : files.imageB;
    // Built while the path still holds imageA. The quiet image differs from it only in row 1,
    // which the floor does not compare, so one kept copy serves both modes.
    LimitFloor floor(files);
    PutImage(files.path, a);
    PluginSession session(files.path);
    // In quiet mode no row is published, so the expected total starts at 0 and stays there;
    // otherwise the first pass accounts for one push a row.
    long expected = quiet ? 0 : files.rows;
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0 || UdpPushes() != expected) {
        state.SkipWithError("the first pass went wrong");
        return;
    }
    // Put in place only after the first pass, which therefore goes through the session's own
    // packer.
    NullUdpPacker* null = nullPacker ? new NullUdpPacker : nullptr;
    bool failed = false;
    long passes = 0;
    // Every timed pass finds every row changed; the pass back, untimed, leaves the file as the
    // floor kept it.
    auto pass = [&] {
        failed |= !PutImage(files.path, b);
        double start = NowNs();
        failed |= DealSgt().ScanHKHQJLZT() != 0;
        double ns = NowNs() - start;
        failed |= !PutImage(files.path, a);
        failed |= DealSgt().ScanHKHQJLZT() != 0;
        // Both scans of the pair publish, the untimed one too. With 3,000 rows, 10 runs add 20
        // passes and so 60,000 pushes to the first 3,000. Counting here also covers the warm-up
        // run and the repeats that RunInterleaved makes.
        passes += 2;
        return ns;
    };
    RunInterleaved(state, pass, {LimitReference(floor)}, files.rows);
    // Must come before the session's destructor, so that the plug-in has its own packer and
    // message back when it is reset.
    delete null;
    if (!quiet) expected += passes * files.rows;
    if (failed || UdpPushes() != expected || Counts().errors != 0)
        state.SkipWithError("a changed pass did not publish every row exactly once");
    // The last pass's values are the records' values.
    for (int row : {2, files.rows + 1}) {
        STPhdzjyRec rec;
        if (!UdpRecordOfRow(row, &rec) || strcmp(rec.szTradeCtrl, "") != 0)
            state.SkipWithError("the records do not hold the last pass's values");
    }
    // Leaves the path as Files() promises it, since the next benchmark of this size builds its
    // floor from imageA.
    PutImage(files.path, files.imageA);
}

}  // namespace

void BM_UdpPassAllChanged(benchmark::State& state) {
    AllChangedPass(state, false, false);
}

void BM_UdpPassAllChangedNullPacker(benchmark::State& state) {
    AllChangedPass(state, false, true);
}

void BM_UdpPassAllChangedNoPublish(benchmark::State& state) {
    AllChangedPass(state, true, false);
}

void BM_UdpPublish(benchmark::State& state) {
    // Measures IssueHkhqToUdp alone, with one record sent over and over. The first scan is needed
    // because the record is taken from what the UDP path kept of file row 2, which is data row 1.
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0) {
        state.SkipWithError("the first pass went wrong");
        return;
    }
    STPhdzjyRec record;
    int result = UdpRecordOfRow(2, &record) ? 0 : -1;
    STPhdzjyRec* rec = RecordOfRow(&record, 1);
    long before = UdpPushes(), made = 0;
    auto publish = [&] {
        double start = NowNs();
        for (int i = 0; i < kTurnsPerRun && result == 0; ++i)
            result |= DealSgt().IssueHkhqToUdp(rec);
        // Adds the full number even when the loop stopped early on an error, so a failed run can't
        // pass the comparison with the pushes counted.
        made += kTurnsPerRun;
        return NowNs() - start;
    };
    RunInterleaved(state, publish, {}, kTurnsPerRun);
    if (result != 0 || UdpPushes() - before != made)
        state.SkipWithError("a message was not pushed");
}

void BM_StreamPublish(benchmark::State& state) {
    // One RealCall is enough to make the stream path keep file row 2, whose record is then sent
    // repeatedly. Each turn sends it through both issue methods, so ns_per_row is the cost of the
    // pair.
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    STPhdzjyRec record;
    if (session.InitResult() != 0 || RealCall() != 0 ||
        !DealSgt().m_mapHkhqRec.KeptRecord(2, &record)) {
        state.SkipWithError("the first turn went wrong");
        return;
    }
    STPhdzjyRec* rec = RecordOfRow(&record, 1);
    // Read after the first turn, so the messages which that turn sent are left out of the
    // comparison.
    long before = Counts().data[0], made = 0;
    int result = 0;
    auto publish = [&] {
        double start = NowNs();
        for (int i = 0; i < kTurnsPerRun; ++i) {
            result |= DealSgt().IssueHkhqToDB(rec);
            result |= DealSgt().IssueHkhqToUpDownPrice(rec);
        }
        made += 2 * kTurnsPerRun;
        return NowNs() - start;
    };
    RunInterleaved(state, publish, {}, kTurnsPerRun);
    if (result != 0 || Counts().data[0] - before != made)
        state.SkipWithError("a message was not sent");
}

void BM_StreamDrain(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    ReadsFloor reads(files, false), calls(files, true);
    PluginSession session(files.path);
    if (session.InitResult() != 0) {
        state.SkipWithError("InitHQScan failed");
        return;
    }
    // Two limits: the drain stops at kMostDrainTurns rows, and the floors at kTurnsPerRun turns.
    // With 3,000 rows, turns is 3000 and floorTurns 1000, so the drain's time is multiplied by
    // 1000 / 3000 before it is set against the floors; with 500 rows both are 500 and nothing is
    // scaled.
    const long turns = files.rows < kMostDrainTurns ? files.rows : long{kMostDrainTurns};
    const int floorTurns = static_cast<int>(turns < kTurnsPerRun ? turns : long{kTurnsPerRun});
    bool failed = false;
    auto drain = [&] {
        // Without the restart the second drain would find the rows already taken; it is done
        // before the clock starts.
        RestartStreamDay();
        long before = Counts().data[0];
        double start = NowNs();
        // Each row gives two messages, so the loop ends at 2 * turns. It also ends when RealCall
        // returns 1, so a pass that runs dry early fails the check below instead of looping
        // forever.
        long published = 0;
        while (published < 2 * turns && RealCall() != 1) published = Counts().data[0] - before;
        double ns = NowNs() - start;
        failed |= Counts().data[0] - before != 2 * turns;
        // Per turn, as the floors count.
        return ns * floorTurns / static_cast<double>(turns);
    };
    RunInterleaved(state, drain,
                   {{"reads", [&] { return reads.Run(floorTurns); }},
                    {"calls", [&] { return calls.Run(floorTurns); }}},
                   floorTurns);
    if (failed || Counts().errors != 0)
        state.SkipWithError("a drain did not publish two messages a row");
}

void BM_Query389(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    ReadsFloor reads(files, false), calls(files, true);
    PluginSession session(files.path);
    if (session.InitResult() != 0) {
        state.SkipWithError("InitHQScan failed");
        return;
    }
    std::vector<std::string> codes;
    {
        CDealSgt& sgt = DealSgt();
        // The symbol map is filled under its own mutex, held only for this block and released
        // before the queries begin.
        KRT::CAutoMutex lock(sgt.m_mutexReff);
        for (int i = 0; i < kQueryCodes; ++i) {
            // Spreads the codes evenly from the first data row to the last: with 3,000 rows, i = 0
            // gives row 1, i = 1 gives 48 and i = 63 gives 3000. With fewer than 64 rows some
            // codes repeat, which does no harm.
            std::string code = HkhqFiles::Code(1 + (files.rows - 1) * i / (kQueryCodes - 1));
            // Gives each code a name with a known beginning, which the check of the decoded reply
            // looks for.
            sgt.m_mapReffSymbol[code] = "NAME " + code;
            codes.push_back(code);
        }
    }
    // Held at 1 just for the queries and set back to 0 before the session ends.
    g_bScanStarted = 1;
    const char* reply = nullptr;
    int length = 0;
    size_t next = 0;
    auto queries = [&] {
        double start = NowNs();
        for (int i = 0; i < kTurnsPerRun; ++i) {
            // The variable goes in as 389 and comes back as the length of the reply, so it must be
            // set again before every call.
            length = 389;
            reply = DemandStock(0, codes[next].c_str(), &length, 33);
            benchmark::DoNotOptimize(reply);
            // The cursor lives outside the lambda, so the codes keep rotating from one run to the
            // next.
            if (++next == codes.size()) next = 0;
        }
        return NowNs() - start;
    };
    RunInterleaved(state, queries,
                   {{"reads", [&] { return reads.Run(kTurnsPerRun); }},
                    {"calls", [&] { return calls.Run(kTurnsPerRun); }}},
                   kTurnsPerRun);
    g_bScanStarted = 0;
    // Only the last reply is decoded, after the timing: it must hold a single row with the name
    // given above.
    msgbus::Pack pack;
    if (reply == nullptr ||
        !msgbus::DecodePack(reply, static_cast<size_t>(length), &pack, nullptr) ||
        pack.rows.size() != 1 || pack.Text(0, "stock_name").compare(0, 5, "NAME ") != 0 ||
        Counts().errors != 0)
        state.SkipWithError("query 389 did not answer the code");
}

// Heap bytes held per row after the first pass of the day of each path and after both code
// indexes were built, next to the size of the record a row has.
void BM_Memory(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    double udp = 0, stream = 0, index389 = 0, indexLastPrice = 0, residentKb = 0;
    for (auto _ : state) {
        // Read before the session exists, so that the difference taken at the end covers
        // everything the session brought in.
        long residentBefore = ResidentKb();
        PluginSession session(files.path);
        if (session.InitResult() != 0) {
            state.SkipWithError("InitHQScan failed");
            break;
        }
        CDealSgt& sgt = DealSgt();
        // Taken after the set-up, so what InitHQScan allocated is not charged to the UDP path.
        // Each later reading is the base of the next difference, so the steps must keep this
        // order.
        size_t before = HeapBytesHeld();
        sgt.ScanHKHQJLZT();
        size_t afterUdp = HeapBytesHeld();
        // Turns until nothing is left to publish, so every row's stream record exists before the
        // heap is read again.
        while (RealCall() != 1) {
        }
        size_t afterStream = HeapBytesHeld();
        // The set-up built both indexes already: built again from nothing, they are counted.
        sgt.ReleaseQuery389();
        // The counts go back to zero along with the released maps, so that the two updates below
        // build in full.
        sgt.m_n389MapCount = sgt.m_nHkhqCodeMapCount = 0;
        size_t withoutIndexes = HeapBytesHeld();
        sgt.UpDate389Map();
        size_t after389 = HeapBytesHeld();
        sgt.UpDateHkhqCodeMap();
        size_t afterLastPrice = HeapBytesHeld();
        residentKb = static_cast<double>(ResidentKb() - residentBefore);
        // Bytes per row mean something only if every row was kept, which shows as one UDP push and
        // two stream messages a row.
        if (UdpPushes() != files.rows || Counts().data[0] != 2 * files.rows ||
            sgt.m_map389Index.empty() || sgt.m_mapHkhqCodeRow.empty())
            state.SkipWithError("a first pass or an index did not take every row");
        // Assigned and not summed, so with several iterations the counters report the last one.
        udp = static_cast<double>(afterUdp - before) / files.rows;
        stream = static_cast<double>(afterStream - afterUdp) / files.rows;
        index389 = static_cast<double>(after389 - withoutIndexes) / files.rows;
        indexLastPrice = static_cast<double>(afterLastPrice - after389) / files.rows;
    }
    double record = sizeof(STPhdzjyRec);
    // Adds up the four parts kept per row; divided by the record's size, a total of 2 would mean
    // that a row costs as much as two whole records.
    double total = udp + stream + index389 + indexLastPrice;
    state.counters["rows"] = files.rows;
    state.counters["udp_bytes_per_row"] = udp;
    state.counters["stream_bytes_per_row"] = stream;
    state.counters["index389_bytes_per_row"] = index389;
    state.counters["last_price_index_bytes_per_row"] = indexLastPrice;
    state.counters["total_bytes_per_row"] = total;
    state.counters["record_bytes"] = record;
    state.counters["udp_x_record"] = udp / record;
    state.counters["stream_x_record"] = stream / record;
    state.counters["total_x_record"] = total / record;
    // What the plug-in's state added to the resident memory: its heap and the pages of its
    // readers' buffers.
    state.counters["resident_kb"] = residentKb;
}

}  // namespace mdbench

// The benchmarks of the scan pass, its physical floor and a peer library, of the stream path,
// of query 389 and of the memory the records take. Registered by bench_main.cpp in the order
// they must run: `limit` and `positioned_reads` first, since the others report ratios to them.
#include "scan_bench.h"

#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench_support.h"
#include "host/msgbus/msgdecode.h"
#include "src/frame/deal_sgt.h"
#include "src/frame/exports.h"
#include "src/frame/globals.h"
#include "src/os/os.h"
#include "src/streams/stream_records.h"

namespace mdbench {
namespace {

enum { kPage = 4096, kQueryCodes = 64 };

// A page-aligned buffer, as the floor reads into.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size)
        : bytes(static_cast<char*>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage))) {
    }
    ~AlignedBuffer() { std::free(bytes); }
    char* bytes;
};

void SetRows(benchmark::State& state, double rows) {
    state.counters["rows"] = rows;
}

long UdpPushes() {
    return Counts().data[2].load();
}

}  // namespace

// One positioned read of the whole file into a page-aligned buffer, then a comparison of the
// seven watched column ranges of every data row with a copy kept from the previous read.
void BM_Limit(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(files.path.c_str(), &error);
    size_t size = files.imageA.size();
    AlignedBuffer buffer(size);
    if (!file.IsValid() || buffer.bytes == nullptr ||
        mdos::ReadAt(file, 0, buffer.bytes, size, &error) != static_cast<long>(size)) {
        state.SkipWithError("cannot read the file");
        return;
    }
    size_t span = 0;
    for (const ColumnSpan& column : files.watched) span += column.length;
    std::vector<char> previous(static_cast<size_t>(files.rows) * span);
    const char* firstRow = buffer.bytes + files.headerLength + files.recordLength;
    for (int r = 0; r < files.rows; ++r) {
        char* out = &previous[static_cast<size_t>(r) * span];
        for (const ColumnSpan& column : files.watched) {
            memcpy(out, firstRow + static_cast<size_t>(r) * files.recordLength + column.offset,
                   column.length);
            out += column.length;
        }
    }

    long changed = 0;
    for (auto _ : state) {
        if (mdos::ReadAt(file, 0, buffer.bytes, size, &error) != static_cast<long>(size)) {
            state.SkipWithError("short read");
            break;
        }
        const char* row = firstRow;
        const char* before = previous.data();
        for (int r = 0; r < files.rows; ++r) {
            for (const ColumnSpan& column : files.watched) {
                changed += memcmp(row + column.offset, before, column.length) != 0;
                before += column.length;
            }
            row += files.recordLength;
        }
        benchmark::DoNotOptimize(changed);
    }
    mdos::CloseFile(&file);
    if (changed != 0) state.SkipWithError("the file changed under the floor");
    SetRows(state, files.rows);
}

// shapelib: open the file and read the seven watched columns of every data row as strings.
void BM_Peer(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    long seen = 0;
    for (auto _ : state) {
        DBFHandle dbf = DBFOpen(files.path.c_str(), "rb");
        if (dbf == nullptr) {
            state.SkipWithError("DBFOpen failed");
            break;
        }
        int index[7];
        for (int c = 0; c < 7; ++c) index[c] = DBFGetFieldIndex(dbf, kWatchedColumns[c]);
        int count = DBFGetRecordCount(dbf);
        for (int r = 1; r < count; ++r) {
            for (int c = 0; c < 7; ++c) {
                const char* value = DBFReadStringAttribute(dbf, r, index[c]);
                seen += value != nullptr && value[0] != '\0';
            }
        }
        DBFClose(dbf);
        benchmark::DoNotOptimize(seen);
    }
    SetRows(state, files.rows);
}

// The positioned reads of one stream turn or one query 389: the header, row 1 (the date) and
// the row asked for, into ordinary heap buffers as the reader has them.
void BM_PositionedReads(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(files.path.c_str(), &error);
    if (!file.IsValid()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<char> head(32), dateRow(files.recordLength), row(files.recordLength);
    long got = 0;
    int next = 0;
    for (auto _ : state) {
        got += mdos::ReadAt(file, 0, head.data(), head.size(), &error);
        got += mdos::ReadAt(file, files.headerLength, dateRow.data(), dateRow.size(), &error);
        uint64_t at = files.headerLength + static_cast<uint64_t>(next + 1) * files.recordLength;
        got += mdos::ReadAt(file, at, row.data(), row.size(), &error);
        if (++next == files.rows) next = 0;
    }
    benchmark::DoNotOptimize(got);
    mdos::CloseFile(&file);
    SetRows(state, 1);
}

// What a stream turn or a query 389 asks of the operating system: the reader's check that
// the path still names the open file (a stat), then the three positioned reads.
void BM_TurnSystemCalls(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(files.path.c_str(), &error);
    if (!file.IsValid()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<char> head(32), dateRow(files.recordLength), row(files.recordLength);
    long got = 0;
    int next = 0;
    for (auto _ : state) {
        got += mdos::IsSameFile(file, files.path.c_str());
        got += mdos::ReadAt(file, 0, head.data(), head.size(), &error);
        got += mdos::ReadAt(file, files.headerLength, dateRow.data(), dateRow.size(), &error);
        uint64_t at = files.headerLength + static_cast<uint64_t>(next + 1) * files.recordLength;
        got += mdos::ReadAt(file, at, row.data(), row.size(), &error);
        if (++next == files.rows) next = 0;
    }
    benchmark::DoNotOptimize(got);
    mdos::CloseFile(&file);
    SetRows(state, 1);
}

// One ScanHKHQJLZT pass over a file that did not change since the previous pass.
void BM_UdpPassUnchanged(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0 || UdpPushes() != files.rows) {
        state.SkipWithError("the first pass did not publish every row");
        return;
    }
    int result = 0;
    for (auto _ : state) result |= DealSgt().ScanHKHQJLZT();
    if (result != 0 || UdpPushes() != files.rows || Counts().errors != 0)
        state.SkipWithError("an unchanged pass published or failed");
    SetRows(state, files.rows);
}

// One pass in which every data row changed: read, compare, refill and (unless `quiet`, the
// upstream-UDP mode of row 1) publish. The exchange's rewrite is one positioned write of a
// whole image, made while the clock is stopped.
void AllChangedPass(benchmark::State& state, bool quiet) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    const std::string& a = quiet ? files.imageAQuiet : files.imageA;
    const std::string& b = quiet ? files.imageBQuiet : files.imageB;
    PutImage(files.path, a);
    PluginSession session(files.path);
    long expected = quiet ? 0 : files.rows;
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0 || UdpPushes() != expected) {
        state.SkipWithError("the first pass went wrong");
        return;
    }
    bool onA = true;
    int result = 0;
    long passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        onA = !onA;
        if (!PutImage(files.path, onA ? a : b)) state.SkipWithError("cannot rewrite the file");
        state.ResumeTiming();
        result |= DealSgt().ScanHKHQJLZT();
        ++passes;
    }
    if (!quiet) expected += passes * files.rows;
    if (result != 0 || UdpPushes() != expected || Counts().errors != 0)
        state.SkipWithError("a changed pass did not publish every row exactly once");
    // The last pass's values are the records' values.
    const char* expectLast = onA ? "" : "T";
    for (int row : {2, files.rows + 1}) {
        const STPhdzjyRec* rec = UdpRecordOfRow(row);
        if (rec == nullptr || strcmp(rec->szTradeCtrl, expectLast) != 0)
            state.SkipWithError("the records do not hold the last pass's values");
    }
    PutImage(files.path, files.imageA);
    SetRows(state, files.rows);
}

void BM_UdpPassAllChanged(benchmark::State& state) {
    AllChangedPass(state, false);
}

void BM_UdpPassAllChangedNoPublish(benchmark::State& state) {
    AllChangedPass(state, true);
}

// The publication of one UDP message, as a changed row of a pass makes it: its text record,
// its pack, the ESB message and the push through the data callback.
void BM_UdpPublish(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0 || DealSgt().ScanHKHQJLZT() != 0) {
        state.SkipWithError("the first pass went wrong");
        return;
    }
    STPhdzjyRec* rec = DealSgt().m_mapHkhqUdpRec.Find(2);
    long before = UdpPushes();
    int result = 0;
    for (auto _ : state) result |= DealSgt().IssueHkhqToUdp(rec);
    if (rec == nullptr || result != 0 ||
        UdpPushes() - before != static_cast<long>(state.iterations()))
        state.SkipWithError("a message was not pushed");
    SetRows(state, 1);
}

// The publications of one stream turn: the quote message and the price-limit message.
void BM_StreamPublish(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0 || RealCall() != 0 || DealSgt().m_mapHkhqRec.empty()) {
        state.SkipWithError("the first turn went wrong");
        return;
    }
    STPhdzjyRec* rec = DealSgt().m_mapHkhqRec.begin()->second;
    long before = Counts().data[0];
    int result = 0;
    for (auto _ : state) {
        result |= DealSgt().IssueHkhqToDB(rec);
        result |= DealSgt().IssueHkhqToUpDownPrice(rec);
    }
    if (result != 0 || Counts().data[0] - before != 2 * static_cast<long>(state.iterations()))
        state.SkipWithError("a message was not sent");
    SetRows(state, 1);
}

// RealCall turns draining the first pass of a day: a quote and a price-limit message a row.
void BM_StreamDrain(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0) {
        state.SkipWithError("InitHQScan failed");
        return;
    }
    long turns = 0, drains = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RestartStreamDay();
        state.ResumeTiming();
        while (RealCall() != 1) ++turns;
        ++drains;
    }
    if (Counts().data[0] != 2 * files.rows * drains || Counts().errors != 0)
        state.SkipWithError("a drain did not publish two messages a row");
    SetRows(state, files.rows);
}

// DemandStock 389 for known codes spread over the file, cycling.
void BM_Query389(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    PluginSession session(files.path);
    if (session.InitResult() != 0) {
        state.SkipWithError("InitHQScan failed");
        return;
    }
    std::vector<std::string> codes;
    {
        CDealSgt& sgt = DealSgt();
        KRT::CAutoMutex lock(sgt.m_mutexReff);
        for (int i = 0; i < kQueryCodes; ++i) {
            std::string code = HkhqFiles::Code(1 + (files.rows - 1) * i / (kQueryCodes - 1));
            sgt.m_mapReffSymbol[code] = "NAME " + code;
            codes.push_back(code);
        }
    }
    g_bScanStarted = 1;
    const char* reply = nullptr;
    int length = 0;
    size_t next = 0;
    for (auto _ : state) {
        length = 389;
        reply = DemandStock(0, codes[next].c_str(), &length, 33);
        benchmark::DoNotOptimize(reply);
        if (++next == codes.size()) next = 0;
    }
    g_bScanStarted = 0;
    msgbus::Pack pack;
    if (reply == nullptr ||
        !msgbus::DecodePack(reply, static_cast<size_t>(length), &pack, nullptr) ||
        pack.rows.size() != 1 || pack.Text(0, "stock_name").compare(0, 5, "NAME ") != 0 ||
        Counts().errors != 0)
        state.SkipWithError("query 389 did not answer the code");
    SetRows(state, 1);
}

// Heap bytes held per row by each path after its first pass of the day, next to the size of
// the record a row has.
void BM_Memory(benchmark::State& state) {
    const HkhqFiles& files = Files(static_cast<int>(state.range(0)));
    double udp = 0, stream = 0;
    for (auto _ : state) {
        PluginSession session(files.path);
        if (session.InitResult() != 0) {
            state.SkipWithError("InitHQScan failed");
            break;
        }
        size_t before = HeapBytesHeld();
        DealSgt().ScanHKHQJLZT();
        size_t afterUdp = HeapBytesHeld();
        while (RealCall() != 1) {
        }
        size_t afterStream = HeapBytesHeld();
        if (UdpPushes() != files.rows || Counts().data[0] != 2 * files.rows)
            state.SkipWithError("a first pass did not publish every row");
        udp = static_cast<double>(afterUdp - before) / files.rows;
        stream = static_cast<double>(afterStream - afterUdp) / files.rows;
    }
    double record = sizeof(STPhdzjyRec);
    state.counters["udp_bytes_per_row"] = udp;
    state.counters["stream_bytes_per_row"] = stream;
    state.counters["record_bytes"] = record;
    state.counters["udp_x_record"] = udp / record;
    state.counters["stream_x_record"] = stream / record;
    SetRows(state, files.rows);
}

}  // namespace mdbench

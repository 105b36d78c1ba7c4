// What the benchmarks share: SJSHKHQ.DBF files of a given size written by the test writer
// into a temporary folder, in-place rewrites of them, a plug-in session driven like a host
// with callbacks that only count, and the heap bytes the process holds.
#ifndef MDLINK_BENCH_BENCH_SUPPORT_H
#define MDLINK_BENCH_BENCH_SUPPORT_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "src/streams/stream_records.h"
#include "tests/support/test_host.h"

namespace mdbench {

// The trading day of every file; the plug-in's clock is held on it.
enum { kYear = 2024, kMonth = 1, kDay = 5 };

// The columns the UDP path watches for changes, in the order it compares them.
extern const char* const kWatchedColumns[7];

// A column's place in a row (after the deletion flag) and its width.
struct ColumnSpan {
    size_t offset;
    size_t length;
};

// SJSHKHQ.DBF with `rows` data rows after the date row, in a temporary folder. The path holds
// `imageA` once Files() returns; the images are whole files of the same size.
struct HkhqFiles {
    int rows = 0;
    std::string path;
    std::string imageA;       // the day's first quotes
    std::string imageB;       // every data row with each watched column changed
    std::string imageAQuiet;  // imageA with the upstream-UDP mode on in row 1
    std::string imageBQuiet;  // imageB likewise
    size_t headerLength = 0;
    size_t recordLength = 0;
    std::vector<ColumnSpan> watched;  // kWatchedColumns, in order
    // The code of data row `dataRow` (1-based: row dataRow + 1 of the file).
    static std::string Code(int dataRow);
};

// The files of `rows` rows, the path holding imageA. The images are read from the folder
// MDLINK_BENCH_FILES_DIR names (written there by the first process that needs them), or from
// a temporary folder of the process's when it is unset; only the size last asked for keeps
// its images in memory (a reference stays valid; its images are emptied once another size is
// asked for).
const HkhqFiles& Files(int rows);

// Puts a whole image over the file with one positioned write, as an in-place rewrite by the
// exchange (same inode, same size). False on a short write.
bool PutImage(const std::string& path, const std::string& image);

// Calls of the no-op callbacks since the last Reset.
struct CallbackCounts {
    std::atomic<long> data[3];  // by kind: 0 stream, 1 reference, 2 UDP
    std::atomic<long> messages;
    std::atomic<long> errors;  // messages of level 8 and above
    void Reset();
};
CallbackCounts& Counts();

// A fresh plug-in on the benchmark's date, SJSHKHQ.DBF configured (and nothing else),
// callbacks that only count, InitHQScan run. The destructor resets the plug-in.
class PluginSession {
  public:
    explicit PluginSession(const std::string& hkhqPath);
    ~PluginSession();
    int InitResult() const { return m_initResult; }
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

  private:
    mdtools::IniConfig m_config;
    int m_initResult = -1;
};

// Deletes the stream path's records and restarts its pass, as a new day does, so that the
// next RealCall turns drain a first pass.
void RestartStreamDay();

// What the UDP path keeps of a file row, as a record holds it (watched columns only); false
// when it keeps nothing.
bool UdpRecordOfRow(int row, STPhdzjyRec* rec);

// Bytes the heap holds now (small blocks in use plus mapped blocks).
size_t HeapBytesHeld();
// The process's resident memory now, in kB (VmRSS), or 0 when it cannot be read.
long ResidentKb();

}  // namespace mdbench

#endif  // MDLINK_BENCH_BENCH_SUPPORT_H

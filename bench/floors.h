// The floors the plug-in is measured against: the fastest honest ways to do what it must do,
// with nothing of its own.
#ifndef MDLINK_BENCH_FLOORS_H
#define MDLINK_BENCH_FLOORS_H

#include <cstddef>
#include <vector>

#include "bench_support.h"
#include "src/os/os.h"

namespace mdbench {

// A page-aligned buffer, as the floors and the reader's window read into.
class AlignedBuffer {
  public:
    explicit AlignedBuffer(size_t size);
    ~AlignedBuffer();
    char* bytes() const { return m_pBytes; }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  private:
    char* m_pBytes;
};

// Learning that no watched byte of any data row changed: read the file (whole, or in 64 KiB
// chunks of whole rows, each at the offset within a page its file offset has), and compare
// each row's watched byte ranges, merged where they touch, with a copy kept from the first
// read in one inline comparison per row.
class LimitFloor {
  public:
    explicit LimitFloor(const HkhqFiles& files);
    ~LimitFloor();
    bool Ready() const { return m_bReady; }
    // Nanoseconds of one pass reading the whole file at once; negative when a read fell
    // short or a row differed.
    double RunWhole();
    // The same reading 64 KiB at a time.
    double RunChunked();
    // The faster of the two, each run once.
    double Run();

    LimitFloor(const LimitFloor&) = delete;
    LimitFloor& operator=(const LimitFloor&) = delete;

  private:
    // Rows that differ from the kept copy among `count` rows from data row `first` (0-based).
    long CompareRows(const char* rows, size_t first, size_t count) const;

    const HkhqFiles& m_files;
    mdos::FileHandle m_file;
    AlignedBuffer m_whole;
    AlignedBuffer m_chunk;
    std::vector<ColumnSpan> m_spans;  // merged
    size_t m_nKept = 0;               // bytes kept a row
    std::vector<char> m_kept;
    bool m_bReady = false;
};

// The positioned reads a stream turn or a query must make: the header through row 1 (the
// date) in one read, then the row asked for, cycling over the data rows; with `identity`
// also the check at every header read that the path still names the open file (a stat of
// the path, mdos::IsSameFile).
class ReadsFloor {
  public:
    ReadsFloor(const HkhqFiles& files, bool identity);
    ~ReadsFloor();
    bool Ready() const { return m_file.IsValid(); }
    // Nanoseconds of `turns` turns.
    double Run(int turns);

    ReadsFloor(const ReadsFloor&) = delete;
    ReadsFloor& operator=(const ReadsFloor&) = delete;

  private:
    const HkhqFiles& m_files;
    bool m_bIdentity;
    mdos::FileHandle m_file;
    std::vector<char> m_head, m_row;
    int m_nNext = 0;
};

// shapelib: open the file, read the seven watched columns of every data row as strings,
// close. Nanoseconds of one such pass.
double PeerPass(const HkhqFiles& files);

}  // namespace mdbench

#endif  // MDLINK_BENCH_FLOORS_H

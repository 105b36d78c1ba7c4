/*
 * Times the least work that reading the quote file can take, as references for the benchmarks.
 * LimitFloor packs the watched bytes of each data row into a copy when it is built; its runs read
 * the file again and compare it with that copy, so the path must hold the same data rows at every
 * run. ReadsFloor only repeats positioned reads, and PeerPass goes through shapelib. Both classes
 * keep a reference to their HkhqFiles, which must outlive them.
 */
#include "floors.h"

#include <shapefil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rounds.h"

namespace mdbench {

namespace {

enum { kPage = 4096, kChunkBytes = 64 * 1024 };

// Equal bytes, in words and without an early exit: the comparison a compiler keeps inline.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    // Differences are gathered with OR, so the work depends on the length alone; memcpy loads the
    // words because a column may start at any address. With length 11, one word and then 3 single
    // bytes are compared.
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    for (; i < length; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// Works on its own sorted copy and joins a span to the one before only where that one ends exactly
// at its offset: {10, 8} and {18, 4} become {10, 12}, while a gap of one byte keeps them apart.
std::vector<ColumnSpan> Merged(std::vector<ColumnSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const ColumnSpan& a, const ColumnSpan& b) { return a.offset < b.offset; });
    std::vector<ColumnSpan> merged;
    for (const ColumnSpan& span : spans) {
        if (!merged.empty() && merged.back().offset + merged.back().length == span.offset) {
            merged.back().length += span.length;
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

}  // namespace

// aligned_alloc wants a multiple of the alignment, so the size is rounded up to whole pages plus
// one more: 4097 gives 12288. A failed allocation leaves null, which LimitFloor tests before it
// reads.
AlignedBuffer::AlignedBuffer(size_t size)
    : m_pBytes(
          static_cast<char*>(std::aligned_alloc(kPage, (size + 2 * kPage - 1) / kPage * kPage))) {}

AlignedBuffer::~AlignedBuffer() {
    std::free(m_pBytes);
}

LimitFloor::LimitFloor(const HkhqFiles& files)
    : m_files(files), m_whole(files.imageA.size()), m_chunk(kChunkBytes + kPage) {
    int error = 0;
    m_file = mdos::OpenShared(files.path.c_str(), &error);
    m_spans = Merged(files.watched);
    for (const ColumnSpan& span : m_spans) m_nKept += span.length;
    size_t size = files.imageA.size();
    // The buffers are tested before ReadAt writes into m_whole; after any of these failures
    // m_bReady stays false.
    if (!m_file.IsValid() || m_whole.bytes() == nullptr || m_chunk.bytes() == nullptr ||
        mdos::ReadAt(m_file, 0, m_whole.bytes(), size, &error) != static_cast<long>(size))
        return;
    m_kept.resize(static_cast<size_t>(files.rows) * m_nKept);
    const char* row = m_whole.bytes() + files.headerLength + files.recordLength;
    char* out = m_kept.data();
    for (int r = 0; r < files.rows; ++r, row += files.recordLength) {
        for (const ColumnSpan& span : m_spans) {
            memcpy(out, row + span.offset, span.length);
            out += span.length;
        }
    }
    m_bReady = true;
}

LimitFloor::~LimitFloor() {
    mdos::CloseFile(&m_file);
}

// `rows` already points at data row `first`, so `first` only places the kept pointer. The two
// advance by different steps, a whole record and m_nKept packed bytes, and the spans must be
// visited in the order the constructor copied them.
long LimitFloor::CompareRows(const char* rows, size_t first, size_t count) const {
    long differing = 0;
    const char* kept = m_kept.data() + first * m_nKept;
    const size_t spanCount = m_spans.size();
    const ColumnSpan* spans = m_spans.data();
    for (size_t r = 0; r < count; ++r, rows += m_files.recordLength, kept += m_nKept) {
        bool same = true;
        const char* k = kept;
        for (size_t s = 0; s < spanCount; ++s) {
            same &= SameBytes(rows + spans[s].offset, k, spans[s].length);
            k += spans[s].length;
        }
        differing += !same;
    }
    return differing;
}

double LimitFloor::RunWhole() {
    double start = NowNs();
    int error = 0;
    size_t size = m_files.imageA.size();
    if (mdos::ReadAt(m_file, 0, m_whole.bytes(), size, &error) != static_cast<long>(size))
        return -1;
    long differing = CompareRows(m_whole.bytes() + m_files.headerLength + m_files.recordLength, 0,
                                 static_cast<size_t>(m_files.rows));
    double ns = NowNs() - start;
    return differing == 0 ? ns : -1;
}

double LimitFloor::RunChunked() {
    double start = NowNs();
    const size_t length = m_files.recordLength;
    const size_t perChunk = kChunkBytes / length;
    const size_t rows = static_cast<size_t>(m_files.rows);
    long differing = 0;
    int error = 0;
    for (size_t first = 0; first < rows; first += perChunk) {
        size_t count = std::min(perChunk, rows - first);
        // The + 1 passes over the date row. An offset of 4500 gives a lead of 404, and the page
        // added to the buffer leaves room for that shift.
        uint64_t offset = m_files.headerLength + (first + 1) * length;
        size_t lead = static_cast<size_t>(offset % kPage);
        size_t bytes = count * length;
        if (mdos::ReadAt(m_file, offset, m_chunk.bytes() + lead, bytes, &error) !=
            static_cast<long>(bytes))
            return -1;
        differing += CompareRows(m_chunk.bytes() + lead, first, count);
    }
    double ns = NowNs() - start;
    return differing == 0 ? ns : -1;
}

double LimitFloor::Run() {
    double whole = RunWhole();
    double chunked = RunChunked();
    if (whole < 0 || chunked < 0) return -1;
    return std::min(whole, chunked);
}

ReadsFloor::ReadsFloor(const HkhqFiles& files, bool identity)
    : m_files(files),
      m_bIdentity(identity),
      m_head(files.headerLength + files.recordLength),
      m_row(files.recordLength) {
    int error = 0;
    m_file = mdos::OpenShared(files.path.c_str(), &error);
}

ReadsFloor::~ReadsFloor() {
    mdos::CloseFile(&m_file);
}

double ReadsFloor::Run(int turns) {
    double start = NowNs();
    long got = 0;
    int error = 0;
    for (int t = 0; t < turns; ++t) {
        if (m_bIdentity) got += mdos::IsSameFile(m_file, m_files.path.c_str());
        got += mdos::ReadAt(m_file, 0, m_head.data(), m_head.size(), &error);
        // m_nNext counts data rows from 0 and carries on from one Run to the next, so successive
        // runs read on through the file.
        uint64_t at = m_files.headerLength + static_cast<uint64_t>(m_nNext + 1) * m_row.size();
        got += mdos::ReadAt(m_file, at, m_row.data(), m_row.size(), &error);
        if (++m_nNext == m_files.rows) m_nNext = 0;
    }
    benchmark::DoNotOptimize(got);
    return NowNs() - start;
}

double PeerPass(const HkhqFiles& files) {
    double start = NowNs();
    DBFHandle dbf = DBFOpen(files.path.c_str(), "rb");
    if (dbf == nullptr) return -1;
    int index[7];
    for (int c = 0; c < 7; ++c) index[c] = DBFGetFieldIndex(dbf, kWatchedColumns[c]);
    int count = DBFGetRecordCount(dbf);
    long seen = 0;
    // shapelib counts records from 0, so record 0 is the date row and the data begins at 1.
    for (int r = 1; r < count; ++r) {
        for (int c = 0; c < 7; ++c) {
            const char* value = DBFReadStringAttribute(dbf, r, index[c]);
            seen += value != nullptr && value[0] != '\0';
        }
    }
    DBFClose(dbf);
    benchmark::DoNotOptimize(seen);
    return NowNs() - start;
}

}  // namespace mdbench

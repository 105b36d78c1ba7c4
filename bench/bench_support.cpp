/*
 * Makes the data the benchmarks run on and the session they run in. Two images of the quote file
 * are generated per size, version 0 and version 1, kept as files that the processes of a run can
 * share and loaded by Files, which also gives each size a file to follow; PutImage then switches
 * that file between images. PluginSession resets the plug-in, fixes its clock to the day written
 * in the images and points its callbacks at shared counters. Only one size's images are in memory
 * at a time, so asking Files for another size empties those of the size before.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "src/frame/deal_sgt.h"
#include "src/frame/exports.h"
#include "src/frame/globals.h"
#include "src/frame/test_hooks.h"
#include "src/os/os.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"

namespace mdbench {

const char* const kWatchedColumns[7] = {"HQCJJE", "HQCJSL", "HQAPCJ", "HQJYKZ",
                                        "HQZTJG", "HQDTJG", "HQCPNO"};

namespace {

std::string Fixed(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

std::string Integer(long value) {
    return std::to_string(value);
}

// Row 1: the date row, with the upstream-UDP mode in HQZJCJ.
mdtools::DbfRow DateRow(bool upstreamUdp) {
    char date[16];
    snprintf(date, sizeof(date), "%04d%02d%02d", kYear, kMonth, kDay);
    mdtools::DbfRow row(mdtools::HkhqFields().size());
    row[0] = "00000";
    // The same constants as in SessionDay, so that the file's date is the day the plug-in sees.
    // The two must change together.
    row[8] = date;
    row[13] = upstreamUdp ? "1" : "0";
    return row;
}

// A quote row in field order. `version` 1 moves every watched column.
mdtools::DbfRow QuoteRow(int dataRow, int version) {
    // The prices follow from the row number alone, so each run makes the same file. Row 1 has a
    // previous close of 1 + 37 / 10 = 4.700 and a last price of 4.700 * 0.991, written as 4.658.
    // Version 1 adds 0.01 and writes 4.668.
    double preClose = 1.0 + (dataRow * 37 % 5000) / 10.0;
    double last = preClose * (1.0 + ((dataRow % 21) - 10) / 1000.0) + version * 0.01;
    // Row 1 has a volume of 1013 in version 0 and 1113 in version 1. The turnover below is
    // computed from volume and price, so it moves with them.
    long volume = 1000 + dataRow * 13L % 100000 + version * 100;
    std::string code = HkhqFiles::Code(dataRow);
    return {
        code,
        "HK STOCK " + code,
        Fixed(preClose),
        Fixed(last),
        Fixed((last > preClose ? last : preClose) + 0.1),
        Fixed((last < preClose ? last : preClose) - 0.1),
        Integer(volume),
        Fixed(volume * last),
        "S",
        version == 0 ? "" : "T",
        Fixed(preClose * 1.1 + version * 0.01),
        Fixed(preClose * 0.9 - version * 0.01),
        Integer(2 + version),
        Fixed(last),
        Fixed(last - 0.01),
        Fixed(last + 0.01),
        Integer(volume / 10),
        Integer(volume / 9),
    };
}

bool ReadWhole(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    // A file that could not be opened has its fail bit set and no end-of-file bit, which makes
    // this false.
    return in.good() || in.eof();
}

// Writes the file of one version with the test writer and reads its bytes back.
bool WriteVersion(const std::string& path, int rows, int version, std::string* image) {
    std::vector<mdtools::DbfRow> all;
    all.reserve(static_cast<size_t>(rows) + 1);
    all.push_back(DateRow(false));
    for (int i = 1; i <= rows; ++i) all.push_back(QuoteRow(i, version));
    return mdtools::WriteDbf(path, mdtools::HkhqFields(), all) && ReadWhole(path, image);
}

// The image with row 1's HQZJCJ saying "1".
std::string WithUpstreamUdp(const std::string& image, const HkhqFiles& files) {
    // Each DBF record opens with a one-byte deletion flag, so the first field starts at 1. Row 1
    // is the first record, right behind the header, hence no record length in the sum;
    // headerLength must already be set.
    size_t offset = 1;
    for (const mdtools::DbfField& field : mdtools::HkhqFields()) {
        if (field.name == "HQZJCJ") {
            std::string quiet = image;
            // The value keeps the field's full width, blanks with the digit at the right end, so
            // that no other byte of the image shifts.
            std::string value(static_cast<size_t>(field.length), ' ');
            value.back() = '1';
            memcpy(&quiet[files.headerLength + offset], value.data(), value.size());
            return quiet;
        }
        offset += static_cast<size_t>(field.length);
    }
    return image;
}

// The images of every size live as files in one folder, so that each process of a run (the
// suite's and every fresh one) reads the same bytes instead of writing them anew: the folder
// MDLINK_BENCH_FILES_DIR names when set, a temporary one of the process's otherwise. Each
// process follows its own copy of the file, in a folder of its own per size. Only the images
// of the size last asked for are held in memory.
struct FileCache {
    mdtest::TempDir dir;
    std::string imagesDir;
    std::map<int, std::unique_ptr<HkhqFiles>> files;
    // The size whose images are in memory, or 0 for none.
    int held = 0;
    FileCache() {
        const char* shared = std::getenv("MDLINK_BENCH_FILES_DIR");
        imagesDir = shared != nullptr && shared[0] != '\0' ? shared : dir.Path();
    }
};

FileCache& Cache() {
    static FileCache cache;
    return cache;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check so that an error in the last flush is seen as well.
    out.close();
    return out.good();
}

// The image of one version from the images folder, written there first when missing (under
// another name, renamed once whole).
bool LoadVersion(const std::string& imagesDir, int rows, int version, std::string* image) {
    std::string path =
        imagesDir + "/SJSHKHQ_" + std::to_string(rows) + "_" + std::to_string(version) + ".DBF";
    // 32 bytes is the fixed first part of a DBF header; a file no longer than that holds no table
    // and is written again.
    if (ReadWhole(path, image) && image->size() > 32) return true;
    std::string part = path + ".part";
    // A reader finds either no file under the final name or a whole one, because a rename within a
    // folder is atomic. The image was read back from the part file, so it is already filled.
    bool ok = WriteVersion(part, rows, version, image) && rename(part.c_str(), path.c_str()) == 0;
    if (!ok) remove(part.c_str());
    return ok;
}

bool LoadImages(const FileCache& cache, HkhqFiles* files) {
    // Both versions must have the same length, as one is written over the other in place and a
    // shorter one would leave the tail of the longer behind.
    if (!LoadVersion(cache.imagesDir, files->rows, 1, &files->imageB) ||
        !LoadVersion(cache.imagesDir, files->rows, 0, &files->imageA) ||
        files->imageA.size() != files->imageB.size() || files->imageA.size() < 32)
        return false;
    const unsigned char* head = reinterpret_cast<const unsigned char*>(files->imageA.data());
    // The DBF header stores both lengths as two bytes, low byte first: 0x61 and 0x02 make 0x0261,
    // or 609. They are needed before the two calls of WithUpstreamUdp below.
    files->headerLength = head[8] | (head[9] << 8);
    files->recordLength = head[10] | (head[11] << 8);
    files->imageAQuiet = WithUpstreamUdp(files->imageA, *files);
    files->imageBQuiet = WithUpstreamUdp(files->imageB, *files);
    return true;
}

void ReleaseImages(HkhqFiles* files) {
    for (std::string* image :
         {&files->imageA, &files->imageB, &files->imageAQuiet, &files->imageBQuiet})
        std::string().swap(*image);
}

int MDCALL CountData(const char*, int, int, int, int kind) {
    // Only totals are wanted, so relaxed order is enough. A kind outside 0 to 2 has no slot in the
    // array and is left uncounted.
    if (kind >= 0 && kind < 3) Counts().data[kind].fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int MDCALL CountMessage(const char*, int level, int) {
    Counts().messages.fetch_add(1, std::memory_order_relaxed);
    // An error is counted among the messages as well, so the two numbers overlap.
    if (level >= 8) Counts().errors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace

std::string HkhqFiles::Code(int dataRow) {
    char code[16];
    if (dataRow <= 99999) {
        snprintf(code, sizeof(code), "%05d", dataRow);
    } else {
        // Five digits run out at 99999, so row 100000 becomes X0001. The number wraps after 10000
        // rows: row 110000 is X0001 again, and codes are not unique in the largest file.
        snprintf(code, sizeof(code), "X%04d", (dataRow - 99999) % 10000);
    }
    return code;
}

// Returns the files of a size with version 0 in the followed file, whatever an earlier benchmark
// left there. The object stays in place for the life of the process, but its images are emptied
// once another size is asked for, so a caller must not use them across such a call.
const HkhqFiles& Files(int rows) {
    FileCache& cache = Cache();
    if (cache.held != rows) {
        auto held = cache.files.find(cache.held);
        if (held != cache.files.end()) ReleaseImages(held->second.get());
        cache.held = 0;
    }
    // A size is set up once. Going from 1000 to 3000 and back to 1000 finds the old entry and only
    // loads its images again.
    std::unique_ptr<HkhqFiles>& files = cache.files[rows];
    bool first = !files;
    if (first) {
        files = std::make_unique<HkhqFiles>();
        files->rows = rows;
        std::string folder = cache.dir.File(std::to_string(rows));
        files->path = folder + "/SJSHKHQ.DBF";
        // An empty path marks the failure, and the check below turns it into an abort.
        if (mkdir(folder.c_str(), 0755) != 0) files->path.clear();
    }
    if (cache.held != rows) {
        if (files->path.empty() || !LoadImages(cache, files.get()) ||
            (first && !WriteWhole(files->path, files->imageA))) {
            fprintf(stderr, "cannot write the benchmark files of %d rows in %s\n", rows,
                    cache.imagesDir.c_str());
            abort();
        }
        cache.held = rows;
    }
    if (first) {
        for (const char* name : kWatchedColumns) {
            // Offsets count from the start of the record, deletion flag included, and depend on
            // the layout alone, so they are worked out only on the first call for a size.
            size_t offset = 1;
            for (const mdtools::DbfField& field : mdtools::HkhqFields()) {
                if (field.name == name) {
                    files->watched.push_back({offset, static_cast<size_t>(field.length)});
                    break;
                }
                offset += static_cast<size_t>(field.length);
            }
        }
    } else {
        PutImage(files->path, files->imageA);
    }
    return *files;
}

bool PutImage(const std::string& path, const std::string& image) {
    // Opened without truncating or creating, so the file keeps its identity and length and a
    // reader that has it open sees the new bytes. A write that comes up short is reported as a
    // failure.
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    ssize_t put = pwrite(fd, image.data(), image.size(), 0);
    close(fd);
    return put == static_cast<ssize_t>(image.size());
}

void CallbackCounts::Reset() {
    for (auto& count : data) count = 0;
    messages = 0;
    errors = 0;
}

namespace {

// The day of every session, ten in the morning.
mdos::LocalTime SessionDay() {
    mdos::LocalTime t;
    t.year = kYear;
    t.month = kMonth;
    t.day = kDay;
    t.hour = 10;
    return t;
}

}  // namespace

CallbackCounts& Counts() {
    static CallbackCounts counts;
    return counts;
}

// The order matters: the plug-in is reset first, then the clock, callbacks and settings are put in
// place, and InitHQScan runs last, when all of them can be used. The counters are cleared just
// before it, so what it reports is counted in this session.
PluginSession::PluginSession(const std::string& hkhqPath) {
    ResetPluginForTest();
    // The session's day from the OS table's clock; every other call is the system's, as in
    // a host.
    mdos::OsCalls calls = mdos::SystemOsCalls();
    calls.getLocalTime = &SessionDay;
    mdos::InstallOsCalls(calls);
    CallbackRegister(kCallbackData, reinterpret_cast<void*>(&CountData));
    CallbackRegister(kCallbackMessage, reinterpret_cast<void*>(&CountMessage));
    m_config.Set("LNKMD", "SJSHKHQ", hkhqPath);
    m_config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
    Counts().Reset();
    m_initResult = InitHQScan("", 0, 0, &m_config);
}

// The state goes first, while the session's clock is still installed, and the system's calls come
// back after it.
PluginSession::~PluginSession() {
    ResetPluginForTest();
    mdos::InstallOsCalls(mdos::SystemOsCalls());
}

void RestartStreamDay() {
    CDealSgt& sgt = DealSgt();
    sgt.m_mapHkhqRec.Clear();
    // Row 1 is the date row, so the quotes start at 2. With the records cleared and the position
    // set back, the stream path starts on the file from its first quote again.
    sgt.m_nHkhqNextRow = 2;
    g_nRealStage = 0;
}

bool UdpRecordOfRow(int row, STPhdzjyRec* rec) {
    return DealSgt().m_mapHkhqUdpRec.KeptRecord(row, rec);
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Takes the number after the label: "VmRSS:    5120 kB" gives 5120, as atol skips the blanks
    // and stops at the unit. Without such a line the result is 0.
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

size_t HeapBytesHeld() {
    struct mallinfo2 info = mallinfo2();
    // glibc serves large blocks by mmap and counts them apart from the heap, so both are added.
    // mallinfo2 has size_t fields, where the older mallinfo's int ones wrap on big heaps.
    return info.uordblks + info.hblkhd;
}

}  // namespace mdbench

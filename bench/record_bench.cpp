// The recorder's pass (mdsim record) over a whole trading day: the three real-time files and
// six reference files of reference sizes, one pass as the recorder makes every 50 ms.
#include "record_bench.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "bench_support.h"
#include "rounds.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"
#include "tools/common/mdrec.h"
#include "tools/common/platform.h"

namespace mdbench {

namespace {

// The day around Files(rows): SJSHKHQ.DBF there, the other files beside it.
struct RecordedDay {
    std::string dir;
    std::string config;
    bool ok = false;
};

void WriteText(const std::string& path, size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += "R0401|00700|HK0000000001|TEXT|TEXT LIMITED|EQTY|HKD|100|Y\r\n";
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    // Long quiet, as reference files are on a trading day: the recorder only looks at them.
    std::error_code ignored;
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), ignored);
}

const RecordedDay& Day(int rows) {
    static std::map<int, std::unique_ptr<RecordedDay>> days;
    std::unique_ptr<RecordedDay>& day = days[rows];
    if (day) return *day;
    day.reset(new RecordedDay);
    const HkhqFiles& files = Files(rows);
    day->dir = files.path.substr(0, files.path.find_last_of('/'));
    const std::string& d = day->dir;
    std::vector<mdtools::DbfRow> scxx = {
        {"20240105", "0"}, {"S", "XHKG", "1", "", "42000000000.00", "41000000000.00", "1"}};
    std::vector<mdtools::DbfRow> zqxx = {{"", "20240105"}};
    for (int i = 1; i <= rows; ++i) zqxx.push_back({HkhqFiles::Code(i), "S", "1111"});
    day->ok = mdtools::WriteDbf(d + "/SJSSCXX.DBF", mdtools::ScxxFields(), scxx) &&
              mdtools::WriteDbf(d + "/SJSZQXX.DBF", mdtools::ZqxxFields(), zqxx);
    // The sizes mdsim init writes for 3,000 securities, in proportion.
    const double scale = rows / 3000.0;
    WriteText(d + "/hkexreff04_20240105.txt", static_cast<size_t>(321000 * scale));
    WriteText(d + "/hkexzxjc_20240105.txt", 422);
    WriteText(d + "/imcexchangerate_20240105.xml", 708);
    WriteText(d + "/imcparams_20240105.xml", 322);
    WriteText(d + "/imcsecurityparams_20240105.xml", static_cast<size_t>(369000 * scale));
    WriteText(d + "/securityswitch_20240105.xml", static_cast<size_t>(1206000 * scale));
    day->config =
        "[LNKMD]\nSJSHKHQ=" + files.path + "\nSJSSCXX=" + d + "/SJSSCXX.DBF\nSJSZQXX=" + d +
        "/SJSZQXX.DBF\nreff04=" + d + "/hkexreff04_YYYYMMDD.txt\nzxjc=" + d +
        "/hkexzxjc_YYYYMMDD.txt\nrate=" + d + "/imcexchangerate_YYYYMMDD.xml\nimcparams=" + d +
        "/imcparams_YYYYMMDD.xml\nimcsecurityparams=" + d +
        "/imcsecurityparams_YYYYMMDD.xml\nsecurityswitch=" + d + "/securityswitch_YYYYMMDD.xml\n";
    return *day;
}

// A recorder on the day, its step 0 written.
struct Recording {
    mdrec::Writer writer;
    mdrec::Recorder recorder{&writer};
    std::string path;
    bool ok = false;
    explicit Recording(const RecordedDay& day) {
        mdrec::Session session;
        session.date = "20240105";
        session.configText = day.config;
        session.periodMs = 50;
        std::string error;
        path = day.dir + "/bench.mdrec";
        ok = mdrec::SourcesFromConfig(day.config, session.date, &session.sources, &error) &&
             session.sources.size() == 9 && writer.Open(path, session, &error) &&
             recorder.Start(session, mdrec::NowEpochMs(), &error);
    }
    ~Recording() {
        writer.Close();
        std::string ignored;
        mdtools::RemoveFile(path, &ignored);
    }
};

// The recorder passes every 50 ms, and in between the machine's other work takes its caches:
// every timed run starts from caches filled with other data (not timed).
void EvictCaches() {
    static std::vector<unsigned char> other(64u << 20);
    for (size_t i = 0; i < other.size(); i += 64)
        other[i] = static_cast<unsigned char>(other[i] + 1);
}

// The floor of the recorder's way: reading the three real-time files whole.
struct ReadFloor {
    std::vector<std::string> paths;
    std::string buffer;
    double Run() {
        EvictCaches();
        double start = NowNs();
        mdtools::FileStatus status;
        std::string reason;
        for (const std::string& path : paths)
            if (mdtools::ReadShared(path, &buffer, &status, &reason) != 1) return -1;
        return NowNs() - start;
    }
};

void RecordPass(benchmark::State& state, int changedRows) {
    const int rows = static_cast<int>(state.range(0));
    const RecordedDay& day = Day(rows);
    const HkhqFiles& files = Files(rows);
    Recording recording(day);
    if (!day.ok || !recording.ok || !PutImage(files.path, files.imageA)) {
        state.SkipWithError("cannot set up the day");
        return;
    }
    ReadFloor floor;
    floor.paths = {files.path, day.dir + "/SJSSCXX.DBF", day.dir + "/SJSZQXX.DBF"};
    long turn = 0;
    bool failed = false;
    std::vector<bool> holdsB(static_cast<size_t>(rows) + 1, false);
    auto pass = [&]() -> double {
        // Not timed: the exchange rewrites `changedRows` rows, each in its place.
        for (int k = 0; k < changedRows; ++k) {
            int dataRow = static_cast<int>((turn * 7919 + k * 104729) % rows) + 1;
            size_t offset = files.headerLength + static_cast<size_t>(dataRow) * files.recordLength;
            holdsB[static_cast<size_t>(dataRow)] = !holdsB[static_cast<size_t>(dataRow)];
            const std::string& image =
                holdsB[static_cast<size_t>(dataRow)] ? files.imageB : files.imageA;
            if (!mdtools::WriteAt(files.path, offset, image.substr(offset, files.recordLength)))
                return -1;
        }
        ++turn;
        EvictCaches();
        std::string error;
        double start = NowNs();
        int changed = recording.recorder.Pass(mdrec::NowEpochMs(), &error);
        double took = NowNs() - start;
        if (changed != (changedRows > 0 ? 1 : 0)) failed = true;
        return failed ? -1 : took;
    };
    RunInterleaved(state, pass, {{"read", [&] { return floor.Run(); }}}, rows);
    if (failed) state.SkipWithError("the recorder saw another change than the one made");
    state.counters["pass_ns"] = state.counters["ns_per_row"] * rows;
    state.counters["core_percent_at_50ms"] = state.counters["ns_per_row"] * rows / 50e6 * 100;
    mdtools::FileStatus status;
    std::string reason;
    if (mdtools::StatShared(recording.path, &status, &reason) == 1)
        state.counters["recording_bytes"] = static_cast<double>(status.size);
}

}  // namespace

void BM_RecordPassOneRow(benchmark::State& state) {
    RecordPass(state, 1);
}

void BM_RecordPassUnchanged(benchmark::State& state) {
    RecordPass(state, 0);
}

}  // namespace mdbench

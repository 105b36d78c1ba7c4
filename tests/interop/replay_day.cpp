// Writes the simulated trading day that the replay tests replay (tests/tools_replay_test.cpp,
// scripts/windows.sh): mdsim's files, then one recorded step after each edit, so the
// recording is the same on every run. The edits mix mdsim's trading with what the exchange
// also does: a change of a price limit alone, a trading control, a file replaced by a
// rename, a shrink, a rewritten reference file and a quota change.
//
//   replay_day DIR OUT.mdrec MDSIM [SPREAD_MS [SECONDS]]
//
// SPREAD_MS (default 1000) is the recorded time between two steps: a larger one spreads the
// day over minutes, for a chart of publications per minute. SECONDS more seconds of mdsim's
// trading at its default rate follow, one step each (for measuring a long day's replay).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/common/child_process.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/mdrec.h"
#include "tools/common/platform.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return out.good();
}

bool Run(const std::vector<std::string>& argv) {
    mdtools::ProgramResult result = mdtools::RunProgram(argv, 10 * 60 * 1000);
    if (result.code != 0)
        fprintf(stderr, "replay_day: %s exited with %d: %s\n", argv[0].c_str(), result.code,
                result.err.c_str());
    return result.code == 0;
}

int Fail(const std::string& what) {
    fprintf(stderr, "replay_day: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long spread = argc >= 5 ? strtol(argv[4], nullptr, 10) : 1000;
    long seconds = argc >= 6 ? strtol(argv[5], nullptr, 10) : 0;
    if (argc < 4 || argc > 6 || spread < 1 || spread > 3600000 || seconds < 0 || seconds > 86400) {
        fprintf(stderr, "usage: replay_day DIR OUT.mdrec MDSIM [SPREAD_MS [SECONDS]]\n");
        return 2;
    }
    const std::string dir = argv[1], out = argv[2], mdsim = argv[3];
    if (!Run({mdsim, "init", dir, "--securities", "24", "--seed", "4"}))
        return Fail("mdsim init failed");
    std::string error;
    mdrec::Session session;
    session.startEpochMs = mdrec::NowEpochMs();
    session.date = mdrec::LocalDateOf(session.startEpochMs);
    session.periodMs = 50;
    session.configText = ReadAll(dir + "/host.ini");
    session.recorder = "replay_day";
    if (!mdrec::SourcesFromConfig(session.configText, session.date, &session.sources, &error))
        return Fail(error);
    mdrec::Writer writer;
    if (!writer.Open(out, session, &error)) return Fail(error);
    mdrec::Recorder recorder(&writer);
    int64_t epoch = session.startEpochMs;
    if (!recorder.Start(session, epoch, &error)) return Fail(error);
    int steps = 1;
    auto pass = [&](const char* what) {
        epoch += spread;
        int changed = recorder.Pass(epoch, &error);
        if (changed < 0) return Fail(error) == 0;
        if (changed == 0) return Fail(std::string("the recorder saw no change after ") + what) == 0;
        ++steps;
        return true;
    };
    auto trade = [&](int seed) {
        return Run({mdsim, "run", dir, "--seconds", "1", "--fast", "--seed",
                    std::to_string(seed)}) &&
               pass("mdsim run");
    };
    const std::string hkhq = dir + "/SJSHKHQ.DBF";
    bool ok = trade(11) && trade(12);
    // A price limit alone, then a trading control.
    ok = ok && mdtools::DbfFile(hkhq).SetValue(3, "HQZTJG", "999.000") && pass("a limit");
    ok = ok && mdtools::DbfFile(hkhq).SetValue(5, "HQJYKZ", "C") && pass("a control");
    // The file replaced by a rename over its path, one price changed in the new file.
    std::string copy = dir + "/SJSHKHQ.new";
    ok = ok && WriteAll(copy, ReadAll(hkhq)) &&
         mdtools::DbfFile(copy).SetValue(4, "HQAPCJ", "1.230");
    ok = ok && mdtools::MoveOver(copy, hkhq, &error) && pass("a rename");
    ok = ok && trade(13);
    // The last row goes.
    {
        mdtools::DbfFile file(hkhq);
        ok = ok && file.ok() && file.Shrink(file.RecordCount() - 1) && pass("a shrink");
    }
    // A reference file rewritten, then the quota.
    std::string rate = dir + "/imcexchangerate_" + session.date + ".xml";
    std::string xml = ReadAll(rate);
    size_t at = xml.find("0.92150");
    ok = ok && at != std::string::npos;
    if (ok) xml.replace(at, 7, "0.92250");
    ok = ok && WriteAll(rate, xml) && pass("a rate");
    ok = ok && mdtools::DbfFile(dir + "/SJSSCXX.DBF").SetValue(2, "SCSYED", "40000000000.00") &&
         pass("the quota");
    ok = ok && trade(14);
    for (long second = 0; ok && second < seconds; ++second)
        ok = trade(100 + static_cast<int>(second));
    if (!ok) return Fail("an edit failed: " + error);
    mdrec::End end;
    end.steps = static_cast<uint32_t>(steps);
    end.epochMs = epoch;
    end.reason = "replay_day";
    if (!writer.AppendEnd(end, &error)) return Fail(error);
    writer.Close();
    printf("replay_day: %d steps in %s\n", steps, out.c_str());
    return 0;
}

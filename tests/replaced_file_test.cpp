// A real-time file replaced at its configured path is followed whatever way the new one came
// there: the next stream turn publishes the new file's values, so does the next UDP pass,
// and queries 389 and 392 answer from it. A path where nothing opens for a while (a folder, a
// FIFO) is a missing or bad file until a file is put back.
//
// The replacements are made from outside, as the exchange's writer or an operator makes
// them: by a POSIX shell beside the plug-in (a child process on Linux; under Wine a Unix
// process, which the Windows share rules do not bind, as a file server's own writer is not
// bound by them), and by this process with the calls a Windows writer uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/msgbus/msgdecode.h"
#include "src/frame/exports.h"
#include "tests/streams_fixture.h"
#include "tools/common/platform.h"

namespace {

const char kOldLast[] = "352.400";  // HkRow's
const char kNewLast[] = "360.000";
const char kOldRemain[] = "4199999.00";  // ScxxRow's
const char kNewRemain[] = "1234567.00";
const char* const kFiles[] = {"SJSHKHQ.DBF", "SJSSCXX.DBF"};
// The scan thread's passes on a loaded machine, and under Wine.
const int kWaitMs = 30000;

class ReplacedFileTest : public StreamsTest {
  public:
    // Runs a script with /bin/sh in `root`, with $files naming both real-time files. False
    // (and a failure) when it did not run to its end with 0.
    bool Shell(const std::string& script) {
        std::string posixRoot = mdtools::PosixShellPath(root);
        std::string reason;
        int code = mdtools::RunPosixShell(
            "set -e\ncd '" + posixRoot + "'\nfiles='SJSHKHQ.DBF SJSSCXX.DBF'\n" + script, kWaitMs,
            &reason);
        EXPECT_EQ(0, code) << script << "\n" << reason;
        return code == 0;
    }
    static bool HasShell() {
        std::string reason;
        return mdtools::RunPosixShell("exit 0", kWaitMs, &reason) == 0;
    }

    std::string In(const std::string& folder, const std::string& name) const {
        return root + "/" + folder + "/" + name;
    }

    // The day's files in `root`: both real-time files in feed/ with the old values and in
    // next/ with the new ones, the product file and the market-status file, and the keys of
    // all four, the real-time files' through `configured`.
    void WriteFiles(const std::string& configured) {
        for (const char* folder : {"feed", "next"})
            ASSERT_TRUE(std::filesystem::create_directory(root + "/" + folder)) << folder;
        HkRow next;
        next.last = kNewLast;
        ScxxRow nextQuota;
        nextQuota.remainQuota = kNewRemain;
        ASSERT_TRUE(
            mdtools::WriteDbf(In("feed", kFiles[0]), mdtools::HkhqFields(), HkRows({HkRow()})));
        ASSERT_TRUE(
            mdtools::WriteDbf(In("next", kFiles[0]), mdtools::HkhqFields(), HkRows({next})));
        ASSERT_TRUE(
            mdtools::WriteDbf(In("feed", kFiles[1]), mdtools::ScxxFields(), ScxxRows({ScxxRow()})));
        ASSERT_TRUE(
            mdtools::WriteDbf(In("next", kFiles[1]), mdtools::ScxxFields(), ScxxRows({nextQuota})));
        WriteText("hkexreff04_" + Today() + ".txt",
                  "R0401|00700||TENCENT" + std::string(14, '|') + "\n");
        WriteText("imcparams_" + Today() + ".xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<imcparams><market><MarketID>XHKG"
                  "</MarketID><OpenFlag>Y</OpenFlag><ThresholdAmount>42000000000"
                  "</ThresholdAmount></market></imcparams>\n");
        config.Set("LNKMD", "SJSHKHQ", In(configured, kFiles[0]));
        config.Set("LNKMD", "SJSSCXX", In(configured, kFiles[1]));
        config.Set("LNKMD", "reff04", root + "/hkexreff04_YYYYMMDD.txt");
        config.Set("LNKMD", "imcparams", root + "/imcparams_YYYYMMDD.xml");
    }

    // Query 389's last price of 00700 and query 392's remaining quota; "" without such a reply.
    static std::string Last389() { return Ask("00700", 389, "last_price"); }
    static std::string Remain392() { return Ask("", 392, "surplus_quota"); }

    // True once the scan thread pushed 00700 at `last`.
    bool UdpPushed(const std::string& last) const {
        return mdtest::Recorder::WaitFor(
            [&] {
                for (const mdtest::DataEvent& event : Udp())
                    if (event.Item8().find(",00700," + last + ",") != std::string::npos)
                        return true;
                return false;
            },
            kWaitMs);
    }

    // The quotes that one drain of RealCall published.
    std::vector<std::string> DrainedQuotes() {
        size_t before = Stream(112202).size();
        Drain();
        std::vector<mdtest::DataEvent> quotes = Stream(112202);
        std::vector<std::string> lasts;
        for (size_t i = before; i < quotes.size(); ++i)
            lasts.push_back(quotes[i].pack.Text(0, "last_price"));
        return lasts;
    }

    std::string root;

  private:
    static std::string Ask(const char* code, int function, const std::string& field) {
        int inout = function;
        const char* bytes = DemandStock(0, code, &inout, 33);
        msgbus::Pack pack;
        std::string error;
        if (bytes == nullptr ||
            !msgbus::DecodePack(bytes, static_cast<size_t>(inout), &pack, &error) ||
            pack.rows.size() != 1)
            return std::string();
        return pack.Text(0, field);
    }
    void WriteText(const std::string& name, const std::string& text) const {
        FILE* out = fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, out);
        ASSERT_EQ(text.size(), fwrite(text.data(), 1, text.size(), out));
        ASSERT_EQ(0, fclose(out));
    }
};

// One way of putting a new file at the configured path. Steps return false on failure.
struct Form {
    const char* name;
    bool byShell;            // made by the POSIX shell beside the plug-in
    const char* configured;  // the folder the configured paths go through
    const char* setup;       // shell script before the plug-in starts, or NULL
    std::function<bool(ReplacedFileTest&)> replace;
    // For a form that leaves nothing that opens at the path: puts the new file there.
    std::function<bool(ReplacedFileTest&)> repair;
};

std::function<bool(ReplacedFileTest&)> ByShell(const std::string& script) {
    return [script](ReplacedFileTest& test) { return test.Shell(script); };
}

TEST_F(ReplacedFileTest, EveryFormOfReplacementIsFollowedOnBothPathsAndByTheQueries) {
    const Form forms[] = {
        {"renamed over", true, "feed", nullptr,
         ByShell("for f in $files; do mv next/$f feed/$f; done"), nullptr},
        {"moved away and made anew", true, "feed", nullptr,
         ByShell("for f in $files; do mv feed/$f feed/$f.old; cp next/$f feed/$f; done"), nullptr},
        {"its folder renamed and made anew", true, "feed", nullptr,
         ByShell("mv feed feed.old\nmkdir feed\ncp next/* feed/"), nullptr},
        {"a symbolic link to the file pointed elsewhere", true, "links",
         "mkdir links\nfor f in $files; do ln -s ../feed/$f links/$f; done",
         ByShell("for f in $files; do ln -sfn ../next/$f links/$f; done"), nullptr},
        {"a symbolic link to its folder pointed elsewhere", true, "current", "ln -s feed current",
         ByShell("ln -sfn next current"), nullptr},
        {"replaced by a folder, then repaired", true, "feed", nullptr,
         ByShell("for f in $files; do mv feed/$f feed/$f.old; mkdir feed/$f; done"),
         ByShell("for f in $files; do rmdir feed/$f; mv next/$f feed/$f; done")},
        {"replaced by a FIFO, then repaired", true, "feed", nullptr,
         ByShell("for f in $files; do mv feed/$f feed/$f.old; mkfifo feed/$f; done"),
         ByShell("for f in $files; do rm feed/$f; mv next/$f feed/$f; done")},
        // As a writer on Windows replaces a file that readers hold open: both need the
        // readers to share deletion.
        {"replaced by this process (ReplaceFile on Windows)", false, "feed", nullptr,
         [](ReplacedFileTest& test) {
             for (const char* f : kFiles) {
                 std::string reason;
                 if (!mdtools::ReplaceOpenFile(test.In("next", f), test.In("feed", f), &reason)) {
                     ADD_FAILURE() << f << ": " << reason;
                     return false;
                 }
             }
             return true;
         },
         nullptr},
        {"moved away and made anew by this process", false, "feed", nullptr,
         [](ReplacedFileTest& test) {
             for (const char* f : kFiles) {
                 std::string path = test.In("feed", f);
                 if (std::rename(path.c_str(), (path + ".old").c_str()) != 0 ||
                     std::rename(test.In("next", f).c_str(), path.c_str()) != 0) {
                     ADD_FAILURE() << f << " was not moved";
                     return false;
                 }
             }
             return true;
         },
         nullptr},
    };
    const bool shell = HasShell();
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        if (form.byShell && !shell) {
            printf("not run without a POSIX shell beside this process: %s\n", form.name);
            continue;
        }
        ResetPlugin();
        mdtest::TempDir caseDir;
        root = caseDir.Path();
        WriteFiles(form.configured);
        if (form.setup != nullptr) {
            ASSERT_TRUE(Shell(form.setup));
        }
        ASSERT_EQ(0, Init());
        ASSERT_EQ(0, StartScan(0, 1, 0, 0));
        EXPECT_EQ(std::vector<std::string>{kOldLast}, DrainedQuotes());
        EXPECT_TRUE(UdpPushed(kOldLast));
        EXPECT_EQ(kOldLast, Last389());
        EXPECT_EQ(kOldRemain, Remain392());

        // From here on the scan thread may push the new file's values at any moment.
        rec.Clear();
        ASSERT_TRUE(form.replace(*this));
        if (form.repair) {
            // Nothing at the path opens: no turn, pass or query serves the old file's values.
            EXPECT_TRUE(DrainedQuotes().empty());
            EXPECT_EQ("", Last389());
            EXPECT_EQ("", Remain392());
            ASSERT_TRUE(form.repair(*this));
        }
        EXPECT_EQ(std::vector<std::string>{kNewLast}, DrainedQuotes());
        EXPECT_TRUE(UdpPushed(kNewLast));
        EXPECT_EQ(kNewLast, Last389());
        EXPECT_EQ(kNewRemain, Remain392());
        StopScan();
    }
}

}  // namespace

// A configured path of 1,000 characters (the buffers hold 1,023) is read as a short one is,
// on every system: Windows takes it in the long-path form.
TEST_F(ReplacedFileTest, AThousandCharacterPathIsReadAsAShortOneIs) {
    if (!HasShell()) {
        GTEST_SKIP() << "the long folders are made by a POSIX shell";
    }
    mdtest::TempDir caseDir;
    root = caseDir.Path();
    const std::string name = "/SJSHKHQ.DBF";
    const size_t folderLength = 1000 - name.size();
    std::string folder = root;
    while (folderLength - folder.size() > 101) folder += "/" + std::string(100, 'd');
    folder += "/" + std::string(folderLength - folder.size() - 1, 'e');
    const std::string path = folder + name;
    ASSERT_EQ(1000u, path.size());
    WriteFiles("feed");
    ASSERT_TRUE(Shell("mkdir -p ." + folder.substr(root.size()) + "\nmv feed/SJSHKHQ.DBF ." +
                      path.substr(root.size())));
    config.Set("LNKMD", "SJSHKHQ", path);
    ASSERT_EQ(0, Init());
    EXPECT_TRUE(DealSgt().m_bHkhqReady);
    EXPECT_EQ(0, rec.CountLogs("不存在"));
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));
    EXPECT_EQ(std::vector<std::string>{kOldLast}, DrainedQuotes());
    EXPECT_TRUE(UdpPushed(kOldLast));
    EXPECT_EQ(kOldLast, Last389());
    StopScan();
}

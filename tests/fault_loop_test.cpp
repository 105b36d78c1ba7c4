// Fault loops: every creation of a packer or ESB message, every file operation and every
// row-buffer allocation is made to fail in turn, the n-th for n = 1, 2, ... until a run
// completes without the fault firing, once and then always. Each run must give the
// design's result and message, publish nothing wrong, leak nothing, and publish everything
// once the operation succeeds again.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/msgbus/msgbus.h"
#include "host/msgbus/msgdecode.h"
#include "src/dbf/process_dbf.h"
#include "src/frame/deal_sgt.h"
#include "src/frame/globals.h"
#include "src/os/os.h"
#include "tests/all_sources_fixture.h"
#include "tests/support/test_os.h"
#include "tools/common/platform.h"

namespace {

using allsources::PublicationCounts;

// One creation site: the preparation it belongs to (sites of one preparation share a
// group; the first failure ends the preparation), its message and level.
struct CreationSite {
    const char* group;
    const char* text;
    int level;
};

const char kReplyText[] = "[InitHQScan] g_p397ErrorV1Packer获取版本号: 1, 打包器失败!";
const char kRefPackerText[] = "获取版本号: 33, 打包器失败!";
const char kRefEsbText[] = "获取ESB消息资源失败!";
const char kInitFailed[] = "[CDealSgt::Init]配置的文件没有全部加载成功，请核实！";
const char kRollFailed[] = "[CDealSgt::CheckIsDiffDate]配置的文件没有全部加载成功，请核实！";
const char kRollDone[] = "配置的文件全部加载成功，开始转行情文件!";

// Every NewPacker call in the order a start makes them: the two reply packers of
// InitHQScan, then prepare-all's (product, spreads B and A, rates, status, switches, the
// three streams).
const std::vector<CreationSite> kPackerSites = {
    {"reply1", kReplyText, 16},
    {"reply33", kReplyText, 16},
    {"reff04", kRefPackerText, 16},
    {"zxjc", kRefPackerText, 16},
    {"zxjc", kRefPackerText, 16},
    {"rate", kRefPackerText, 16},
    {"status", kRefPackerText, 16},
    {"switch", kRefPackerText, 16},
    {"hkhq", "创建SJSHKHQ.DBF的UDP打包器失败!", 8},
    {"hkhq", "创建SJSHKHQ.DBF的行情打包器失败!", 8},
    {"hkhq", "创建SJSHKHQ.DBF转上下限价打包器失败!", 8},
    {"scxx", "创建SJSSCXX.DBF转UDP打包器失败!", 8},
    {"scxx", "创建SJSSCXX.DBF转行情打包器失败!", 8},
    {"zqxx", "创建SJSZQXX.DBF转行情打包器失败!", 8},
};

// Every NewESBMessage call, in the same order.
const std::vector<CreationSite> kEsbSites = {
    {"reff04", kRefEsbText, 16},
    {"zxjc", kRefEsbText, 16},
    {"rate", kRefEsbText, 16},
    {"status", kRefEsbText, 16},
    {"switch", kRefEsbText, 16},
    {"hkhq", "创建SJSHKHQ.DBF转行情ESB包失败!", 8},
    {"hkhq", "创建SJSHKHQ.DBF转UDP的ESB包失败!", 8},
    {"hkhq", "创建SJSHKHQ.DBF转上下限价ESB包失败!", 8},
    {"scxx", "创建SJSSCXX.DBF转行情ESB包失败!", 8},
    {"scxx", "创建SJSSCXX.DBF转UDP的ESB包失败!", 8},
    {"zqxx", "创建SJSZQXX.DBF转行情ESB包失败!", 8},
};

// The sites that fail when the n-th creation (1-based, counted from `first`) fails, once or
// always: once, only that one; always, in every preparation the first site from n on. The
// reply packers end InitHQScan at once.
std::vector<size_t> FailingSites(const std::vector<CreationSite>& sites, size_t first, int n,
                                 bool always) {
    std::vector<size_t> failing;
    size_t nth = first + static_cast<size_t>(n) - 1;
    if (nth >= sites.size()) return failing;
    if (!always) return {nth};
    std::set<std::string> ended;
    for (size_t i = nth; i < sites.size(); ++i) {
        if (ended.count(sites[i].group)) continue;
        failing.push_back(i);
        ended.insert(sites[i].group);
        if (std::string(sites[i].group).rfind("reply", 0) == 0) break;
    }
    return failing;
}

// A publication or reply as text: kind, function number and every item, packs spelled out
// field by field (texts in UTF-8). `zeroField` names a field whose value is replaced by
// "0": the design's value when a lookup behind it failed.
std::string PackText(const msgbus::Pack& pack, const char* zeroField = nullptr) {
    std::string text;
    for (size_t row = 0; row < pack.rows.size(); ++row) {
        for (const msgbus::FieldDef& field : pack.fields) {
            std::string value = pack.Text(row, field.name);
            if (zeroField != nullptr && field.name == zeroField) value = "0";
            text += field.name + "=" + mdtools::GbkToUtf8(value) + ";";
        }
        text += "|";
    }
    return text;
}

std::string EventText(const mdtest::DataEvent& event, const char* zeroField = nullptr) {
    std::string text = std::to_string(event.kind) + "/" + std::to_string(event.FunctionNo());
    for (const msgbus::Item& item : event.message.items) {
        text += " " + std::to_string(item.tag) + ":";
        msgbus::Pack pack;
        std::string error;
        if (!item.raw)
            text += std::to_string(item.integer);
        else if (msgbus::LooksLikePack(item.bytes.data(), item.bytes.size()) &&
                 msgbus::DecodePack(item.bytes.data(), item.bytes.size(), &pack, &error))
            text += PackText(pack, zeroField);
        else
            text += mdtools::GbkToUtf8(item.bytes);
    }
    return text;
}

// The texts of messages a file, read or allocation fault may bring about; anything else
// at level 4 and above would show a state the fault left broken.
const char* const kFileFaultTexts[] = {
    "[CProcessDBF::",
    "[CDealSgt::CheckHKHQDbf] 打开",
    "[CDealSgt::CheckSCXXDbf] 打开",
    "[CDealSgt::CheckZQXXDbf] 打开",
    "行情日期:",
    "读文件头失败",
    "读取文件头失败",
    "ReadHead fail",
    "失败,请检查dbf文件是否正常!",
    "获取文件头",
    "移动到第2行失败或已经到文件尾",
    "[CDealSGT::LoadBDFile]",
    "[CDealSGT::LoadRateFile]",
    "[CDealSGT::LoadStatusFile]",
    "[CDealSGT::LoadSwitchFile]",
    "[CDealSGT::Prepare]",
    "配置的文件没有全部加载成功",
    "[CDealSgt::Get389IndexByStk]",
    "[CDealSgt::Deal389]",
    "[CDealSgt::GetLastPriceFromHKhq]",
    "392查询",
    "不匹配",
};

class FaultLoopTest : public allsources::AllSourcesTest {
  protected:
    // Every message text of the table, with how often the failing sites should log it.
    void ExpectSiteMessages(const std::vector<CreationSite>& sites,
                            const std::vector<size_t>& failing) {
        std::map<std::pair<std::string, int>, int> expected;
        for (const CreationSite& site : sites) expected[{site.text, site.level}] = 0;
        for (size_t i : failing) ++expected[{sites[i].text, sites[i].level}];
        for (const auto& entry : expected)
            EXPECT_EQ(entry.second, rec.CountLogs(entry.first.first, entry.first.second))
                << entry.first.first;
    }

    // After the faults are off: the next cycles publish everything, the scan thread pushes
    // every UDP message, and release frees every packer and message.
    void ExpectRecoveryAndNoLeak() {
        ASSERT_TRUE(RunCycles());
        ASSERT_EQ(0, StartScan(0, 1, 0, 0));
        PublicationCounts expected = allsources::AllSourcesTest::FullCycle();
        bool udpDone = mdtest::Recorder::WaitFor(
            [&] { return Published(allsources::kUdp) == OfKind(expected, allsources::kUdp); });
        EXPECT_TRUE(udpDone);
        EXPECT_EQ(expected, Published());
        ReleaseHQScan();
        EXPECT_EQ(0, MsgbusLivePackers());
        EXPECT_EQ(0, MsgbusLiveMessages());
    }

    // One round of everything a host does: a cycle of each tick, two scan passes and both
    // queries. The passes run on this thread, and the queries answer because the loop sets
    // the scan-started flag without starting the thread, so that the order of file
    // operations is the same in every run. Replies go to `replies` as text ("" for none).
    void RunRound(std::vector<std::string>* replies) {
        RunCycles();
        for (int pass = 0; pass < 2; ++pass) {
            DealSgt().ScanHKHQJLZT();
            DealSgt().ScanScxxForUdp();
        }
        for (int function : {389, 392}) {
            int inout = function;
            const char* reply = DemandStock(0, "00700", &inout, 33);
            msgbus::Pack pack;
            std::string error;
            if (reply == nullptr)
                replies->push_back("");
            else if (msgbus::DecodePack(reply, static_cast<size_t>(inout), &pack, &error))
                replies->push_back(PackText(pack));
            else
                replies->push_back("undecodable");
        }
    }

    // Loops over the n-th file or allocation operation. `arm` arms the fault for n,
    // `fired` tells how many faults fired since, `disarm` ends it. Every run: nothing
    // published or answered that a run without faults would not give (the product's last
    // price may be "0", the design's value when its lookup failed), only messages of the
    // faults' kinds, every publication once the faults are off, and nothing leaked.
    // Returns how many runs had a fault fire.
    int OperationLoop(const std::function<void(int n)>& arm, const std::function<int()>& fired,
                      const std::function<void()>& disarm, const char* what) {
        // What a run without faults gives.
        ResetPlugin();
        WriteAllSources();
        g_bScanStarted = 1;
        EXPECT_EQ(0, Init());
        std::vector<std::string> cleanReplies;
        RunRound(&cleanReplies);
        std::set<std::string> clean;
        for (const mdtest::DataEvent& event : rec.Data()) {
            clean.insert(EventText(event));
            if (event.kind == allsources::kReference && event.FunctionNo() == 112211)
                clean.insert(EventText(event, "last_price"));
        }
        EXPECT_EQ(FullCycle(), Published());
        const std::set<std::string> errorReplies = {
            "error_no=620900;error_info=找不到对应的证券代码;|",
            "error_no=620900;error_info=找不到对应的信息;|", ""};
        ReleaseHQScan();

        int runs = 0;
        for (int n = 1; n <= 400; ++n) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(n));
            ResetPlugin();
            WriteAllSources();
            g_bScanStarted = 1;
            arm(n);
            EXPECT_EQ(0, Init());
            std::vector<std::string> replies;
            RunRound(&replies);
            int firedCount = fired();
            disarm();
            if (firedCount == 0) {
                // No n-th operation: this run was a clean one.
                EXPECT_EQ(cleanReplies, replies);
                EXPECT_EQ(FullCycle(), Published());
                ReleaseHQScan();
                g_bScanStarted = 0;
                return runs;
            }
            ++runs;
            std::set<std::string> delivered;
            for (const mdtest::DataEvent& event : rec.Data()) {
                std::string text = EventText(event);
                EXPECT_TRUE(clean.count(text)) << "published under faults: " << text;
                delivered.insert(text);
            }
            for (size_t i = 0; i < replies.size(); ++i)
                EXPECT_TRUE(replies[i] == cleanReplies[i] || errorReplies.count(replies[i]))
                    << "answered under faults: " << replies[i];
            for (const mdtest::LogEvent& log : rec.Logs()) {
                if (log.level < 4 || log.level == 31) continue;
                bool known = false;
                for (const char* text : kFileFaultTexts)
                    known = known || log.text.find(text) != std::string::npos;
                EXPECT_TRUE(known) << "logged under faults: " << log.text;
            }
            EXPECT_LE(rec.CountLogs(kRollFailed, 8), 1);

            // The faults are off: the next rounds deliver everything (the day check retries
            // a failed preparation; unchanged rows published under faults stay published).
            std::vector<std::string> after;
            RunRound(&after);
            RunRound(&after);
            EXPECT_EQ(cleanReplies, std::vector<std::string>(after.end() - 2, after.end()));
            for (const mdtest::DataEvent& event : rec.Data()) delivered.insert(EventText(event));
            for (const std::string& text : clean) {
                bool zeroed = text.find("last_price=0;") != std::string::npos &&
                              text.rfind("1/112211", 0) == 0;
                if (!zeroed) {
                    EXPECT_TRUE(delivered.count(text)) << "never published: " << text;
                }
            }
            ReleaseHQScan();
            EXPECT_EQ(0, MsgbusLivePackers());
            EXPECT_EQ(0, MsgbusLiveMessages());
        }
        ADD_FAILURE() << what << ": still firing after 400 runs";
        g_bScanStarted = 0;
        return runs;
    }

    // Runs the loop over one factory. `atRoll`: the faults hit a day roll's preparation
    // instead of InitHQScan's. Returns how many runs had the fault fire.
    int CreationLoop(bool packers, bool always, bool atRoll) {
        const std::vector<CreationSite>& sites = packers ? kPackerSites : kEsbSites;
        // A day roll makes no reply packers.
        size_t first = packers && atRoll ? 2 : 0;
        int fired = 0;
        for (int n = 1; n <= 100; ++n) {
            SCOPED_TRACE((packers ? "packer " : "message ") + std::to_string(n) +
                         (always ? " always" : " once") + (atRoll ? " at a day roll" : ""));
            ResetPlugin();
            SetDate(2024, 1, 5);
            WriteAllSources();
            if (atRoll) {
                EXPECT_EQ(0, Init());
                EXPECT_TRUE(RunCycles());
                SetDate(2024, 1, 8);
                WriteAllSources();
                rec.Clear();
            }
            int calls = packers ? MsgbusPackerCalls() : MsgbusEsbCalls();
            (packers ? MsgbusFailPacker : MsgbusFailEsb)(n, always ? 1 : 0);
            int result = atRoll ? RealCall() : Init();
            int made = (packers ? MsgbusPackerCalls() : MsgbusEsbCalls()) - calls;
            std::vector<size_t> failing = FailingSites(sites, first, n, always);
            if (made < n) {
                // No n-th creation: the table must have named every one before.
                EXPECT_TRUE(failing.empty()) << "a creation site is missing from the table";
                EXPECT_EQ(0, result);
                EXPECT_EQ(0, rec.CountLogs("", 8) + rec.CountLogs("", 16));
                (packers ? MsgbusFailPacker : MsgbusFailEsb)(0, 0);
                ResetPlugin();
                break;
            }
            ++fired;
            if (failing.empty()) {
                ADD_FAILURE() << "a creation the table does not know";
                break;
            }
            ExpectSiteMessages(sites, failing);
            const std::string firstGroup = sites[failing.front()].group;
            if (firstGroup == "reply1" || firstGroup == "reply33") {
                EXPECT_EQ(firstGroup == "reply1" ? -10 : -11, result);
                EXPECT_EQ(0, rec.CountLogs(kInitFailed));
                (packers ? MsgbusFailPacker : MsgbusFailEsb)(0, 0);
                EXPECT_EQ(0, Init());  // the host's retry
            } else {
                EXPECT_EQ(atRoll ? 1 : 0, result);
                EXPECT_EQ(atRoll ? 0 : 1, rec.CountLogs(kInitFailed, 8));
                EXPECT_EQ(atRoll ? 1 : 0, rec.CountLogs(kRollFailed, 8));
                if (always) {
                    // Retried by every tick, reported once, and nothing goes out meanwhile.
                    EXPECT_EQ(1, RealCall());
                    EXPECT_EQ(1, TimeCall(0));
                    EXPECT_EQ(1, rec.CountLogs(kRollFailed, 8));
                }
                EXPECT_TRUE(Published().empty());
                (packers ? MsgbusFailPacker : MsgbusFailEsb)(0, 0);
            }
            rec.Clear();
            ExpectRecoveryAndNoLeak();
            EXPECT_EQ(atRoll || firstGroup.rfind("reply", 0) != 0 ? 1 : 0,
                      rec.CountLogs(kRollDone, 31));
        }
        return fired;
    }
};

TEST_F(FaultLoopTest, EveryPackerCreationFailsInTurn) {
    for (bool always : {false, true}) {
        EXPECT_EQ(static_cast<int>(kPackerSites.size()), CreationLoop(true, always, false));
        EXPECT_EQ(static_cast<int>(kPackerSites.size()) - 2, CreationLoop(true, always, true));
    }
}

TEST_F(FaultLoopTest, EveryMessageCreationFailsInTurn) {
    for (bool always : {false, true}) {
        EXPECT_EQ(static_cast<int>(kEsbSites.size()), CreationLoop(false, always, false));
        EXPECT_EQ(static_cast<int>(kEsbSites.size()), CreationLoop(false, always, true));
    }
}

TEST_F(FaultLoopTest, EveryFileOperationFailsInTurn) {
    struct Kind {
        const char* name;
        int mdtest::OsFaults::*nth;
    } kinds[] = {{"open failure", &mdtest::OsFaults::openFailNth},
                 {"short read", &mdtest::OsFaults::shortReadNth},
                 {"read error", &mdtest::OsFaults::readErrorNth}};
    for (const Kind& kind : kinds) {
        for (bool always : {false, true}) {
            std::string what = std::string(kind.name) + (always ? " always" : " once");
            int runs = OperationLoop(
                [&](int n) {
                    mdtest::OsFaults faults;
                    faults.*kind.nth = n;
                    faults.always = always;
                    mdtest::SetOsFaults(faults);
                },
                [] { return mdtest::OsFaultsFired(); },
                [] { mdtest::SetOsFaults(mdtest::OsFaults()); }, what.c_str());
            EXPECT_GT(runs, 0) << what;
            printf("%s: %d runs\n", what.c_str(), runs);
        }
    }
}

TEST_F(FaultLoopTest, EveryRowBufferAllocationFailsInTurn) {
    for (bool always : {false, true}) {
        std::string what = std::string("row buffer allocation") + (always ? " always" : " once");
        int runs = OperationLoop(
            [&](int n) {
                mdtest::OsFaults faults;
                faults.allocFailNth = n;
                faults.always = always;
                mdtest::SetOsFaults(faults);
            },
            [] { return mdtest::OsFaultsFired(); }, [] { mdtest::SetOsFaults(mdtest::OsFaults()); },
            what.c_str());
        EXPECT_GT(runs, 0) << what;
        printf("%s: %d runs\n", what.c_str(), runs);
    }
}

}  // namespace

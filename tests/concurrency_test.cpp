// Host threads, the scan thread and the exchange's writer all at once, across a thousand
// forced day rolls: the roll frees and rebuilds everything the others use, so this is
// where a missing lock shows (ThreadSanitizer runs these tests). Afterwards the last value
// of every row must have reached the host on both paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/msgbus/msgdecode.h"
#include "tests/all_sources_fixture.h"
#include "tools/common/platform.h"

namespace {

using allsources::AllSourcesTest;

// The last value of every row as each path delivered it, and the milestones of the rolls.
// Kept small on purpose: the threads publish tens of thousands of messages.
struct Seen {
    std::mutex mutex;
    std::map<std::string, std::string> streamLast;     // code -> last_price (112202)
    std::map<std::string, std::string> streamVolume;   // code -> business_amount
    std::map<std::string, std::string> udpLast;        // code -> last price of the UDP text
    std::map<std::string, std::string> streamControl;  // code -> stkcode_ctrlstr (112230)
    std::string streamQuota, udpQuota;
    std::atomic<int> rolls{0};
    std::atomic<long> messages{0};
};
Seen* g_seen = nullptr;

int MDCALL OnData(const char* data, int length, int, int, int kind) {
    ++g_seen->messages;
    mdtest::DataEvent event = mdtest::DecodeData(kind, data, length);
    if (!event.decoded) return 0;
    int function = event.FunctionNo();
    std::lock_guard<std::mutex> lock(g_seen->mutex);
    if (kind == 0 && event.hasPack && !event.pack.rows.empty()) {
        const msgbus::Pack& pack = event.pack;
        if (function == 112202) {
            g_seen->streamLast[pack.Text(0, "stock_code")] = pack.Text(0, "last_price");
            g_seen->streamVolume[pack.Text(0, "stock_code")] = pack.Text(0, "business_amount");
        } else if (function == 112230) {
            g_seen->streamControl[pack.Text(0, "stock_code")] = pack.Text(0, "stkcode_ctrlstr");
        } else if (function == 112214) {
            g_seen->streamQuota = pack.Text(0, "surplus_quota");
        }
    } else if (kind == 2 && function == 620025) {
        // "0" heads a quote record (S, code, last, ...), "8" the quota record (S, initial,
        // remaining, ...).
        std::string text = event.Item8();
        if (text.size() < 7) return 0;
        std::vector<std::string> body;
        std::string part;
        for (char c : text.substr(6)) {
            if (c == ',') {
                body.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        if (text[0] == '0' && body.size() >= 3) g_seen->udpLast[body[1]] = body[2];
        if (text[0] == '8' && body.size() >= 3) g_seen->udpQuota = body[2];
    }
    return 0;
}

int MDCALL OnMessage(const char* text, int level, int) {
    if (level == 31 && text != nullptr &&
        mdtools::GbkToUtf8(text).find("配置的文件全部加载成功，开始转行情文件!") !=
            std::string::npos)
        ++g_seen->rolls;
    return 0;
}

// Aborts the test binary when the test has not ended in time: a deadlock would otherwise
// hang the suite until ctest's timeout, without saying where.
class Watchdog {
  public:
    explicit Watchdog(int seconds) {
        m_thread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_over; })) {
                fprintf(stderr, "concurrency test: no end after %d s, a deadlock?\n", seconds);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

class ConcurrencyTest : public AllSourcesTest {
  protected:
    void SetUp() override {
        AllSourcesTest::SetUp();
        g_seen = &seen;
    }
    void TearDown() override {
        AllSourcesTest::TearDown();
        g_seen = nullptr;
    }

    // The reference files under names without a date, so that every day finds them.
    void ConfigureUndatedReferences() {
        WriteReferenceFiles("fixed");
        const char* const keys[][2] = {
            {"reff04", "hkexreff04_fixed.txt"},
            {"zxjc", "hkexzxjc_fixed.txt"},
            {"imcsecurityparams", "imcsecurityparams_fixed.xml"},
            {"rate", "imcexchangerate_fixed.xml"},
            {"imcparams", "imcparams_fixed.xml"},
            {"securityswitch", "securityswitch_fixed.xml"},
        };
        for (const auto& key : keys) config.Set("LNKMD", key[0], folder->File(key[1]));
    }

    // Day i after the start, always a valid date: 28 days a month.
    static void DayAfter(int i, int* y, int* m, int* d) {
        *y = 2024 + i / (12 * 28);
        *m = (i / 28) % 12 + 1;
        *d = i % 28 + 1;
    }

    Seen seen;
};

TEST_F(ConcurrencyTest, HostThreadsScanThreadAndWriterAcrossAThousandDayRolls) {
    const int kRolls = 1000;
    Watchdog watchdog(240);
    ConfigureAll();
    ConfigureUndatedReferences();
    int y = 0, m = 0, d = 0;
    DayAfter(0, &y, &m, &d);
    SetDate(y, m, d);
    WriteDbfFiles(Today());
    CallbackRegister(kCallbackData, reinterpret_cast<void*>(&OnData));
    CallbackRegister(kCallbackMessage, reinterpret_cast<void*>(&OnMessage));
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, StartScan(0, 1, 0, 0));

    std::atomic<bool> stopHosts(false), stopWriter(false);
    std::atomic<long> replies(0), badReplies(0);
    // A host calls again at once while the plug-in asks for it, then waits for its timer.
    auto tick = [&](int (*call)()) {
        while (!stopHosts.load()) {
            for (int i = 0; i < 1000 && call() != 1; ++i) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // Two host threads for each tick: the plug-in serialises each tick's body itself.
    std::thread real(tick, [] { return RealCall(); });
    std::thread real2(tick, [] { return RealCall(); });
    std::thread timed(tick, [] { return TimeCall(0); });
    std::thread timed2(tick, [] { return TimeCall(0); });
    std::thread queries([&] {
        const char* const codes[] = {"00700", "00005", "99999"};
        for (int i = 0; !stopHosts.load(); ++i) {
            int inout = i % 2 == 0 ? 389 : 392;
            const char* reply = DemandStock(0, codes[i % 3], &inout, i % 4 < 2 ? 1 : 33);
            if (reply != nullptr) {
                ++replies;
                msgbus::Pack pack;
                std::string error;
                if (!msgbus::DecodePack(reply, static_cast<size_t>(inout), &pack, &error))
                    ++badReplies;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The exchange's writer: rewrites rows of all three files in place, field by field, and
    // when a new day is asked for, row 1's date of all three.
    std::atomic<long> writes(0);
    std::mutex dayMutex;
    std::condition_variable dayWritten;
    std::string nextDay;
    int daysWritten = 0;
    std::mutex modelMutex;
    std::map<std::string, std::string> lastWritten, volumeWritten, controlWritten;
    std::string quotaWritten;
    const char* const kControls[] = {"1111", "1122", "2211", "1212"};
    std::thread writer([&] {
        mdtools::DbfFile hkhq(hkhqPath), scxx(scxxPath), zqxx(zqxxPath);
        ASSERT_TRUE(hkhq.ok() && scxx.ok() && zqxx.ok());
        for (long k = 1; !stopWriter.load(); ++k) {
            std::string day;
            {
                std::lock_guard<std::mutex> lock(dayMutex);
                day.swap(nextDay);
            }
            if (!day.empty()) {
                ASSERT_TRUE(hkhq.SetValue(1, "HQJYLB", day) && scxx.SetValue(1, "SCJYLB", day) &&
                            zqxx.SetValue(1, "ZQJYLB", day));
                {
                    std::lock_guard<std::mutex> lock(dayMutex);
                    ++daysWritten;
                }
                dayWritten.notify_all();
            }
            int row = 2 + static_cast<int>(k % 2);
            std::string code = row == 2 ? "00700" : "00005";
            std::string last = std::to_string(300 + k % 97) + "." + std::to_string(k % 10);
            std::string volume = std::to_string(1000 + k);
            std::string quota = std::to_string(41999000000L - k);
            std::string control = kControls[k % 4];
            bool ok = hkhq.SetValue(row, "HQAPCJ", last) && hkhq.SetValue(row, "HQCJSL", volume) &&
                      hkhq.SetValue(row, "HQCJJE", std::to_string(k * 10)) &&
                      scxx.SetValue(2, "SCSYED", quota) && zqxx.SetValue(row, "ZQYWKZ", control);
            ASSERT_TRUE(ok);
            {
                std::lock_guard<std::mutex> lock(modelMutex);
                lastWritten[code] = last;
                volumeWritten[code] = volume;
                controlWritten[code] = control;
                quotaWritten = quota;
            }
            ++writes;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    // The rolls: the writer moves the files' row 1 to the next day first, then the clock
    // follows, and some thread's day check rolls. Each roll must complete before the next.
    auto started = std::chrono::steady_clock::now();
    int rolled = 0;
    for (int i = 1; i <= kRolls; ++i) {
        DayAfter(i, &y, &m, &d);
        char date[16];
        snprintf(date, sizeof(date), "%04d%02d%02d", y, m, d);
        {
            std::unique_lock<std::mutex> lock(dayMutex);
            nextDay = date;
            if (!dayWritten.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return daysWritten == i; })) {
                ADD_FAILURE() << "the writer did not date the files " << date;
                break;
            }
        }
        int before = seen.rolls.load();
        SetDate(y, m, d);
        if (!mdtest::Recorder::WaitFor([&] { return seen.rolls.load() > before; }, 20000)) {
            ADD_FAILURE() << "no successful day roll to " << date;
            break;
        }
        rolled = i;
    }
    double rollSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    stopWriter = true;
    writer.join();
    // Once the writer has stopped, both paths must deliver the last value of every row.
    auto settled = [&] {
        std::lock_guard<std::mutex> model(modelMutex);
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.streamLast == lastWritten && seen.udpLast == lastWritten &&
               seen.streamVolume == volumeWritten && seen.streamControl == controlWritten &&
               seen.streamQuota == quotaWritten && seen.udpQuota == quotaWritten;
    };
    bool published = mdtest::Recorder::WaitFor(settled, 20000);
    stopHosts = true;
    real.join();
    real2.join();
    timed.join();
    timed2.join();
    queries.join();
    StopScan();
    ReleaseHQScan();

    EXPECT_EQ(kRolls, rolled);
    EXPECT_GE(seen.rolls.load(), kRolls);
    EXPECT_TRUE(published) << "the last values did not reach both paths";
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(lastWritten, seen.streamLast);
        EXPECT_EQ(lastWritten, seen.udpLast);
        EXPECT_EQ(controlWritten, seen.streamControl);
        EXPECT_EQ(quotaWritten, seen.streamQuota);
        EXPECT_EQ(quotaWritten, seen.udpQuota);
    }
    EXPECT_GT(replies.load(), 0);
    EXPECT_EQ(0, badReplies.load());
    EXPECT_GT(writes.load(), 0);
    printf("%d day rolls in %.1f s, %ld row writes, %ld messages, %ld replies\n", rolled,
           rollSeconds, writes.load(), seen.messages.load(), replies.load());
}

}  // namespace

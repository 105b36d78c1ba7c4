// The host's thread library as mdhost replay uses it: with stepped waits on, a thread's wait
// ends only for a granted wake, a signal or a terminate request, never for its timeout, and
// the count of waits entered tells the host that a pass is over.
#include <gtest/gtest.h>

#include <atomic>

#include "host/corert/krt.h"

namespace {

// Waits 1 ms between passes, as a scan thread would (but far more often).
class CountingThread : public KRT::CThread {
  public:
    int Run() override {
        while (!IsTerminated()) {
            WaitSignal(1);
            if (IsTerminated()) break;
            ++m_passes;
        }
        return 0;
    }
    std::atomic<int> m_passes{0};
};

TEST(ScanThreadWaitsTest, SteppedWaitsRunOnePassPerGrant) {
    KRT::StepWaits(true);
    CountingThread thread;
    long long before = KRT::WaitsEntered();
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(KRT::AwaitWaitsEntered(before + 1, 60000));
    for (int pass = 1; pass <= 3; ++pass) {
        KRT::GrantWake();
        ASSERT_TRUE(KRT::AwaitWaitsEntered(before + 1 + pass, 60000));
        // The thread waits again after exactly one pass: its 1 ms timeouts did not end a wait.
        EXPECT_EQ(thread.m_passes.load(), pass);
    }
    // A signal of the thread's own wakes it too.
    thread.Signal();
    ASSERT_TRUE(KRT::AwaitWaitsEntered(before + 5, 60000));
    EXPECT_EQ(thread.m_passes.load(), 4);
    // Stopping needs no grant.
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_EQ(thread.m_passes.load(), 4);
    KRT::StepWaits(false);
}

TEST(ScanThreadWaitsTest, WithoutSteppingAWaitEndsAtItsTimeout) {
    CountingThread thread;
    long long before = KRT::WaitsEntered();
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(KRT::AwaitWaitsEntered(before + 5, 60000));
    EXPECT_GE(thread.m_passes.load(), 3);
    // Stepping turned on and off again leaves it running free.
    KRT::StepWaits(true);
    KRT::StepWaits(false);
    long long now = KRT::WaitsEntered();
    ASSERT_TRUE(KRT::AwaitWaitsEntered(now + 3, 60000));
    EXPECT_EQ(thread.Stop(-1), 0);
}

}  // namespace

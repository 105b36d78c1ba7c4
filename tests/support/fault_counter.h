// Failing the n-th call: the one counter behind every fault a test injects, in the OS table
// of test_os.h and in the files held in memory of dbf_memory.h.
#ifndef MDLINK_TESTS_SUPPORT_FAULT_COUNTER_H
#define MDLINK_TESTS_SUPPORT_FAULT_COUNTER_H

#include <atomic>

namespace mdtest {

// Counts the calls of one operation since it was armed and tells which of them fail: the
// n-th (counted from 1), and with `always` every later one too. Atomic, so that calls from
// the scan thread and the host's threads may count at once; arm it while none runs.
class FaultCounter {
  public:
    // 0 disarms. Starts the count afresh.
    void Arm(int nth, bool always = false) {
        m_nNth = 0;
        m_nCalls = 0;
        m_bAlways = always;
        m_nNth = nth;
    }
    // Counts one call: true when it is to fail. Counts nothing while disarmed.
    bool Fires() {
        int nth = m_nNth.load();
        if (nth <= 0) return false;
        int calls = ++m_nCalls;
        return m_bAlways.load() ? calls >= nth : calls == nth;
    }

  private:
    std::atomic<int> m_nNth{0};
    std::atomic<bool> m_bAlways{false};
    std::atomic<int> m_nCalls{0};
};

}  // namespace mdtest

#endif  // MDLINK_TESTS_SUPPORT_FAULT_COUNTER_H

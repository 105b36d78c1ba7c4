// The scan thread: every 50 ms it scans SJSHKHQ.DBF and SJSSCXX.DBF for the UDP path.
#ifndef MDLINK_SRC_FRAME_SCAN_THREAD_H
#define MDLINK_SRC_FRAME_SCAN_THREAD_H

#include <atomic>

#include "../../host/corert/krt.h"

class CScanThread : public KRT::CThread {
  public:
    CScanThread() : m_bRunFinished(false) {}
    ~CScanThread() override;
    int Run() override;
    // Asks the loop to end, waits for its run-finished flag, then joins it. Returns at once
    // when the loop is not running.
    void StopAndWait();

    std::atomic<bool> m_bRunFinished;
};

// The process-wide scan thread.
CScanThread& ScanThread();

#endif  // MDLINK_SRC_FRAME_SCAN_THREAD_H

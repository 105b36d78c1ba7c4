/*
 * Defines the frame's four shared atomics, all zero at load, and their common reset.
 */
#include "globals.h"

std::atomic<int> g_bScanStarted{0};
std::atomic<int> g_bScanResumesAtInit{0};
std::atomic<int> g_nRealStage{0};
std::atomic<int> g_nTimeStage{0};

void ResetFrameProcessValues() {
    g_bScanStarted = 0;
    g_bScanResumesAtInit = 0;
    g_nRealStage = 0;
    g_nTimeStage = 0;
}

#include "globals.h"

std::atomic<int> g_bScanStarted{0};
std::atomic<int> g_bScanResumesAtInit{0};
std::atomic<int> g_nRealStage{0};
std::atomic<int> g_nTimeStage{0};

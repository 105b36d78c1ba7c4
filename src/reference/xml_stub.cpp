// Placeholder bodies until the XML reference files are built.
#include "../frame/deal_sgt.h"

// Preparations succeed without touching any state, while the loaders and the rate and status
// publishers report failure at once.
int CDealSgt::PrepareBD() {
    return 0;
}
int CDealSgt::PrepareRate() {
    return 0;
}
int CDealSgt::PrepareStatus() {
    return 0;
}
int CDealSgt::PrepareSwitch() {
    return 0;
}
int CDealSgt::LoadBDFile() {
    return -1;
}
int CDealSgt::LoadRateFile() {
    return -1;
}
int CDealSgt::LoadStatusFile() {
    return -1;
}
int CDealSgt::LoadSwitchFile() {
    return -1;
}
int CDealSgt::DealRateCode() {
    return -1;
}
int CDealSgt::DealStatusCode() {
    return -1;
}
// 0 reads as a completed pass, whereas 1 would report one security published.
int CDealSgt::DealSwitchCode() {
    return 0;
}

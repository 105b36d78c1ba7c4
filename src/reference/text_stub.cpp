// Placeholder bodies until the text reference files are built.
#include "../frame/deal_sgt.h"

int CDealSgt::PrepareReff() {
    return 0;
}
int CDealSgt::PrepareZxjc() {
    return 0;
}
int CDealSgt::LoadReffFile() {
    return -1;
}
int CDealSgt::ReloadReffFile() {
    return -1;
}
int CDealSgt::DealReff04() {
    return -1;
}
int CDealSgt::DealReffCode() {
    return 0;
}
int CDealSgt::Dealzxjc() {
    return -1;
}
int CDealSgt::DealzxjcCode() {
    return 0;
}

// Placeholder bodies until the real-time streams are built.
#include "../frame/deal_sgt.h"

// Gives the CDealSgt stream methods constant results without opening a file, touching a member or
// calling one another, so they may run in any order.
int CDealSgt::SetupHKHQDbf() {
    return 0;
}
int CDealSgt::SetupSCXXDbf() {
    return 0;
}
int CDealSgt::SetupZQXXDbf() {
    return 0;
}
bool CDealSgt::CheckHKHQDbf() {
    return false;
}
bool CDealSgt::CheckSCXXDbf() {
    return false;
}
// False here does not make SetupZQXXDbf fail, since that body returns 0 without calling this
// check.
bool CDealSgt::CheckZQXXDbf() {
    return false;
}
int CDealSgt::ReportHKHQUpdatedRec() {
    return 0;
}
int CDealSgt::ScanHKHQJLZT() {
    return 0;
}
int CDealSgt::CheckHkhqIsChange(STPhdzjyRec*, CProcessDBF*) {
    return 0;
}
// The record pointer is never read, so null gives -1 like any other argument.
int CDealSgt::IssueHkhqToDB(STPhdzjyRec*) {
    return -1;
}
int CDealSgt::IssueHkhqToUpDownPrice(STPhdzjyRec*) {
    return -1;
}
int CDealSgt::IssueHkhqToUdp(STPhdzjyRec*) {
    return -1;
}
int CDealSgt::ReportSCXXUpdatedRec() {
    return 0;
}
int CDealSgt::ScanScxxForUdp() {
    return 0;
}
int CDealSgt::CheckScxxIsChange(STSCXXRec*, CProcessDBF*) {
    return 0;
}
int CDealSgt::IssueScxxToDB(STSCXXRec*) {
    return -1;
}
int CDealSgt::IssueScxxToUdp(STSCXXRec*) {
    return -1;
}
int CDealSgt::ReportZQXXUpdatedRec() {
    return 0;
}
int CDealSgt::IssueZqxxToDB(STZQXXRec*) {
    return -1;
}

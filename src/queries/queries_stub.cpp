// Placeholder bodies until the queries are built.
#include "../frame/deal_sgt.h"

void CDealSgt::UpDate389Map() {}
void CDealSgt::UpDateHkhqCodeMap() {}
// No code resolves to a row: -1 is also what the real index lookup returns for a code it does not
// hold.
int CDealSgt::Get389IndexByStk(const char*) {
    return -1;
}
int CDealSgt::GetHkhqRowByStk(const char*) {
    return -1;
}
int CDealSgt::Deal389(const char*, int, int) {
    return -1;
}
int CDealSgt::GetLastPriceFromHKhq(const char*, char*, int) {
    return -1;
}
// Returns NULL without writing the length.
const char* CDealSgt::Deal392(int, int, int*, int) {
    return nullptr;
}
int CDealSgt::Pack392Info() {
    return -1;
}

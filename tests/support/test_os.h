// The OS table the tests install: the real OS calls, with a clock a test sets and faults a
// test arms. It is installed by the first call of SetTestClock or SetOsFaults and stays in
// place until RestoreOs; the library itself holds no clock and no fault of its own.
//
// Thread contract: the table is installed and restored as a whole (mdos::InstallOsCalls), so
// the first SetTestClock or SetOsFaults of a test and RestoreOs run while no plug-in thread
// runs. Once it is installed, the clock may be moved and faults armed at any time: the scan
// thread reads them under the table's own lock.
#ifndef MDLINK_TESTS_SUPPORT_TEST_OS_H
#define MDLINK_TESTS_SUPPORT_TEST_OS_H

#include <cstdint>

#include "src/os/os.h"

namespace mdtest {

// Replaces the local time and the tick count; NULL for either gives the real one again. The
// values are copied.
void SetTestClock(const mdos::LocalTime* localTime, const uint32_t* tickCount);

// Faults of the OS calls: the n-th call (counted from 1 since SetOsFaults) of the operation
// fails, and with `always` every later one too; 0 leaves it alone. An open fails as access
// denied, a read as an I/O error; a short read returns half of what was asked; an allocation
// or growth of a block (the DBF reader's row buffer) gives no memory. A read of an invalid
// handle, which fails anyway, is not counted.
struct OsFaults {
    int openFailNth = 0;
    int shortReadNth = 0;
    int readErrorNth = 0;
    int allocFailNth = 0;
    bool always = false;
};
void SetOsFaults(const OsFaults& faults);
// How many injected faults fired since the last SetOsFaults: a test that fails the n-th
// operation knows from it whether there was an n-th at all.
int OsFaultsFired();

// Puts the table that was there before the first SetTestClock or SetOsFaults back (the
// system's, unless something else was installed), with the clock real and every fault off.
// Safe when nothing was installed.
void RestoreOs();

}  // namespace mdtest

#endif  // MDLINK_TESTS_SUPPORT_TEST_OS_H

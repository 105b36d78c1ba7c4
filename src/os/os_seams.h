// The test seams shared by every OS implementation: the replaced clocks and the armed file
// faults. Internal to the OS layer.
#ifndef MDLINK_SRC_OS_OS_SEAMS_H
#define MDLINK_SRC_OS_OS_SEAMS_H

#include <cstddef>
#include <cstdint>

#include "os.h"

namespace mdos {
namespace seams {

// True (and *out set) while the test clock replaces the local time / the tick count.
bool TestLocalTime(LocalTime* out);
bool TestTickCount(uint32_t* out);

// Counts one call of the operation and tells whether its armed fault fires on it.
bool OpenFails();
bool ReadFails();
// Halves *length when a short read fires on this call.
void ShortenRead(size_t* length);

}  // namespace seams
}  // namespace mdos

#endif  // MDLINK_SRC_OS_OS_SEAMS_H

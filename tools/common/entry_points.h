// The ten entry points of the plug-in as a host finds them: by their plain names in the
// library it loaded at run time.
#ifndef MDLINK_TOOLS_COMMON_ENTRY_POINTS_H
#define MDLINK_TOOLS_COMMON_ENTRY_POINTS_H

#include <string>
#include <vector>

#include "host/api/pluginapi.h"
#include "platform.h"

namespace mdtools {

// The addresses stay valid while the library they came from stays loaded.
struct EntryPoints {
    PfnInitHQScan InitHQScan = nullptr;
    PfnReleaseHQScan ReleaseHQScan = nullptr;
    PfnStartScan StartScan = nullptr;
    PfnStopScan StopScan = nullptr;
    PfnCallbackRegister CallbackRegister = nullptr;
    PfnRealCall RealCall = nullptr;
    PfnTimeCall TimeCall = nullptr;
    PfnGetNewProperty GetNewProperty = nullptr;
    PfnSpecialDeal SpecialDeal = nullptr;
    PfnDemandStock DemandStock = nullptr;
};

// Fills *entries from `library`. Returns the names it does not export, in the order above
// (empty when all ten were found; those not found stay nullptr).
std::vector<std::string> ResolveEntryPoints(SharedLibrary* library, EntryPoints* entries);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_ENTRY_POINTS_H

/*
 * Looks up ten plug-in functions by name in a loaded library and stores their addresses in the
 * caller's table. The lookups run in the order of the table's fields, which also fixes the order
 * of the names handed back as not found.
 */
#include "entry_points.h"

namespace mdtools {

namespace {

// Fn is deduced from the field passed in, so the cast matches its type. A failed lookup overwrites
// the field with null.
template <typename Fn>
void Resolve(SharedLibrary* library, const char* name, Fn* out, std::vector<std::string>* missing) {
    void* address = library->Symbol(name);
    *out = reinterpret_cast<Fn>(address);
    if (address == nullptr) missing->push_back(name);
}

}  // namespace

std::vector<std::string> ResolveEntryPoints(SharedLibrary* library, EntryPoints* entries) {
    std::vector<std::string> missing;
    Resolve(library, "InitHQScan", &entries->InitHQScan, &missing);
    Resolve(library, "ReleaseHQScan", &entries->ReleaseHQScan, &missing);
    Resolve(library, "StartScan", &entries->StartScan, &missing);
    Resolve(library, "StopScan", &entries->StopScan, &missing);
    Resolve(library, "CallbackRegister", &entries->CallbackRegister, &missing);
    Resolve(library, "RealCall", &entries->RealCall, &missing);
    Resolve(library, "TimeCall", &entries->TimeCall, &missing);
    Resolve(library, "GetNewProperty", &entries->GetNewProperty, &missing);
    Resolve(library, "SpecialDeal", &entries->SpecialDeal, &missing);
    Resolve(library, "DemandStock", &entries->DemandStock, &missing);
    return missing;
}

}  // namespace mdtools

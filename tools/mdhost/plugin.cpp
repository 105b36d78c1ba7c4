/*
 * Opens the plug-in library and has its entry points filled into the base class, keeping the
 * library handle only once none is missing.
 */
#include "plugin.h"

#include <vector>

namespace mdhost {

bool Plugin::Load(const std::string& path, std::string* error) {
    std::string reason;
    std::unique_ptr<mdtools::SharedLibrary> library = mdtools::LoadSharedLibrary(path, &reason);
    if (!library) {
        *error = "cannot load " + path + ": " + reason;
        return false;
    }
    std::vector<std::string> missing = mdtools::ResolveEntryPoints(library.get(), this);
    if (!missing.empty()) {
        *error = path + ": the library does not export " + missing.front();
        return false;
    }
    // On the early returns above, the local pointer goes out of scope and Path keeps its former
    // value.
    m_library = std::move(library);
    m_path = path;
    return true;
}

std::string PluginPath(const std::string& requested) {
    if (!requested.empty()) return requested;
    return mdtools::ExecutableDir() + mdtools::DefaultPluginFileName();
}

}  // namespace mdhost

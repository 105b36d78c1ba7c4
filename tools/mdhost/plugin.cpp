#include "plugin.h"

namespace mdhost {

namespace {

template <typename Fn>
bool Resolve(SharedLibrary* library, const char* name, Fn* out, std::string* error) {
    void* address = library->Symbol(name);
    if (address == nullptr) {
        *error = std::string("the library does not export ") + name;
        return false;
    }
    *out = reinterpret_cast<Fn>(address);
    return true;
}

}  // namespace

bool Plugin::Load(const std::string& path, std::string* error) {
    std::string reason;
    std::unique_ptr<SharedLibrary> library = LoadSharedLibrary(path, &reason);
    if (!library) {
        *error = "cannot load " + path + ": " + reason;
        return false;
    }
    SharedLibrary* lib = library.get();
    if (!Resolve(lib, "InitHQScan", &InitHQScan, error) ||
        !Resolve(lib, "ReleaseHQScan", &ReleaseHQScan, error) ||
        !Resolve(lib, "StartScan", &StartScan, error) ||
        !Resolve(lib, "StopScan", &StopScan, error) ||
        !Resolve(lib, "CallbackRegister", &CallbackRegister, error) ||
        !Resolve(lib, "RealCall", &RealCall, error) ||
        !Resolve(lib, "TimeCall", &TimeCall, error) ||
        !Resolve(lib, "GetNewProperty", &GetNewProperty, error) ||
        !Resolve(lib, "SpecialDeal", &SpecialDeal, error) ||
        !Resolve(lib, "DemandStock", &DemandStock, error)) {
        *error = path + ": " + *error;
        return false;
    }
    m_library = std::move(library);
    m_path = path;
    return true;
}

std::string PluginPath(const std::string& requested) {
    if (!requested.empty()) return requested;
    return ExecutableDir() + DefaultPluginFileName();
}

}  // namespace mdhost

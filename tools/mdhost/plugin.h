// The plug-in as mdhost sees it: a loaded library and its ten entry points.
#ifndef MDLINK_TOOLS_MDHOST_PLUGIN_H
#define MDLINK_TOOLS_MDHOST_PLUGIN_H

#include <memory>
#include <string>

#include "tools/common/entry_points.h"
#include "tools/common/platform.h"

namespace mdhost {

// The entry points are valid once Load succeeded, for the life of the object.
class Plugin : public mdtools::EntryPoints {
  public:
    // Loads the library and resolves every entry point. False, with the reason in *error,
    // when the library does not load or lacks one of them.
    bool Load(const std::string& path, std::string* error);
    const std::string& Path() const { return m_path; }

  private:
    std::unique_ptr<mdtools::SharedLibrary> m_library;
    std::string m_path;
};

// The plug-in's path: `requested` when given, else the library beside mdhost.
std::string PluginPath(const std::string& requested);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_PLUGIN_H

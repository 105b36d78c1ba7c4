// The host's configuration object over INI text, as mdhost and the tests hand it to the
// plug-in. The text is read by ini_reader.h, on every system alike.
#ifndef MDLINK_TOOLS_COMMON_INI_CONFIG_H
#define MDLINK_TOOLS_COMMON_INI_CONFIG_H

#include <map>
#include <mutex>
#include <string>

#include "host/api/hostapi.h"
#include "ini_reader.h"

namespace mdtools {

// The host's configuration object, read from INI text (sections "LNKMD", "miscconfig",
// "exchange_enable" and any other).
class IniConfig : public IHostConfig {
  public:
    IniConfig() = default;
    virtual ~IniConfig() = default;
    // Adds the keys of the text (later keys replace earlier ones). False when a line is no
    // INI; `fault`, when given, then names the first such line (the keys of the good lines
    // are added all the same). The text ends at its first NUL.
    bool LoadText(const std::string& ini, IniFault* fault = nullptr);
    // The same for the content of a file. False as well when the file cannot be read; then
    // `fault->line` is 0.
    bool LoadFile(const std::string& path, IniFault* fault = nullptr);
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Erase(const std::string& section, const std::string& key);
    void Clear();

    int MDCALL Revision() override { return 1; }
    int MDCALL SectionCount() override;
    int MDCALL HasSection(const char* section) override;
    int MDCALL HasKey(const char* section, const char* key) override;
    const char* MDCALL SourceName() override;
    const char* MDCALL GetString(const char* section, const char* key, const char* def) override;
    int MDCALL GetInt(const char* section, const char* key, int def) override;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::string>> m_values;
    std::string m_source;
};

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_INI_CONFIG_H

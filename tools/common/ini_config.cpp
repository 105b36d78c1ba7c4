/*
 * Keeps INI values in a map of sections, each a map of keys, and answers the plug-in's lookups
 * from it. Both loaders run the text through ReadIniText, whose callback stores one value at a
 * time with Set, so loading adds to what is already there. A single mutex guards the map and the
 * source name; it is taken per operation, so a lookup during a load can see part of the new
 * values.
 */
#include "ini_config.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace mdtools {

bool IniConfig::LoadText(const std::string& ini, IniFault* fault) {
    // The text ends at a NUL, as a C string handed over by a host would.
    IniFault found = ReadIniText(ini.substr(0, ini.find('\0')),
                                 [this](const std::string& section, const std::string& name,
                                        const std::string& value) { Set(section, name, value); });
    bool read = found.line == 0;
    if (fault != nullptr) *fault = std::move(found);
    return read;
}

bool IniConfig::LoadFile(const std::string& path, IniFault* fault) {
    {
        // The lock ends with this block because the callback below takes the same mutex in Set,
        // and one thread cannot lock a std::mutex twice. The name is kept even when the file
        // cannot be opened.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (fault != nullptr) *fault = IniFault{0, "cannot be read"};
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    IniFault found =
        ReadIniText(content.str(), [this](const std::string& section, const std::string& name,
                                          const std::string& value) { Set(section, name, value); });
    bool read = found.line == 0;
    if (fault != nullptr) *fault = std::move(found);
    return read;
}

// A continuation line arrives as a further value of the same name, so the last one replaces those
// before it.
void IniConfig::Set(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[section][key] = value;
}

// The section stays in the map after its last key is gone, so HasSection still finds it.
void IniConfig::Erase(const std::string& section, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(section);
    if (it != m_values.end()) it->second.erase(key);
}

// Leaves m_source alone: SourceName still gives the last file name.
void IniConfig::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.clear();
}

int MDCALL IniConfig::SectionCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_values.size());
}

int MDCALL IniConfig::HasSection(const char* section) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return section != nullptr && m_values.count(section) != 0;
}

int MDCALL IniConfig::HasKey(const char* section, const char* key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (section == nullptr || key == nullptr) return 0;
    auto it = m_values.find(section);
    return it != m_values.end() && it->second.count(key) != 0;
}

// The pointer leads into m_source and holds only until the next LoadFile.
const char* MDCALL IniConfig::SourceName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_source.empty() ? nullptr : m_source.c_str();
}

// The returned text stays valid while the key is not set again: map nodes are stable.
const char* MDCALL IniConfig::GetString(const char* section, const char* key, const char* def) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (section == nullptr || key == nullptr) return def;
    auto it = m_values.find(section);
    if (it == m_values.end()) return def;
    auto value = it->second.find(key);
    return value == it->second.end() ? def : value->second.c_str();
}

int MDCALL IniConfig::GetInt(const char* section, const char* key, int def) {
    // GetString takes the mutex itself, so it must not be held here.
    const char* text = GetString(section, key, nullptr);
    if (text == nullptr || *text == '\0') return def;
    char* end = nullptr;
    // Base 0 goes by the prefix: "0x10" gives 16, "010" gives 8. Reading stops at the first
    // character that does not fit, so "12ab" gives 12.
    long value = strtol(text, &end, 0);
    return end == text ? def : static_cast<int>(value);
}

}  // namespace mdtools

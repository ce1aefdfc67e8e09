/*
 * Each read builds its own IniFile and loads path_, so no parsed state is shared between calls. An
 * unreadable file, like a missing key, yields the default.
 */
#include "base/Settings.h"

#include "base/IniFile.h"

namespace voltaris {

std::string Settings::readString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    IniFile ini;
    if (!ini.load(path_)) return defaultValue;
    return ini.getString(section, key, defaultValue);
}

long Settings::readInt(const std::string& section, const std::string& key, long defaultValue) const {
    IniFile ini;
    if (!ini.load(path_)) return defaultValue;
    return ini.getInt(section, key, defaultValue);
}

}  // namespace voltaris

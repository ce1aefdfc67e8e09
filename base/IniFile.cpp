#include "base/IniFile.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace voltaris {

struct IniFile::Impl {
    CSimpleIniA ini{false, false, true};  // not UTF-8, no multi-key, multi-line values
    Impl() { ini.SetSpaces(false); }      // "0x4A=0x1F", as the files we read are written
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

bool IniFile::load(const std::filesystem::path& path) {
    impl_->ini.Reset();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    return loadFromString(ss.str());
}

bool IniFile::loadFromString(const std::string& text) {
    impl_->ini.Reset();
    return impl_->ini.LoadData(text.data(), text.size()) >= 0;
}

std::optional<std::string> IniFile::value(const std::string& section, const std::string& key) const {
    const char* v = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string IniFile::getString(const std::string& section, const std::string& key, const std::string& def) const {
    return value(section, key).value_or(def);
}

long IniFile::getInt(const std::string& section, const std::string& key, long def) const {
    auto v = value(section, key);
    if (!v) return def;
    std::string_view s = *v;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long result = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), result, base);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return def;
    return negative ? -result : result;
}

std::vector<std::string> IniFile::sections() const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& n : names) out.emplace_back(n.pItem);
    return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllKeys(section.c_str(), names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& n : names) out.emplace_back(n.pItem);
    return out;
}

void IniFile::setString(const std::string& section, const std::string& key, const std::string& value) {
    impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
}

void IniFile::clearSection(const std::string& section) {
    for (const std::string& key : keys(section)) impl_->ini.Delete(section.c_str(), key.c_str());
}

std::string IniFile::text() const {
    std::string data;
    impl_->ini.Save(data);  // only fails on a failed allocation, which throws first
    return data;
}

bool IniFile::save(const std::filesystem::path& path) const {
    const std::string data = text();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace voltaris

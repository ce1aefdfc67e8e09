/*
 * Hides SimpleIni behind Impl so only this file includes it. Every load ends in loadFromString,
 * which resets the parser, clears the error and scans the raw text for a repeated section before
 * SimpleIni parses it. Reads go through value: getString adds a default, and getInt parses the
 * sign and the 0x prefix itself. sections and keys sort by load order, and clearSection deletes
 * keys one at a time.
 */
#include "base/IniFile.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/FileSafety.h"

namespace voltaris {

struct IniFile::Impl {
    // Not UTF-8, no multi-key, no multi-line values: a value "<<<END" is that text.
    CSimpleIniA ini{false, false, false};
    // Set only by load when a file exists but is refused; each loadFromString empties it, and a
    // successful load leaves it empty.
    std::string error;
    // Found in the raw text at each load, since the parsed data no longer shows the second header.
    std::optional<std::string> repeated;
    Impl() { ini.SetSpaces(false); }  // "0x4A=0x1F", as the files we read are written
};

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    // Drops '\r' too, so a line of a CRLF file compares like one of an LF file.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The first section header that repeats an earlier one, compared as the
// reader compares names (without case, blanks around the name ignored).
std::optional<std::string> findRepeatedSection(std::string_view text) {
    std::vector<std::string> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // With no newline left, the rest is the last line and the loop ends after it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with('[')) continue;
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) continue;
        // The line starts with '[', so close is at least 1: "[ Config ]" gives "Config".
        const std::string_view name = trimmed(line.substr(1, close - 1));
        std::string key = lower(name);
        // Returns the later spelling as written: "[Chip]" then "[CHIP]" gives "CHIP".
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::string(name);
        seen.push_back(std::move(key));
    }
    return std::nullopt;
}

}  // namespace

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

bool IniFile::load(const std::filesystem::path& path) {
    InputFile file = readInputFile(path);
    // A missing file is not an error: it loads as empty text and leaves error() empty.
    if (!file.text && file.error == ENOENT) return loadFromString("");
    if (!file.text) {
        // Runs before error is set because loadFromString clears error; the other order would lose
        // the message.
        loadFromString("");
        impl_->error = cannotReadText(path, file.reason);
        return false;
    }
    return loadFromString(*file.text);
}

bool IniFile::loadFromString(const std::string& text) {
    impl_->ini.Reset();
    impl_->error.clear();
    impl_->repeated = findRepeatedSection(text);
    // The repeated-section scan has already run, even when LoadData fails here.
    return impl_->ini.LoadData(text.data(), text.size()) >= 0;
}

const std::string& IniFile::error() const { return impl_->error; }

std::optional<std::string> IniFile::repeatedSection() const { return impl_->repeated; }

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
    // Requiring more than two characters keeps a bare "0x" in base 10, where from_chars stops at
    // 'x' and the default results. "-0x1F" gives -31.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long result = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), result, base);
    // Empty digits ("", "+"), trailing text or overflow (result_out_of_range) all give the
    // default.
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return def;
    return negative ? -result : result;
}

std::vector<std::string> IniFile::sections() const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    // The names come unordered, so they are sorted by load order to keep file order.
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
    // keys() returns a copy, so deleting while looping leaves the list being walked unchanged.
    for (const std::string& key : keys(section)) impl_->ini.Delete(section.c_str(), key.c_str());
}

std::string IniFile::text() const {
    std::string data;
    impl_->ini.Save(data);  // only fails on a failed allocation, which throws first
    return data;
}

}  // namespace voltaris

#pragma once
// The one wrapper over SimpleIni. Sections and keys compare without regard to
// case; lists come back in file order; a missing file reads as empty. Values
// are single lines: "<<<" starts no multi-line block.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voltaris {

class IniFile {
public:
    IniFile();
    ~IniFile();
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;

    // False when the file exists but cannot be read (not a regular file, over
    // 16 MiB, no permission), with the reason in error(); a missing file loads empty.
    bool load(const std::filesystem::path& path);
    bool loadFromString(const std::string& text);
    // Why the last load failed: "cannot read 'FILE': REASON".
    const std::string& error() const;

    // A section whose name stands twice in the text (the second spelling), or
    // nothing. Lookups read such a file in order, the later value winning,
    // but its keys() merge both: a reader that replays keys in order refuses it.
    std::optional<std::string> repeatedSection() const;

    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    std::string getString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal or 0x-prefixed hexadecimal; anything else gives the default.
    long getInt(const std::string& section, const std::string& key, long def) const;

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;

    void setString(const std::string& section, const std::string& key, const std::string& value);
    // Removes every key of the section; the section keeps its place and comment.
    void clearSection(const std::string& section);
    // The whole file as a save writes it: "key=value" lines, sections in
    // file order, comments and foreign entries kept.
    std::string text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace voltaris

#pragma once
// settings.ini in the working directory, read afresh at every use so that an
// edit takes effect at the next read. A missing file or key gives the default.
#include <filesystem>
#include <string>

namespace voltaris {

class Settings {
public:
    explicit Settings(std::filesystem::path path = "./settings.ini") : path_(std::move(path)) {}

    std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Decimal, or hexadecimal with a 0x prefix.
    long readInt(const std::string& section, const std::string& key, long defaultValue) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace voltaris

#include "recording/Writer.h"

#include <algorithm>
#include <cctype>

namespace voltaris::recording {

std::optional<Format> formatOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".csv") return Format::Csv;
    if (ext == ".h5" || ext == ".hdf5") return Format::Hdf5;
    return std::nullopt;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t n = maxBytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace voltaris::recording

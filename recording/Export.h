#pragma once
// A span of a recording written as a CSV recording (recording/CsvWriter.h's
// format), read a piece at a time so that a long span never needs all of it
// in memory. The window's range export and `voltaris-cli export` both use it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "recording/Reader.h"

namespace voltaris::recording {

inline constexpr std::uint64_t kExportPieceRows = 1u << 20;

// The samples in [fromS, toS] (seconds from the recording's start) into
// `file`, replaced only once complete (an empty span writes the header).
// Nothing on success; else why not, and `file` is as it was. `rows`, when
// given, gets the number of samples written. `progress`, when given, hears
// (samples written, samples in all) before each piece; false from it stops
// the export, its message ending in kExportCancelled.
using ExportProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
inline constexpr const char* kExportCancelled = "cancelled";
std::optional<std::string> exportSpan(const Reader& reader, double fromS, double toS, const std::filesystem::path& file,
                                      std::uint64_t* rows = nullptr, std::uint64_t pieceRows = kExportPieceRows,
                                      const ExportProgress& progress = {});

// The same onto an open descriptor, `name` in the messages: `voltaris-cli
// export -o -` to standard output.
std::optional<std::string> exportSpanToStream(const Reader& reader, double fromS, double toS, int fd,
                                              const std::string& name, std::uint64_t* rows = nullptr,
                                              std::uint64_t pieceRows = kExportPieceRows,
                                              const ExportProgress& progress = {});

}  // namespace voltaris::recording

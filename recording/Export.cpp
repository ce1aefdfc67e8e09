#include "recording/Export.h"

#include <algorithm>
#include <vector>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "recording/CsvWriter.h"

namespace voltaris::recording {

std::optional<std::string> exportSpan(const Reader& reader, double fromS, double toS, const std::filesystem::path& file,
                                      std::uint64_t* rows, std::uint64_t pieceRows, const ExportProgress& progress) {
    // Whoever asks: never over the recording read, nor one being recorded to.
    const std::filesystem::path inputs[] = {reader.file()};
    if (const NewOutputTarget target = checkNewOutput(file, {true, inputs}); !target.ok())
        return "Cannot export to " + quotedPath(file) + ": " + target.problem;
    // Not a structured binding: clang 14 cannot capture one.
    const std::pair<std::uint64_t, std::uint64_t> span = reader.rowsBetween(fromS, toS);
    const std::uint64_t first = span.first, last = span.second;
    std::uint64_t row = first;
    std::vector<Sample> piece;
    const auto error = exportSampleBatches(file, [&](std::string& failure) -> std::span<const Sample> {
        const std::uint64_t n = std::min(last - row, std::max<std::uint64_t>(pieceRows, 1));
        if (n == 0) return {};
        if (progress && !progress(row - first, last - first)) {
            failure = kExportCancelled;
            return {};
        }
        auto samples = reader.readSamples(row, n);
        if (!samples) {
            failure = "reading " + quotedPath(reader.file()) + " failed";
            return {};
        }
        row += n;
        piece = std::move(*samples);
        return piece;
    });
    if (rows) *rows = error ? 0 : row - first;
    return error;
}

}  // namespace voltaris::recording

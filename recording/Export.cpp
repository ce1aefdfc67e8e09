/*
 * Exports a span of a recording's rows by feeding them to CsvWriter's batch exporters a piece at a
 * time. SpanPieces walks the row range from rowsBetween in steps of pieceRows, asks progress
 * before each step and turns a cancel or a failed read into the failure text that ends the export.
 * exportSpan first refuses a target that clashes with the reader's own file; exportSpanToStream
 * writes straight to the descriptor without that check.
 */
#include "recording/Export.h"

#include <algorithm>
#include <vector>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "recording/CsvWriter.h"

namespace voltaris::recording {

namespace {

// The span's samples a piece at a time, for exportSampleBatches and streamSampleBatches.
struct SpanPieces {
    SpanPieces(const Reader& r, std::pair<std::uint64_t, std::uint64_t> rows, std::uint64_t rowsAtATime,
               const ExportProgress& p)
        : reader(r), first(rows.first), last(rows.second), pieceRows(rowsAtATime), progress(p), row(rows.first) {}
    const Reader& reader;
    std::uint64_t first, last, pieceRows;
    const ExportProgress& progress;
    std::uint64_t row;
    std::vector<Sample> piece;

    std::span<const Sample> next(std::string& failure) {
        // At most pieceRows rows, but at least one, so a piece size of 0 cannot stall the loop; n
        // is 0 only once row reaches last, and that empty span ends the export. E.g. 2.5 M rows at
        // 1 M a piece give 1 M, 1 M, 0.5 M, then empty.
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
        // The returned span points into piece, so it holds only until the next call replaces it.
        piece = std::move(*samples);
        return piece;
    }
};

}  // namespace

std::optional<std::string> exportSpan(const Reader& reader, double fromS, double toS, const std::filesystem::path& file,
                                      std::uint64_t* rows, std::uint64_t pieceRows, const ExportProgress& progress) {
    // Whoever asks: never over the recording read, nor one being recorded to.
    const std::filesystem::path inputs[] = {reader.file()};
    // The reader's file is passed among the inputs, so the export is refused before anything is
    // read when it would land on it.
    if (const NewOutputTarget target = checkNewOutput(file, {true, inputs}); !target.ok())
        return "Cannot export to " + quotedPath(file) + ": " + target.problem;
    SpanPieces pieces(reader, reader.rowsBetween(fromS, toS), pieceRows, progress);
    const auto error = exportSampleBatches(file, [&pieces](std::string& failure) { return pieces.next(failure); });
    // Rows advanced past the first, reported as 0 on any failure, a cancel after some pieces
    // included.
    if (rows) *rows = error ? 0 : pieces.row - pieces.first;
    return error;
}

std::optional<std::string> exportSpanToStream(const Reader& reader, double fromS, double toS, int fd,
                                              const std::string& name, std::uint64_t* rows, std::uint64_t pieceRows,
                                              const ExportProgress& progress) {
    SpanPieces pieces(reader, reader.rowsBetween(fromS, toS), pieceRows, progress);
    const auto error = streamSampleBatches(fd, name, [&pieces](std::string& failure) { return pieces.next(failure); });
    if (rows) *rows = error ? 0 : pieces.row - pieces.first;
    return error;
}

}  // namespace voltaris::recording

#pragma once
// What every recording writer does, whatever its format. The session hands
// each writer every sample the board sent (the store's frame hook, before it
// thins them out) and the activity log's lines; a writer thread of its own
// formats and writes them, so the receive thread never waits for the disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/SampleStore.h"

namespace voltaris::recording {

// What a file says about where its samples came from (the HDF5 format keeps it).
struct RecordingInfo {
    std::string kitType;         // "QVKIT6200"
    std::string firmware;        // "1.05"
    std::string programVersion;  // "2.1"
    double samplePeriodMs = 0.32;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> registers;  // address, value at the start
    // 1 where that value was read from the chip, 0 where not (the tree's
    // placeholder, or a value set since); missing entries count as read.
    std::vector<std::uint8_t> registerRead;
    int ruleCheckLevel = 0;  // -1: not run
    std::vector<std::string> ruleCheckLines;
    std::vector<std::string> thresholdNames;
    std::vector<double> thresholdVolts;
    std::vector<std::uint8_t> thresholdRead;  // 1 where computed from registers read (or fixed); as registerRead
};

struct WriterOptions {
    RecordingInfo info;
    // Any thread: the link's count of dropped frames, marked in the file.
    std::function<std::uint64_t()> droppedFrames;
    // An existing non-empty file is replaced only when asked to.
    bool overwrite = false;
    // Added to "it already exists": how this front end allows it, "(use --overwrite to replace it)".
    std::string overwriteHint;
};

class Writer {
public:
    virtual ~Writer() = default;

    // Why `file` would be refused by start(), without creating anything.
    virtual std::optional<std::string> problem(const std::filesystem::path& file,
                                               const WriterOptions& options) const = 0;
    // Creates the file (or its in-progress file), locks it and starts the
    // writer thread. Nothing on success; else why not, naming the file, and
    // nothing was created.
    virtual std::optional<std::string> start(const std::filesystem::path& file, const WriterOptions& options) = 0;
    // Any thread, cheap: one frame's samples and their period. Ignored while not recording.
    virtual void pushFrame(std::span<const Sample> samples, double periodMs) = 0;
    // Any thread: an activity-log line, timed from the start.
    virtual void pushEvent(const std::string& text) = 0;
    // Writes what was pushed and finishes the file. Nothing on success, else the text to show.
    virtual std::optional<std::string> stop() = 0;
    // Ends a recording that has just started and removes what it created.
    virtual void abandon() = 0;
    // Never blocks: a write failure since the last call, once. The recording
    // has then ended; the file keeps exactly the samples it says it saved.
    virtual std::optional<std::string> pollFailure() = 0;

    virtual bool recording() const = 0;
    // The file the data goes to (a link's target).
    virtual const std::filesystem::path& file() const = 0;
    // Samples handed to the file so far (any thread).
    virtual std::uint64_t samplesWritten() const = 0;
};

enum class Format { Csv, Hdf5 };

// By the name's extension, in any case: ".csv", ".h5" or ".hdf5".
std::optional<Format> formatOf(const std::filesystem::path& file);
inline constexpr std::string_view kFormatChoices = "a .csv (CSV) or .h5 / .hdf5 (HDF5) name";

// The longest start of `text` of at most `maxBytes` bytes that ends on a
// UTF-8 character boundary (fixed-size text fields in files).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace voltaris::recording

#pragma once
// Recovery of a recording whose program stopped without closing it (a
// crash, SIGKILL, power loss), in either format.
//
// HDF5: single-writer mode left the file consistent as of its last flush,
// but marked open, so plain readers (h5py without swmr=True) refuse it.
// recover() copies what was flushed into a new file under a unique name in
// the same folder, trims the datasets to a common length, completes the
// summary levels from the samples, checks that the copy opens as a
// recording, and renames it over the old one (a symbolic link's target; the
// file's mode kept): a plain HDF5 file that any reader opens.
//
// CSV: the writer's FILE.recording-in-progress (given by either name) loses
// its torn last line and takes the name FILE, or FILE-recovered.csv when
// FILE exists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace voltaris::recording {

struct RecoverResult {
    bool wasComplete = false;  // nothing to do: the file was closed properly
    std::uint64_t samples = 0;
    double durationS = 0;
    std::filesystem::path file;  // the recording as it now is
};

// Asked between pieces of work; true stops the recovery (its message then ends in kRecoverCancelled).
using RecoverStop = std::function<bool()>;
inline constexpr const char* kRecoverCancelled = "cancelled";

// Nothing on success (`result` filled); else why not, and the file is as it
// was, with nothing left beside it. A file a writer holds locked is refused.
// The file must not be open in this process (a Reader on it): HDF5 shares an
// open file, and it would then look finished.
std::optional<std::string> recover(const std::filesystem::path& file, RecoverResult& result,
                                   const RecoverStop& stop = {});

}  // namespace voltaris::recording

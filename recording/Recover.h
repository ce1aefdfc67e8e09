#pragma once
// Recovery of a recording whose program stopped without closing it (a
// crash, SIGKILL, power loss). HDF5's single-writer mode left the file
// consistent as of its last flush, but marked open: plain readers (h5py
// without swmr=True) refuse it. recover() copies what was flushed into a new
// file, trims the datasets to a common length, completes the summary levels
// from the samples, and renames the new file over the old one: a plain HDF5
// file that any reader opens.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace voltaris::recording {

struct RecoverResult {
    bool wasComplete = false;  // nothing to do: the file was closed properly
    std::uint64_t samples = 0;
    double durationS = 0;
};

// Nothing on success (`result` filled); else why not, and the file is as it was.
// The file must not be open in this process (a Reader on it): HDF5 shares an
// open file, and it would then look finished.
std::optional<std::string> recover(const std::filesystem::path& file, RecoverResult& result);

}  // namespace voltaris::recording

#pragma once
// Files the user names. An input is read only when it is a regular file of a
// bounded size, so /dev/zero cannot exhaust memory and a FIFO cannot block.
// An output is checked before anything is measured or written, so a device
// node, FIFO, socket or folder is never written to or renamed over, a
// symbolic link is written through to its target, and a read-only file stays.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace voltaris {

inline constexpr std::uintmax_t kMaxInputBytes = std::uintmax_t{16} << 20;

struct InputFile {
    std::optional<std::string> text;  // the whole file, when it was read
    int error = 0;                    // the system's errno when it refused; ENOENT: the file is missing
    std::string reason;               // why not, when not read: "No such file or directory", "it is a FIFO", ...
};

// Stats the path first (a device is never opened), opens it non-blocking,
// checks the open file again, and reads at most `limit` bytes.
InputFile readInputFile(const std::filesystem::path& path, std::uintmax_t limit = kMaxInputBytes);

// "cannot read 'FILE': REASON", the message for an input that was not read.
std::string cannotReadText(const std::filesystem::path& path, const std::string& reason);

struct OutputTarget {
    // Where the bytes go: a symbolic link's final target, else the path itself.
    // A writer that renames a new file over it renames over this path, so the
    // link stays a link.
    std::filesystem::path path;
    bool exists = false;
    std::string problem;  // empty when it may be written: "it is a FIFO", "it is read-only", ...
    bool ok() const { return problem.empty(); }
};

// An output must be absent in a folder that exists and may be written, or a
// regular file the user may write that is not read-only (also for root, who
// could write it anyway: the user marked it so).
OutputTarget checkOutput(const std::filesystem::path& path);

// Just before a rename over `target`: it is still absent or a regular file.
// Nothing when so, else the reason as checkOutput gives it.
std::optional<std::string> replaceProblem(const std::filesystem::path& target);

}  // namespace voltaris

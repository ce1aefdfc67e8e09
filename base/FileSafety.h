#pragma once
// Files the user names. An input is read only when it is a regular file of a
// bounded size, so /dev/zero cannot exhaust memory and a FIFO cannot block.
// An output is checked before anything is measured or written, so a device
// node, FIFO, socket or folder is never written to or renamed over, a
// symbolic link is written through to its target, and a read-only file stays.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// checkOutput, and more for a file of samples or any other output that must
// never replace something silently: an existing non-empty file is refused
// unless `overwrite` (problem "it already exists", `existing` set, so that a
// front end can name its own way to allow it); a file that is one of
// `inputs` (the same inode) is always refused, and so is a file a writer
// holds locked.
struct NewOutputRules {
    bool overwrite = false;
    std::span<const std::filesystem::path> inputs;
};
struct NewOutputTarget : OutputTarget {
    bool existing = false;  // refused only because it exists and overwrite was not given
};
NewOutputTarget checkNewOutput(const std::filesystem::path& path, const NewOutputRules& rules = {});

// A writer's claim on the file it writes. An open-file-description lock
// (F_OFD_SETLK): it conflicts with every other open of the file, also from
// this process, lasts as long as the descriptor it was taken on, and is
// independent of the flock() locks HDF5 takes itself. Readers take none, so
// they still open a live file.
class WriterLock {
public:
    WriterLock() = default;
    // Opens `path` (which must exist) for writing and locks it. Not held(),
    // and `error` set (EAGAIN: another writer holds it), when it cannot.
    static WriterLock take(const std::filesystem::path& path, int& error);
    ~WriterLock();
    WriterLock(WriterLock&& other) noexcept;
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};
// Locks an already open descriptor (opened for writing); false with errno set
// when another holds the lock. The lock ends when that descriptor is closed.
bool lockForWriting(int fd);
// Whether a writer holds `path` (through a link: its target) locked.
bool lockedByWriter(const std::filesystem::path& path);
// Why a file a writer holds is refused as an output or for recovery.
inline constexpr const char* kLockedText = "it is being recorded to; wait for that recording to finish";

// Just before a rename over `target`: it is still absent or a regular file.
// Nothing when so, else the reason as checkOutput gives it.
std::optional<std::string> replaceProblem(const std::filesystem::path& target);

}  // namespace voltaris

/*
 * POSIX checks for files the program reads and writes. readInputFile accepts only regular files
 * within a size limit and reads them through a non-blocking descriptor, checking type and size
 * again. checkOutput follows symbolic links to the final target and checks that the target and its
 * folder are writable. checkNewOutput also refuses an input file, a file locked by a writer, and
 * an existing non-empty file unless overwriting is allowed. WriterLock owns a descriptor holding
 * an open-file-description write lock, which lockedByWriter tests for.
 */
#include "base/FileSafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/Format.h"

namespace voltaris {

namespace {

// What a path that is not a regular file is, for messages.
std::string kindProblem(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a FIFO";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    return "it is not a regular file";
}

std::string sizeProblem(std::uintmax_t limit) {
    // Whole mebibytes are shown in MiB: a limit of 67108864 gives "64 MiB", while 1000000 gives
    // "1000000 bytes".
    if (limit % (1u << 20) == 0) return "it is larger than " + std::to_string(limit >> 20) + " MiB";
    return "it is larger than " + std::to_string(limit) + " bytes";
}

InputFile refused(int error, std::string reason) {
    InputFile r;
    r.error = error;
    r.reason = std::move(reason);
    return r;
}

// Follows symbolic links (relative ones from the link's folder) to the path
// they end at, which need not exist. Nothing on a loop or an unreadable link.
std::optional<std::filesystem::path> finalTarget(std::filesystem::path path, int& error) {
    // At most 40 links are followed; after that the walk fails with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A path that does not exist or is not a link ends the walk and is returned as it is.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) {
            error = ec.value();
            return std::nullopt;
        }
        // A relative target is taken from the link's folder: a link /a/b pointing to c gives /a/c.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = ELOOP;
    return std::nullopt;
}

}  // namespace

InputFile readInputFile(const std::filesystem::path& path, std::uintmax_t limit) {
    // An empty path is refused as not found without a system call.
    if (path.empty()) return refused(ENOENT, errnoText(ENOENT));
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0) return refused(errno, errnoText(errno));
    if (!S_ISREG(st.st_mode)) return refused(0, kindProblem(st.st_mode));
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return refused(0, sizeProblem(limit));
    // Non-blocking, and checked again: the path may have become a FIFO since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refused(errno, errnoText(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        // errno is saved before close. If fstat itself failed, st still holds the earlier regular
        // mode, so the error is reported rather than a kind.
        return S_ISREG(st.st_mode) ? refused(err, errnoText(err)) : refused(0, kindProblem(st.st_mode));
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return refused(err, errnoText(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) {  // it grew while being read
            ::close(fd);
            return refused(0, sizeProblem(limit));
        }
    }
    ::close(fd);
    InputFile r;
    r.text = std::move(text);
    return r;
}

std::string cannotReadText(const std::filesystem::path& path, const std::string& reason) {
    return "cannot read " + quotedPath(path) + ": " + reason;
}

OutputTarget checkOutput(const std::filesystem::path& path) {
    OutputTarget out;
    out.path = path;
    if (path.empty()) {
        out.problem = "no file name";
        return out;
    }
    int error = 0;
    const auto target = finalTarget(path, error);
    if (!target) {
        out.problem = errnoText(error);
        return out;
    }
    // From here on, the checked and returned path is the final target, not the link.
    out.path = *target;
    struct stat st {};
    if (::stat(out.path.c_str(), &st) == 0) {
        out.exists = true;
        if (!S_ISREG(st.st_mode)) {
            out.problem = kindProblem(st.st_mode);
        } else if (::faccessat(AT_FDCWD, out.path.c_str(), W_OK, AT_EACCESS) != 0) {
            out.problem = errnoText(errno);
        } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            out.problem = "it is read-only";
        }
    } else if (errno != ENOENT) {
        out.problem = errnoText(errno);
        return out;
    }
    if (!out.problem.empty()) return out;
    // Writers create their new file beside the target and rename it.
    std::filesystem::path folder = out.path.parent_path();
    // A bare file name's folder is the working directory.
    if (folder.empty()) folder = ".";
    int folderError = 0;
    if (::stat(folder.c_str(), &st) != 0) {
        folderError = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        folderError = ENOTDIR;
    } else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
        folderError = errno;
    }
    if (folderError != 0) out.problem = "the folder " + quotedPath(folder) + ": " + errnoText(folderError);
    return out;
}

NewOutputTarget checkNewOutput(const std::filesystem::path& path, const NewOutputRules& rules) {
    NewOutputTarget out;
    // Starts from checkOutput's result, so out.path is already the link's target.
    static_cast<OutputTarget&>(out) = checkOutput(path);
    // A refused or missing target needs no further checks.
    if (!out.ok() || !out.exists) return out;
    struct stat st {};
    if (::stat(out.path.c_str(), &st) != 0) {
        out.problem = errnoText(errno);
        return out;
    }
    for (const auto& input : rules.inputs) {
        struct stat in {};
        // The same device and inode means the target is one of the inputs, even under another name
        // or through a link.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            out.problem = "it is the file being read";
            return out;
        }
    }
    if (lockedByWriter(out.path)) {
        out.problem = kLockedText;
    } else if (st.st_size > 0 && !rules.overwrite) {
        out.problem = "it already exists";
        out.existing = true;
    }
    return out;
}

bool lockForWriting(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The zeroed struct gives l_len 0, which locks the whole file; F_OFD_SETLK fails at once
    // instead of waiting when another open file description holds a conflicting lock.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool lockedByWriter(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool locked = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct flock lock {};
        lock.l_type = F_RDLCK;  // what a writer's lock would refuse
        lock.l_whence = SEEK_SET;
        // F_OFD_GETLK sets l_type to F_UNLCK when the read lock could be placed, and otherwise
        // describes the conflicting lock.
        locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    }
    ::close(fd);
    return locked;
}

WriterLock WriterLock::take(const std::filesystem::path& path, int& error) {
    WriterLock held;
    error = 0;
    // Opened for writing, since a write lock needs a descriptor open for writing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return held;
    }
    if (!lockForWriting(fd)) {
        // EACCES from a refused lock is reported as EAGAIN, so both ways of reporting "held
        // elsewhere" read the same.
        error = errno == EACCES ? EAGAIN : errno;
        ::close(fd);
        return held;
    }
    held.fd_ = fd;
    return held;
}

WriterLock::~WriterLock() { release(); }

// The moved-from lock keeps fd -1, so its destructor closes nothing.
WriterLock::WriterLock(WriterLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
    if (this != &other) {
        // The lock held before is released first; closing its descriptor drops that lock.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void WriterLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> replaceProblem(const std::filesystem::path& target) {
    struct stat st {};
    // lstat, not stat: a link at the target is refused as not a regular file instead of being
    // followed.
    if (::lstat(target.c_str(), &st) != 0) {
        // Nothing at the target is no problem.
        if (errno == ENOENT) return std::nullopt;
        return errnoText(errno);
    }
    if (!S_ISREG(st.st_mode)) return kindProblem(st.st_mode);
    return std::nullopt;
}

}  // namespace voltaris

#pragma once
// A small tmpfs mounted on a folder the test made, for running out of disk
// space on purpose; unmounted when the test is done. Needs the right to mount
// (root in CI): a test skips when it is not there.
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace voltaris::test {

class SmallDisk {
public:
    // `folder` is created inside a folder of the test's own (a TempDir that outlives this).
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : path_(folder) {
        std::error_code ec;
        std::filesystem::create_directory(path_, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace voltaris::test

/*
 * Tests the file checks run before reading inputs and writing outputs. readInputFile refuses
 * anything but a regular file within a size limit, and checkOutput resolves links to the real
 * target and refuses what cannot be written as a regular file. checkNewOutput also refuses
 * replacing an existing file or an input, while WriterLock and lockedByWriter mark a file as being
 * written. A Zoo fixture creates one entry of each kind in a temporary folder, and table-driven
 * cases compare the error number and reason text each check returns.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "TempDir.h"
#include "base/FileSafety.h"

using namespace voltaris;
using voltaris::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A folder with one thing of every kind a user may name by mistake.
struct Zoo {
    TempDir dir;
    // Paths of the entries; socketFd keeps the bound socket open for the fixture's life, and the
    // destructor closes it.
    fs::path file, readOnly, folder, fifo, socket, link, danglingLink, loop;
    int socketFd = -1;

    Zoo() {
        file = dir.write("file.txt", "[A]\nb=1\n");
        readOnly = dir.write("read-only.txt", "kept");
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
        folder = dir.path() / "folder";
        fs::create_directory(folder);
        fifo = dir.path() / "fifo";
        ::mkfifo(fifo.c_str(), 0600);
        socket = dir.path() / "socket";
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most sun_path size − 1 bytes, so the zeroed last byte stays as the terminator.
        socket.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
        ::bind(socketFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        link = dir.path() / "link.txt";
        fs::create_symlink("file.txt", link);  // relative, from the link's folder
        danglingLink = dir.path() / "dangling.txt";
        fs::create_symlink(dir.path() / "made.txt", danglingLink);
        loop = dir.path() / "loop";
        // A link to its own name, so resolving it fails with ELOOP.
        fs::create_symlink("loop", loop);
    }
    ~Zoo() { ::close(socketFd); }
};

}  // namespace

TEST(FileSafety, InputsAreReadOnlyWhenRegularAndSmallEnough) {
    Zoo z;
    const auto big = z.dir.path() / "big";
    {  // sparse: no disk space needed
        z.dir.write("big", "");
        // One byte over kMaxInputBytes, the limit whose refusal text names 16 MiB.
        fs::resize_file(big, kMaxInputBytes + 1);
    }
    struct Case {
        fs::path path;
        int error;
        const char* reason;
    };
    // error is 0 when the kind or size is refused, and an errno when a system call fails; reason
    // then holds that error's text.
    const Case refused[] = {
        {z.dir.path() / "missing", ENOENT, "No such file or directory"},
        {z.folder, 0, "it is a folder"},
        {z.fifo, 0, "it is a FIFO"},  // refused at once: no writer is waited for
        {z.socket, 0, "it is a socket"},
        {big, 0, "it is larger than 16 MiB"},
        {z.loop, ELOOP, "Too many levels of symbolic links"},
        {"", ENOENT, "No such file or directory"},
        // Refused on its stat, so it is never opened.
        {"/dev/zero", 0, "it is a device"},
    };
    for (const auto& c : refused) {
        const InputFile r = readInputFile(c.path);
        EXPECT_FALSE(r.text) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(r.reason, c.reason) << c.path;
    }
    EXPECT_EQ(readInputFile(z.file).text, "[A]\nb=1\n");
    EXPECT_EQ(readInputFile(z.link).text, "[A]\nb=1\n");
    // file.txt holds 8 bytes, one over the limit of 7 given here.
    EXPECT_EQ(readInputFile(z.file, 7).reason, "it is larger than 7 bytes");
    EXPECT_EQ(cannotReadText("a b", "it is a FIFO"), "cannot read 'a b': it is a FIFO");
}

TEST(FileSafety, OutputsAreRegularWritableFilesReachedThroughLinks) {
    Zoo z;
    struct Case {
        fs::path path;
        fs::path target;
        bool exists;
        std::string problem;
    };
    // target is where the write would land: through a link, that is its target, even when the
    // target does not exist yet.
    const Case cases[] = {
        {z.file, z.file, true, ""},
        {z.dir.path() / "new.txt", z.dir.path() / "new.txt", false, ""},
        {z.link, z.dir.path() / "file.txt", true, ""},
        {z.danglingLink, z.dir.path() / "made.txt", false, ""},  // the link's target is created
        {z.readOnly, z.readOnly, true, "it is read-only"},
        {z.folder, z.folder, true, "it is a folder"},
        {z.fifo, z.fifo, true, "it is a FIFO"},
        {z.socket, z.socket, true, "it is a socket"},
        {z.loop, z.loop, false, "Too many levels of symbolic links"},
        {z.dir.path() / "gone" / "x.csv", z.dir.path() / "gone" / "x.csv", false,
         "the folder '" + (z.dir.path() / "gone").string() + "': No such file or directory"},
        {z.file / "x.csv", z.file / "x.csv", false, "Not a directory"},
        {"/dev/null", "/dev/null", true, "it is a device"},  // only stat'ed
    };
    for (const auto& c : cases) {
        const OutputTarget t = checkOutput(c.path);
        EXPECT_EQ(t.problem, c.problem) << c.path;
        EXPECT_EQ(t.ok(), c.problem.empty()) << c.path;
        // When a missing path is refused, path and exists are not checked.
        if (c.problem.empty() || c.exists) {
            EXPECT_EQ(t.path, c.target) << c.path;
            EXPECT_EQ(t.exists, c.exists) << c.path;
        }
    }
    struct stat st {};
    // Confirms that /dev/null is a character device here, so its case above really tests the
    // device refusal.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // replaceProblem returns no text for a regular file or a missing path, and the kind's reason
    // for a FIFO.
    EXPECT_EQ(replaceProblem(z.file), std::nullopt);
    EXPECT_EQ(replaceProblem(z.dir.path() / "new.txt"), std::nullopt);
    EXPECT_EQ(replaceProblem(z.fifo), "it is a FIFO");
}

TEST(FileSafety, NewOutputsNeverReplaceSilentlyAndLockedFilesAreRefused) {
    Zoo z;
    const fs::path empty = z.dir.write("empty.csv", "");
    const fs::path input = z.dir.write("in.h5", "data");
    const fs::path hardLink = z.dir.path() / "in-again.h5";
    fs::create_hard_link(input, hardLink);
    const fs::path inputs[] = {input};
    struct Case {
        fs::path path;
        bool overwrite;
        std::string problem;
        bool existing;
    };
    const Case cases[] = {
        {z.dir.path() / "new.csv", false, "", false},
        {empty, false, "", false},  // an empty file holds nothing to lose
        {z.file, false, "it already exists", true},
        {z.file, true, "", false},
        {z.link, false, "it already exists", true},  // judged by its target
        {input, true, "it is the file being read", false},
        {hardLink, true, "it is the file being read", false},  // the same inode by another name
        {z.readOnly, true, "it is read-only", false},
        {z.fifo, true, "it is a FIFO", false},
    };
    for (const auto& c : cases) {
        // Without overwrite, an existing non-empty target is refused; with it, inputs are still
        // compared by file identity, so a hard link to an input is refused too.
        const NewOutputTarget t = checkNewOutput(c.path, {c.overwrite, inputs});
        EXPECT_EQ(t.problem, c.problem) << c.path;
        EXPECT_EQ(t.existing, c.existing) << c.path;
    }

    // A writer's lock is seen through another open of the same file, also
    // from this process, and through a link; it ends with the writer.
    EXPECT_FALSE(lockedByWriter(z.file));
    int error = 0;
    WriterLock lock = WriterLock::take(z.file, error);
    ASSERT_TRUE(lock.held()) << error;
    EXPECT_TRUE(lockedByWriter(z.file));
    EXPECT_TRUE(lockedByWriter(z.link));
    // A locked file is refused as an output even with overwrite allowed.
    EXPECT_EQ(checkNewOutput(z.file, {true, {}}).problem, kLockedText);
    WriterLock second = WriterLock::take(z.file, error);
    EXPECT_FALSE(second.held());
    // A second take from the same process still fails, with EAGAIN in error.
    EXPECT_EQ(error, EAGAIN);
    // Moving the lock keeps it held; release in the new owner ends it.
    WriterLock moved = std::move(lock);
    EXPECT_TRUE(lockedByWriter(z.file));
    moved.release();
    EXPECT_FALSE(lockedByWriter(z.file));
    EXPECT_FALSE(lockedByWriter(z.dir.path() / "missing"));
    EXPECT_FALSE(lockedByWriter(z.fifo));  // never blocks on a FIFO
}

/*
 * Turns a recording left unfinished into one any reader opens, choosing the route by what the file
 * holds. A CSV leftover, found by its suffix or beside the named file, is cut back to its last
 * complete line and given its final name by a hard link. An HDF5 file written in single-writer
 * mode is copied group by group and dataset by dataset into a temporary file beside it. The copy's
 * datasets are then trimmed to a common length and the missing summary blocks rebuilt from the
 * samples. The copy is flushed while disk room is held back, read back as a recording, synced and
 * renamed over the original, and a RecoverStop callback is asked between pieces of work.
 */
#include "recording/Recover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "measure/Recording.h"
#include "measure/SampleStore.h"
#include "recording/Channels.h"
#include "recording/Hdf5.h"
#include "recording/Layout.h"
#include "recording/Reader.h"
#include "recording/Recorder.h"
#include "recording/Summary.h"

namespace voltaris::recording {

namespace {

// Callback for H5Aiterate2 that copies attribute `name` from src to the object whose id `data`
// points at. Strings go through the text helpers, so a scalar stays scalar (an empty read gives an
// empty string) and an array stays an array. Any other type is read in its native memory form and
// written with the source's file type and dataspace. Returning -1 stops the iteration and makes it
// report failure.
herr_t copyAttribute(hid_t src, const char* name, const H5A_info_t*, void* data) {
    const hid_t dst = *static_cast<hid_t*>(data);
    h5::Id attr(H5Aopen(src, name, H5P_DEFAULT));
    h5::Id type(H5Aget_type(attr.get()));
    h5::Id space(H5Aget_space(attr.get()));
    if (H5Tget_class(type.get()) == H5T_STRING) {
        const auto texts = h5::readTextsAttribute(src, name);
        const bool ok = H5Sget_simple_extent_type(space.get()) == H5S_SCALAR
                            ? h5::writeAttribute(dst, name, texts.empty() ? std::string() : texts.front())
                            : h5::writeAttribute(dst, name, texts);
        return ok ? 0 : -1;
    }
    h5::Id mem(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
    const hssize_t n = H5Sget_simple_extent_npoints(space.get());
    // Room for at least one element, so a buffer exists even when the point count comes back as
    // zero or less.
    std::vector<unsigned char> buf(H5Tget_size(mem.get()) * static_cast<std::size_t>(std::max<hssize_t>(n, 1)));
    if (H5Aread(attr.get(), mem.get(), buf.data()) < 0) return -1;
    h5::Id out(H5Acreate2(dst, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return out && H5Awrite(out.get(), mem.get(), buf.data()) >= 0 ? 0 : -1;
}

// The five datasets of one summary level, each holding one row per block.
struct Level {
    h5::Appendable time, min, max, mean, std;
};

// Opens the group of level l, which is named after its block size written as decimal text, and
// then its five datasets. It returns false when the group or any dataset is missing, and lv is
// then left as it was.
bool openLevel(hid_t summary, std::size_t l, Level& lv) {
    const std::string name = std::to_string(kBlockSizes[l]);
    h5::Id g(H5Gopen2(summary, name.c_str(), H5P_DEFAULT));
    if (!g) return false;
    auto t = h5::Appendable::open(g.get(), kTimeDataset);
    auto mn = h5::Appendable::open(g.get(), "min");
    auto mx = h5::Appendable::open(g.get(), "max");
    auto mean = h5::Appendable::open(g.get(), "mean");
    auto sd = h5::Appendable::open(g.get(), "std");
    if (!t || !mn || !mx || !mean || !sd) return false;
    lv = {std::move(*t), std::move(*mn), std::move(*mx), std::move(*mean), std::move(*sd)};
    return true;
}

// Trims the copy to what every dataset holds and writes the summary blocks
// the crash left out.
bool makeConsistent(hid_t root, RecoverResult& result, const RecoverStop& stop) {
    h5::Id samples(H5Gopen2(root, kSamplesGroup, H5P_DEFAULT));
    h5::Id summary(H5Gopen2(root, kSummaryGroup, H5P_DEFAULT));
    if (!samples || !summary) return false;
    auto time = h5::Appendable::open(samples.get(), kTimeDataset);
    if (!time) return false;
    std::array<h5::Appendable, kChannels> channels;
    // The time dataset and the channel datasets may hold different numbers of rows, so the
    // smallest count is the one every sample dataset is cut to.
    std::uint64_t rows = time->rows();
    for (std::size_t c = 0; c < kChannels; ++c) {
        auto ch = h5::Appendable::open(samples.get(), std::string(kChannelTable[c].name).c_str());
        if (!ch) return false;
        channels[c] = std::move(*ch);
        rows = std::min<std::uint64_t>(rows, channels[c].rows());
    }
    if (!time->truncate(rows)) return false;
    for (auto& ch : channels)
        if (!ch.truncate(rows)) return false;

    // Rebuild from a row where every level's block starts: a multiple of the largest block.
    std::array<Level, kLevels> levels;
    const std::uint64_t top = kBlockSizes.back();
    // With a largest block of 1000 rows and 2500 sample rows, the rebuild would start at row 2000.
    std::uint64_t from = rows / top * top;
    for (std::size_t l = 0; l < kLevels; ++l) {
        if (!openLevel(summary.get(), l, levels[l])) return false;
        const Level& lv = levels[l];
        const std::uint64_t blocks =
            std::min({lv.time.rows(), lv.min.rows(), lv.max.rows(), lv.mean.rows(), lv.std.rows()});
        // A level that holds fewer complete blocks lowers the start. With a largest block of 1000
        // and a level of 100-row blocks holding only 12 blocks, those cover 1200 rows, which round
        // down to 1000, so every level is rebuilt from row 1000.
        from = std::min(from, std::min(blocks * kBlockSizes[l], rows) / top * top);
    }
    for (std::size_t l = 0; l < kLevels; ++l) {
        Level& lv = levels[l];
        // Only the blocks wholly before `from` are kept. With `from` at 2000, a level of 100-row
        // blocks keeps 20 blocks and a level of 1000-row blocks keeps 2.
        const std::uint64_t keep = from / kBlockSizes[l];
        if (!lv.time.truncate(keep) || !lv.min.truncate(keep) || !lv.max.truncate(keep) || !lv.mean.truncate(keep) ||
            !lv.std.truncate(keep))
            return false;
    }
    // The samples from `from` onward are fed to a fresh builder in pieces of 1 Mi rows, so memory
    // stays bounded whatever the file's length. The builder starts on a block edge at every level,
    // which is why `from` was rounded down.
    SummaryBuilder builder;
    constexpr std::uint64_t kPiece = 1 << 20;
    std::vector<std::int64_t> t;
    std::array<std::vector<std::uint16_t>, kChannels> c;
    for (std::uint64_t p = from; p < rows; p += kPiece) {
        // On a stop the copy is left part-trimmed; the caller discards the copy whenever this
        // returns false.
        if (stop && stop()) return false;
        const std::uint64_t n = std::min(kPiece, rows - p);
        t.resize(n);
        if (!time->read(p, n, t.data(), H5T_NATIVE_INT64)) return false;
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            c[ch].resize(n);
            if (!channels[ch].read(p, n, c[ch].data(), H5T_NATIVE_UINT16)) return false;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            Counts counts;
            for (std::size_t ch = 0; ch < kChannels; ++ch) counts[ch] = c[ch][i];
            builder.add(t[i], counts);
        }
    }
    // Called before the finished blocks are read, so that blocks still open after the last samples
    // are among them.
    builder.finishPartial();
    for (std::size_t l = 0; l < kLevels; ++l) {
        const auto& blocks = builder.finished()[l];
        for (const SummaryBlock& b : blocks) {
            Level& lv = levels[l];
            // Each block adds one row to each dataset: time as int64, min and max as uint16, and
            // mean and std as float. Any failed append ends the recovery.
            if (!lv.time.append(&b.timeUs, 1, H5T_NATIVE_INT64) || !lv.min.append(b.min.data(), 1, H5T_NATIVE_UINT16) ||
                !lv.max.append(b.max.data(), 1, H5T_NATIVE_UINT16) ||
                !lv.mean.append(b.mean.data(), 1, H5T_NATIVE_FLOAT) ||
                !lv.std.append(b.std.data(), 1, H5T_NATIVE_FLOAT))
                return false;
        }
    }
    // The duration is last minus first time, scaled by 1e-6 into seconds. It stays 0 for a single
    // sample or none, and also when either read fails.
    result.samples = rows;
    if (rows > 1) {
        std::int64_t first = 0, last = 0;
        if (time->read(0, 1, &first, H5T_NATIVE_INT64) && time->read(rows - 1, 1, &last, H5T_NATIVE_INT64))
            result.durationS = static_cast<double>(last - first) * 1e-6;
    }
    return true;
}

// Copies dataset `name` (and its attributes) a piece at a time, with the
// same type, chunk rows and compression: every failure, a full disk
// included, is a false from one call, and a stop is heard between pieces.
bool copyDataset(hid_t from, hid_t to, const char* name, const RecoverStop& stop) {
    h5::Id set(H5Dopen2(from, name, H5P_DEFAULT));
    if (!set) return false;
    h5::Id type(H5Dget_type(set.get()));
    h5::Id dcpl(H5Dget_create_plist(set.get()));
    auto in = h5::Appendable::open(from, name);
    if (!type || !dcpl || !in) return false;
    // Falls back to 1024-row chunks when the source is not chunked, when its chunk dimensions
    // cannot be read, or when its row chunk is zero.
    hsize_t chunk[2] = {1024, 1};
    if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED || H5Pget_chunk(dcpl.get(), 2, chunk) < 1 || chunk[0] == 0)
        chunk[0] = 1024;
    // Compression carries over only as on or off: any number of filters above zero on the source
    // turns on the Appendable's own compression.
    auto out = h5::Appendable::create(to, name, type.get(), in->cols(), chunk[0], H5Pget_nfilters(dcpl.get()) > 0);
    h5::Id mem(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
    if (!out || !mem) return false;
    hid_t dst = out->id();
    hsize_t idx = 0;
    // The attributes are copied onto the new dataset before any of its rows.
    if (H5Aiterate2(set.get(), H5_INDEX_NAME, H5_ITER_INC, &idx, copyAttribute, &dst) < 0) return false;
    const std::size_t rowBytes = H5Tget_size(mem.get()) * in->cols();
    // Each piece is about 8 MiB. With 16-byte rows that is 524288 rows per read, and a row wider
    // than 8 MiB still gives pieces of one row.
    const hsize_t piece = std::max<hsize_t>(1, (std::size_t{8} << 20) / std::max<std::size_t>(rowBytes, 1));
    std::vector<unsigned char> buf;
    for (hsize_t r = 0; r < in->rows(); r += piece) {
        if (stop && stop()) return false;
        const hsize_t n = std::min(piece, in->rows() - r);
        buf.resize(n * rowBytes);
        if (!in->read(r, n, buf.data(), mem.get()) || !out->append(buf.data(), n, mem.get())) return false;
    }
    return true;
}

// Declared ahead because copyMember and copyGroup call each other when walking nested groups.
bool copyGroup(hid_t from, hid_t to, const char* name, const RecoverStop& stop);

// Callback for H5Literate, where `data` carries the destination group and the stop check. Groups
// recurse and datasets are copied, while any other kind of object is skipped without failing.
herr_t copyMember(hid_t group, const char* name, const H5L_info_t*, void* data) {
    auto* args = static_cast<std::pair<hid_t, const RecoverStop*>*>(data);
    H5O_info_t info{};
    if (H5Oget_info_by_name(group, name, &info, H5P_DEFAULT) < 0) return -1;
    if (info.type == H5O_TYPE_GROUP) return copyGroup(group, args->first, name, *args->second) ? 0 : -1;
    if (info.type == H5O_TYPE_DATASET) return copyDataset(group, args->first, name, *args->second) ? 0 : -1;
    return 0;
}

// Creates `name` under `to`, copies the source group's attributes, and then copies each member in
// name order.
bool copyGroup(hid_t from, hid_t to, const char* name, const RecoverStop& stop) {
    h5::Id in(H5Gopen2(from, name, H5P_DEFAULT));
    h5::Id out(H5Gcreate2(to, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!in || !out) return false;
    hid_t dst = out.get();
    hsize_t idx = 0;
    if (H5Aiterate2(in.get(), H5_INDEX_NAME, H5_ITER_INC, &idx, copyAttribute, &dst) < 0) return false;
    std::pair<hid_t, const RecoverStop*> args{out.get(), &stop};
    idx = 0;
    return H5Literate(in.get(), H5_INDEX_NAME, H5_ITER_INC, &idx, copyMember, &args) >= 0;
}

// The temporary copy: removed when it goes, unless kept.
struct TempFile {
    // It stays empty until mkstemp has created the file, so an early return removes nothing.
    std::filesystem::path path;
    // Set once the rename has given the copy the recording's name.
    bool keep = false;
    ~TempFile() {
        if (!path.empty() && !keep) ::unlink(path.c_str());
    }
};

// Room held back beside the copy, in an unnamed file, for the library to
// finish the copy's metadata after a full disk: a close whose flush fails
// leaves it with a half-closed file that it crashes on at exit.
class Reserve {
public:
    // Holds `bytes` of disk in an O_TMPFILE file in `folder`; nothing is named, and the room is
    // freed when the descriptor closes. A failed allocation is kept for error() so that the caller
    // refuses to go on.
    Reserve(const std::filesystem::path& folder, off_t bytes) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) return;  // a file system without unnamed files: no room held
        if (const int err = ::posix_fallocate(fd_, 0, bytes); err != 0) {
            release();
            error_ = err;
        }
    }
    ~Reserve() { release(); }
    Reserve(const Reserve&) = delete;
    Reserve& operator=(const Reserve&) = delete;
    int error() const { return error_; }
    // Closing the descriptor is what gives the room back; calling this again does nothing.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Closes the copy: flushed first, and when that fails, or the copy is thrown
// away anyway, the reserve and the copy's blocks are given back so that what
// the cache holds has room and the close itself cannot fail.
bool closeCopy(h5::Id& dst, const std::filesystem::path& path, bool discard, Reserve& reserve) {
    if (discard) {
        reserve.release();
        (void)!::truncate(path.c_str(), 0);
    }
    // H5F_SCOPE_LOCAL flushes only this file.
    bool flushed = H5Fflush(dst.get(), H5F_SCOPE_LOCAL) >= 0;
    if (!flushed && !discard) {  // the room held back may be all it needs
        reserve.release();
        flushed = H5Fflush(dst.get(), H5F_SCOPE_LOCAL) >= 0;
    }
    // errno from the flush attempts is kept across the cleanup and the close, then restored so the
    // caller's writeError can read it.
    const int err = errno;
    if (!flushed) {
        reserve.release();
        (void)!::truncate(path.c_str(), 0);
        // By now the copy holds nothing worth keeping; this flush only lets the library write out
        // its cache into the freed space before the close.
        H5Fflush(dst.get(), H5F_SCOPE_LOCAL);
    }
    const bool closed = dst.reset();
    errno = err;
    // True only when the data reached the file and the close also succeeded.
    return flushed && closed;
}

// The library's reason, or the system's where the library only says it failed.
std::string writeError(int err) {
    std::string reason = h5::lastError();
    // When the library gives only its generic text, a full disk, a full quota or a file-size limit
    // reported by errno is named instead.
    if (reason == "HDF5 error" && (err == ENOSPC || err == EDQUOT || err == EFBIG)) reason = errnoText(err);
    return reason;
}

std::optional<std::string> recoverHdf5(const std::filesystem::path& target, RecoverResult& result,
                                       const RecoverStop& stop, const std::string& cannot) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return cannot + errnoText(errno);
    // The reserve is a sixteenth of the recording, kept between 256 KiB and 16 MiB: a 100 MiB file
    // holds back 6.25 MiB, and a 1 MiB file holds back 256 KiB.
    Reserve reserve(target.parent_path(), std::clamp<off_t>(st.st_size / 16, off_t{256} << 10, off_t{16} << 20));
    if (reserve.error()) return cannot + "there is no room beside it for a copy: " + errnoText(reserve.error());
    TempFile temp;
    {
        h5::Guard lock;
        // A file that opens without single-writer read access was closed properly, so it is
        // reported as complete and left unchanged.
        if (h5::Id plain(H5Fopen(target.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)); plain) {
            result.wasComplete = true;
            result.file = target;
            return std::nullopt;
        }
        h5::Id src(H5Fopen(target.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
        if (!src) return cannot + h5::lastError();
        // The root's "format" attribute must name this program's format, so that other HDF5 files
        // are refused.
        if (h5::readTextAttribute(src.get(), "format") != std::string(kFormatName))
            return cannot + "it is not a Voltaris recording";

        // A name of its own beside the recording, so that a rename replaces it in one step.
        std::string pattern = target.string() + ".recovering-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return cannot + "creating a file beside it failed: " + errnoText(errno);
        temp.path = pattern;
        // The copy takes the original's permission bits, and also its owner when running as root,
        // so the rename leaves the recording's mode as it was.
        const bool same = ::fchmod(fd, st.st_mode & 07777) == 0;
        if (::geteuid() == 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
        ::close(fd);
        if (!same) return cannot + "setting the mode of " + quotedPath(temp.path) + " failed: " + errnoText(errno);

        h5::Id fapl(H5Pcreate(H5P_FILE_ACCESS));
        h5::Id fcpl(H5Pcreate(H5P_FILE_CREATE));
        // The copy uses the latest file format, and the root's attributes are created with
        // creation order tracked, in the source's creation order.
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Pset_attr_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        h5::Id dst(H5Fcreate(temp.path.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()));
        if (!dst) return cannot + "creating " + quotedPath(temp.path) + " failed: " + h5::lastError();
        // Every failure after the copy exists goes through here. errno is captured before anything
        // else touches it, a stop turns the reason into kRecoverCancelled, and the copy is emptied
        // and closed; TempFile then unlinks it.
        const auto fail = [&](const std::string& what) {
            const int err = errno;
            const bool stopped = stop && stop();
            const std::string reason = stopped ? kRecoverCancelled : writeError(err);
            closeCopy(dst, temp.path, true, reserve);
            return cannot + what + ": " + reason;
        };
        hid_t dstRoot = dst.get();
        hsize_t idx = 0;
        if (H5Aiterate2(src.get(), H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, copyAttribute, &dstRoot) < 0)
            return fail("copying the metadata failed");
        // Groups and datasets absent from the source are skipped, not refused.
        for (const char* name : {kSamplesGroup, kSummaryGroup}) {
            if (H5Lexists(src.get(), name, H5P_DEFAULT) > 0 && !copyGroup(src.get(), dst.get(), name, stop))
                return fail(std::string("copying ") + name + " failed");
        }
        for (const char* name : {kMarksDataset, kEventsDataset}) {
            if (H5Lexists(src.get(), name, H5P_DEFAULT) > 0 && !copyDataset(src.get(), dst.get(), name, stop))
                return fail(std::string("copying ") + name + " failed");
        }
        // The source is closed here, because the trimming and completing that follow read and
        // write only the copy.
        src.reset();
        if (!makeConsistent(dst.get(), result, stop)) return fail("completing the summaries failed");
        if (!h5::writeAttribute(dst.get(), "recovered_utc", isoUtc(std::chrono::system_clock::now())))
            return fail("writing failed");
        // Cleared so that a close failing without a system error does not report a stale errno.
        errno = 0;
        if (!closeCopy(dst, temp.path, false, reserve)) {
            const int err = errno;
            return cannot + "writing " + quotedPath(temp.path) + " failed: " + writeError(err);
        }
    }
    // The copy must read as a recording before it takes the recording's name.
    std::string why;
    if (!Reader::open(temp.path, why)) return cannot + "the copy does not read back: " + why;
    if (stop && stop()) return cannot + kRecoverCancelled;
    // On disk before it takes the recording's name.
    const int fd = ::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) return cannot + "saving " + quotedPath(temp.path) + " to disk failed: " + errnoText(err);
    // On this return or any later one before the rename, TempFile removes the copy and the
    // original stays as it was.
    if (const auto problem = replaceProblem(target)) return cannot + *problem;
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return cannot + "renaming " + quotedPath(temp.path) + " over it failed: " + errnoText(errno);
    // After the rename the copy's path names the recording, so it must not be unlinked.
    temp.keep = true;
    result.file = target;
    return std::nullopt;
}

// The end of the name a CSV recording has while it is being written.
constexpr std::string_view kInProgressSuffix = ".recording-in-progress";

// A CSV recording's leftover: its torn last line cut off, then renamed to the
// recording's name (or the "-recovered" one when that exists).
std::optional<std::string> recoverCsv(const std::filesystem::path& inProgress, const std::filesystem::path& file,
                                      RecoverResult& result, const std::string& cannot) {
    std::error_code ec;
    const std::filesystem::path source = std::filesystem::weakly_canonical(inProgress, ec);
    if (ec) return cannot + ec.message();
    if (lockedByWriter(source)) return cannot + kLockedText;
    // The path is already resolved, and O_NOFOLLOW makes the open fail if a symbolic link stands
    // at that name when it is opened.
    const int fd = ::open(source.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return cannot + errnoText(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannot + "it is not a regular file";
    }
    // Up to the last line end: a killed writer may have left half a line.
    off_t keep = st.st_size;
    char buf[4096];
    // Scans backwards in 4 KiB windows. In a 10000-byte file whose last newline is at byte 9000,
    // the first window reads bytes 5904 to 9999 and keep becomes 9001. A file with no newline at
    // all is cut to zero, and a read error or early end stops the scan at the current keep.
    while (keep > 0) {
        const off_t at = std::max<off_t>(0, keep - static_cast<off_t>(sizeof buf));
        const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(keep - at), at);
        if (n <= 0) break;
        ssize_t i = n - 1;
        while (i >= 0 && buf[i] != '\n') --i;
        if (i >= 0) {
            keep = at + i + 1;
            break;
        }
        keep = at;
    }
    // No truncate is done when the file already ends on a line end.
    const bool cut = keep == st.st_size || ::ftruncate(fd, keep) == 0;
    const int err = errno;
    ::close(fd);
    if (!cut) return cannot + "cutting its torn last line failed: " + errnoText(err);
    std::string why;
    const auto reader = Reader::open(source, why);
    if (!reader) return cannot + why;
    // The cut file must open as a recording, and its sample count and duration fill the result.
    result.samples = reader->sampleCount();
    result.durationS = reader->durationS();
    const std::filesystem::path dir = source.parent_path();
    std::filesystem::path target = dir / file.filename();
    // An existing final name, even a dangling link, sends the file to the "-recovered" name
    // instead.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) target = recoveredPath(source);
    const OutputTarget out = checkOutput(target);
    if (!out.ok()) return cannot + quotedPath(target) + ": " + out.problem;
    // link() refuses an existing name, where rename() would replace it.
    if (::link(source.c_str(), out.path.c_str()) != 0)
        return cannot + "naming it " + quotedPath(out.path) + " failed: " + errnoText(errno);
    ::unlink(source.c_str());
    // The leftover name was unlinked once the new name existed, so the result names the file by
    // its new name only.
    result.file = out.path;
    return std::nullopt;
}

}  // namespace

// Clears the result, then dispatches. A name ending in the suffix, or a name with a leftover
// beside it, goes to CSV recovery; otherwise the resolved regular file is classed by its first
// eight bytes.
std::optional<std::string> recover(const std::filesystem::path& file, RecoverResult& result, const RecoverStop& stop) {
    result = {};
    const std::string cannot = "Cannot recover " + quotedPath(file) + ": ";
    std::error_code ec;
    // A CSV recording's leftover, named either way.
    const std::string name = file.filename().string();
    if (name.ends_with(kInProgressSuffix)) {
        std::filesystem::path csv = file;
        csv.replace_filename(name.substr(0, name.size() - kInProgressSuffix.size()));
        return recoverCsv(file, csv, result, cannot);
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(inProgressPath(file), ec)))
        return recoverCsv(inProgressPath(file), file, result, cannot);
    // A symbolic link stays one: its target is recovered.
    const std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec))
        return cannot + (std::filesystem::exists(target, ec) ? "it is not a regular file" : "no such file");
    if (lockedByWriter(target)) return cannot + kLockedText;
    std::ifstream probe(target, std::ios::binary);
    char magic[8] = {};
    probe.read(magic, 8);
    // Anything without the HDF5 signature, a file shorter than eight bytes included, is taken as a
    // CSV recording and only checked to read.
    if (std::string_view(magic, 8) != std::string_view("\x89HDF\r\n\x1a\n", 8)) {
        // A CSV recording without a leftover was finished by its writer.
        std::string why;
        const auto reader = Reader::open(target, why);
        if (!reader) return cannot + why;
        result.wasComplete = true;
        result.file = target;
        return std::nullopt;
    }
    probe.close();
    return recoverHdf5(target, result, stop, cannot);
}

}  // namespace voltaris::recording

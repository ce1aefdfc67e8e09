/*
 * Records a stream of samples into an HDF5 file in single-writer (SWMR) mode on a background
 * thread. start() checks and locks the target, then builds the file's root attributes, groups and
 * growable datasets under the library lock, and launches run(). Producers call pushFrame and
 * pushEvent, which only queue under mutex_. run() swaps those queues out, turns samples into time,
 * channel, mark and summary rows through File::take, appends them with writeOut and flushes and
 * syncs them at intervals. On a failed write or low disk room it ends the recording itself and
 * leaves a message in failure_ and failed_, which stop() or pollFailure() pick up.
 */
#include "recording/Hdf5Writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "recording/Channels.h"
#include "recording/Hdf5.h"
#include "recording/Layout.h"
#include "recording/Summary.h"

namespace voltaris::recording {

namespace {

// Builds a compound type laid out exactly like MarkRow, each field at its struct offset, so
// writeOut can append MarkRow buffers directly with this id as the memory type.
h5::Id markType() {
    h5::Id t(H5Tcreate(H5T_COMPOUND, sizeof(MarkRow)));
    H5Tinsert(t.get(), "row", HOFFSET(MarkRow, row), H5T_NATIVE_INT64);
    H5Tinsert(t.get(), "time_us", HOFFSET(MarkRow, timeUs), H5T_NATIVE_INT64);
    H5Tinsert(t.get(), "kind", HOFFSET(MarkRow, kind), H5T_NATIVE_INT32);
    H5Tinsert(t.get(), "value", HOFFSET(MarkRow, value), H5T_NATIVE_INT64);
    return t;
}

// Event text is a fixed field of kEventTextBytes bytes, null-terminated; the compound keeps its
// own copy of the member type, so closing `text` on return does not affect it.
h5::Id eventType() {
    h5::Id text(H5Tcopy(H5T_C_S1));
    H5Tset_size(text.get(), kEventTextBytes);
    H5Tset_strpad(text.get(), H5T_STR_NULLTERM);
    h5::Id t(H5Tcreate(H5T_COMPOUND, sizeof(EventRow)));
    H5Tinsert(t.get(), "time_s", HOFFSET(EventRow, timeS), H5T_NATIVE_DOUBLE);
    H5Tinsert(t.get(), "text", HOFFSET(EventRow, text), text.get());
    return t;
}

// A recording's file is refused as a target while it holds an unfinished
// recording: only a reader in single-writer mode can open it then.
bool unfinishedRecording(const std::filesystem::path& file) {
    // A finished file opens normally and is not refused; only when that fails does a SWMR-read
    // open succeed for an unfinished recording, and a file that neither opens (not HDF5,
    // unreadable) is not treated as one.
    h5::Id plain(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (plain) return false;
    h5::Id swmr(H5Fopen(file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
    return static_cast<bool>(swmr);
}

// Room left for the file: free space on its file system, and the process's
// file-size limit if it has one.
std::uint64_t roomLeft(const std::filesystem::path& file, hid_t h5file) {
    // Starts unbounded, so a failing statvfs drops the free-space bound instead of reporting no
    // room.
    std::uint64_t room = UINT64_MAX;
    struct statvfs fs {};
    // A bare file name has an empty parent, so the current directory is asked; f_bavail is the
    // blocks available to unprivileged users, times the fragment size in bytes.
    if (::statvfs(file.parent_path().empty() ? "." : file.parent_path().c_str(), &fs) == 0)
        room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    rlimit limit{};
    hsize_t size = 0;
    // Example: a file-size limit of 100 MiB with the file at 60 MiB leaves 40 MiB; a file already
    // past the limit gives 0 instead of wrapping around.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        H5Fget_filesize(h5file, &size) >= 0)
        room = std::min<std::uint64_t>(room, limit.rlim_cur > size ? limit.rlim_cur - size : 0);
    return room;
}

}  // namespace

// ISO-8601 UTC with milliseconds, e.g. 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z";
// the 96-byte buffer is far longer than the 24 characters a four-digit year needs.
std::string isoUtc(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// Everything the writer thread owns. Every method runs under the library lock.
struct Hdf5Writer::File {
    // Declared first so they are destroyed last: members are destroyed in reverse order, so
    // datasets and types close before the groups and file holding them.
    h5::Id file, samples, summary;
    h5::Appendable time;
    std::array<h5::Appendable, kChannels> channels;
    struct Level {
        h5::Appendable time, min, max, mean, std;
    };
    std::array<Level, kLevels> levels;
    h5::Appendable marks, events;
    h5::Id markT, eventT;
    SummaryBuilder summaries;

    // rows counts every sample taken; flushedRows is rows at the last successful flush, the count
    // giveUp reports as kept.
    std::uint64_t rows = 0;
    std::uint64_t flushedRows = 0;
    // lastUs is the last sample's time in microseconds, offsetUs is added to every incoming time
    // so times keep rising after the board's clock goes back, and periodUs is the current nominal
    // period.
    std::int64_t lastUs = 0, offsetUs = 0, periodUs = 0;
    // The drop count last read from the droppedFrames callback, so only an increase becomes a
    // LostFrames mark.
    std::uint64_t dropped = 0;
    // Rows taken but not yet appended; each buffer is cleared only after its own append succeeds.
    std::vector<std::int64_t> timeBuf;
    std::array<std::vector<std::uint16_t>, kChannels> channelBuf;
    std::vector<MarkRow> markBuf;
    std::vector<EventRow> eventBuf;
    std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();

    std::vector<hsize_t> flushedLengths;  // of every dataset, as all() lists them

    bool create(const std::filesystem::path& path, const RecordingInfo& info, std::string& error);
    // The order here (time, marks, events, channels, then five per level) is what flushedLengths
    // indexes, so flush() and cutBack() must see the same order.
    std::vector<h5::Appendable*> all() {
        std::vector<h5::Appendable*> sets{&time, &marks, &events};
        for (auto& c : channels) sets.push_back(&c);
        for (auto& l : levels)
            for (auto* a : {&l.time, &l.min, &l.max, &l.mean, &l.std}) sets.push_back(a);
        return sets;
    }
    // Every dataset back to what the last flush saved, so that rows never
    // show past the data that reached the disk.
    void cutBack() {
        // Truncation failures are ignored; giveUp goes on to flush and close either way.
        const auto sets = all();
        for (std::size_t i = 0; i < sets.size() && i < flushedLengths.size(); ++i)
            (void)sets[i]->truncate(flushedLengths[i]);
    }
    void mark(MarkKind kind, std::int64_t timeUs, std::int64_t value) {
        // The row is the index of the next sample to be stored, so a mark made before a sample is
        // pushed points at that sample.
        markBuf.push_back({static_cast<std::int64_t>(rows), timeUs, static_cast<std::int32_t>(kind), value});
    }
    void take(std::span<const Sample> batch, std::span<const std::pair<std::size_t, double>> periods);
    bool writeOut();
    bool flush();
};

// Asks for the newest file format and tracked attribute creation order, truncates the target,
// writes the root attributes, then the groups and datasets, and switches to single-writer mode
// last. On failure it returns false with the reason; members already made are left for the caller
// to destroy.
bool Hdf5Writer::File::create(const std::filesystem::path& path, const RecordingInfo& info, std::string& error) {
    h5::Id fapl(H5Pcreate(H5P_FILE_ACCESS));
    h5::Id fcpl(H5Pcreate(H5P_FILE_CREATE));
    // Single-writer mode needs the newest file format.
    H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    H5Pset_attr_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    file = h5::Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()));
    if (!file) {
        error = h5::lastError();
        return false;
    }
    const hid_t root = file.get();
    using h5::writeAttribute;
    std::vector<std::string> names, units;
    for (const auto& c : kChannelTable) {
        names.emplace_back(c.name);
        units.emplace_back(c.unit);
    }
    // register_read defaults to 1 past the end of info.registerRead, e.g. three registers with
    // registerRead {0} give {0, 1, 1}; threshold_read is filled the same way below.
    std::vector<std::int64_t> addresses, values, read, thresholdRead, blocks(kBlockSizes.begin(), kBlockSizes.end());
    for (const auto& [a, v] : info.registers) {
        addresses.push_back(a);
        values.push_back(v);
        read.push_back(read.size() < info.registerRead.size() ? info.registerRead[read.size()] : 1);
    }
    for (std::size_t i = 0; i < info.thresholdVolts.size(); ++i)
        thresholdRead.push_back(i < info.thresholdRead.size() ? info.thresholdRead[i] : 1);
    // Example: a 0.5 ms period gives periodUs 500 and sample_rate_hz 2000.
    periodUs = std::llround(info.samplePeriodMs * 1000);
    // The && chain stops at the first failed write, so lastError describes that one.
    bool ok =
        writeAttribute(root, "format", std::string(kFormatName)) &&
        writeAttribute(root, "format_version", kFormatVersion) && writeAttribute(root, "kit_type", info.kitType) &&
        writeAttribute(root, "firmware", info.firmware) &&
        writeAttribute(root, "program_version", info.programVersion) &&
        writeAttribute(root, "start_utc", isoUtc(std::chrono::system_clock::now())) &&
        writeAttribute(root, "sample_rate_hz", 1000.0 / info.samplePeriodMs) &&
        writeAttribute(root, "sample_period_us", periodUs) && writeAttribute(root, "counts_to_volts", kCountsToVolts) &&
        writeAttribute(root, "channel_names", names) && writeAttribute(root, "channel_units", units) &&
        writeAttribute(root, "flag_counts",
                       std::string("HRV_LOW, BAT_LOW: 0 clear, 6553 set, 3277 undetermined (VSUP at or "
                                   "below 0.9 V)")) &&
        writeAttribute(root, "register_addresses", addresses) && writeAttribute(root, "register_values", values) &&
        writeAttribute(root, "register_read", read) &&
        writeAttribute(root, "rule_check_level", std::int64_t{info.ruleCheckLevel}) &&
        writeAttribute(root, "rule_check_lines", info.ruleCheckLines) &&
        writeAttribute(root, "threshold_names", info.thresholdNames) &&
        writeAttribute(root, "threshold_volts", info.thresholdVolts) &&
        writeAttribute(root, "threshold_read", thresholdRead) &&
        writeAttribute(root, "summary_block_sizes", blocks);

    if (!ok) {
        error = h5::lastError();
        return false;
    }
    samples = h5::Id(H5Gcreate2(root, kSamplesGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    summary = h5::Id(H5Gcreate2(root, kSummaryGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    // Once ok is false, make creates nothing and returns an empty Appendable, so later steps do
    // nothing and the first failure's reason is the one reported.
    ok = ok && samples && summary;
    auto make = [&ok](hid_t loc, const char* name, hid_t type, hsize_t cols, hsize_t chunk, bool compress) {
        auto a = ok ? h5::Appendable::create(loc, name, type, cols, chunk, compress) : std::nullopt;
        ok = ok && a.has_value();
        return a ? std::move(*a) : h5::Appendable{};
    };
    // Stored little-endian on disk while appends pass native types; HDF5 converts between them.
    time = make(samples.get(), kTimeDataset, H5T_STD_I64LE, 1, kSampleChunkRows, true);
    for (std::size_t c = 0; c < kChannels; ++c)
        channels[c] = make(samples.get(), names[c].c_str(), H5T_STD_U16LE, 1, kSampleChunkRows, true);
    // One group per summary level named after its block size (a size of 100 gives group "100"),
    // holding time plus min, max, mean and std with one column per channel; the datasets have
    // their own ids, so g closing each pass leaves them open.
    for (std::size_t l = 0; l < kLevels; ++l) {
        const std::string name = std::to_string(kBlockSizes[l]);
        h5::Id g(H5Gcreate2(summary.get(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        ok = ok && g;
        // Levels after a failure stay empty Appendables; ok is false, so create reports failure.
        if (!ok) break;
        levels[l].time = make(g.get(), kTimeDataset, H5T_STD_I64LE, 1, kSummaryChunkRows, true);
        levels[l].min = make(g.get(), "min", H5T_STD_U16LE, kChannels, kSummaryChunkRows, true);
        levels[l].max = make(g.get(), "max", H5T_STD_U16LE, kChannels, kSummaryChunkRows, true);
        levels[l].mean = make(g.get(), "mean", H5T_IEEE_F32LE, kChannels, kSummaryChunkRows, true);
        levels[l].std = make(g.get(), "std", H5T_IEEE_F32LE, kChannels, kSummaryChunkRows, true);
    }
    // Kept open for the whole recording because writeOut passes them as the memory type on every
    // append.
    markT = markType();
    eventT = eventType();
    marks = make(root, kMarksDataset, markT.get(), 1, 256, false);
    events = make(root, kEventsDataset, eventT.get(), 1, 64, false);
    if (ok)
        ok = writeAttribute(marks.id(), "kinds",
                            std::string("1 lost frames (value: frames the link dropped), 2 time gap (value: samples "
                                        "missing), 3 rate change (value: new period in us), 4 restart (the board's "
                                        "time went back; times continue after the last sample)"));
    // From here on only appends: what single-writer mode allows.
    ok = ok && H5Fstart_swmr_write(root) >= 0 && H5Fflush(root, H5F_SCOPE_GLOBAL) >= 0;
    if (!ok) error = h5::lastError();
    // Every dataset starts at a saved length of zero, so a failure before the first flush cuts
    // them all back to empty.
    flushedLengths.assign(all().size(), 0);
    return ok;
}

// Applies period changes at their batch indices, shifts times after a restart, marks gaps and
// feeds each sample to the summaries; only buffers change, nothing touches the file.
void Hdf5Writer::File::take(std::span<const Sample> batch, std::span<const std::pair<std::size_t, double>> periods) {
    std::size_t nextPeriod = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Sample& s = batch[i];
        for (; nextPeriod < periods.size() && periods[nextPeriod].first == i; ++nextPeriod) {
            // Only a change of the rounded microsecond period makes a mark, dated at the previous
            // sample's time.
            const std::int64_t p = std::llround(periods[nextPeriod].second * 1000);
            if (p != periodUs) {
                periodUs = p;
                mark(MarkKind::RateChange, lastUs, p);
            }
        }
        // Example: timeMs 12.3456 becomes 12346 µs before the offset is added.
        std::int64_t t = std::llround(s.timeMs * 1000) + offsetUs;
        if (rows > 0) {
            // Example: lastUs 10000, period 500, board time drops to 200: t becomes 10500 and
            // offsetUs grows by 10300, so later samples continue shifted; max with 1 keeps times
            // rising when the period is 0.
            if (t <= lastUs) {
                const std::int64_t next = lastUs + std::max<std::int64_t>(periodUs, 1);
                offsetUs += next - t;
                t = next;
                mark(MarkKind::Restart, t, 0);
            } else if (periodUs > 0 && (t - lastUs) * 2 > periodUs * 3) {
                mark(MarkKind::TimeGap, t, (t - lastUs + periodUs / 2) / periodUs - 1);
            }
        }
        timeBuf.push_back(t);
        Counts counts;
        for (std::size_t c = 0; c < kChannels; ++c) {
            counts[c] = static_cast<std::uint16_t>(s.counts[c]);
            channelBuf[c].push_back(counts[c]);
        }
        summaries.add(t, counts);
        lastUs = t;
        ++rows;
    }
}

// Appends in a fixed order and returns at the first failure; datasets already appended then hold
// rows past the last flush, which giveUp's cutBack removes, while the failed buffer and later ones
// keep their rows.
bool Hdf5Writer::File::writeOut() {
    if (!time.append(timeBuf.data(), timeBuf.size(), H5T_NATIVE_INT64)) return false;
    timeBuf.clear();
    for (std::size_t c = 0; c < kChannels; ++c) {
        if (!channels[c].append(channelBuf[c].data(), channelBuf[c].size(), H5T_NATIVE_UINT16)) return false;
        channelBuf[c].clear();
    }
    // Each finished block becomes one row with kChannels columns; channel c of block i sits at i *
    // kChannels + c, the row-major layout of the two-dimensional datasets.
    for (std::size_t l = 0; l < kLevels; ++l) {
        auto& blocks = summaries.finished()[l];
        if (blocks.empty()) continue;
        const std::size_t n = blocks.size();
        std::vector<std::int64_t> t(n);
        std::vector<std::uint16_t> mn(n * kChannels), mx(n * kChannels);
        std::vector<float> mean(n * kChannels), sd(n * kChannels);
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = blocks[i].timeUs;
            std::copy(blocks[i].min.begin(), blocks[i].min.end(), mn.begin() + i * kChannels);
            std::copy(blocks[i].max.begin(), blocks[i].max.end(), mx.begin() + i * kChannels);
            std::copy(blocks[i].mean.begin(), blocks[i].mean.end(), mean.begin() + i * kChannels);
            std::copy(blocks[i].std.begin(), blocks[i].std.end(), sd.begin() + i * kChannels);
        }
        Level& lv = levels[l];
        if (!lv.time.append(t.data(), n, H5T_NATIVE_INT64) || !lv.min.append(mn.data(), n, H5T_NATIVE_UINT16) ||
            !lv.max.append(mx.data(), n, H5T_NATIVE_UINT16) || !lv.mean.append(mean.data(), n, H5T_NATIVE_FLOAT) ||
            !lv.std.append(sd.data(), n, H5T_NATIVE_FLOAT))
            return false;
        // Cleared through the reference, so blocks appended once are not written again.
        blocks.clear();
    }
    if (!marks.append(markBuf.data(), markBuf.size(), markT.get())) return false;
    markBuf.clear();
    if (!events.append(eventBuf.data(), eventBuf.size(), eventT.get())) return false;
    eventBuf.clear();
    return true;
}

// H5Fflush hands HDF5's buffers to the operating system, and fdatasync on the driver's descriptor
// pushes them to the device; the saved lengths are updated only after the flush succeeds.
bool Hdf5Writer::File::flush() {
    if (H5Fflush(file.get(), H5F_SCOPE_GLOBAL) < 0) return false;
    // On the disk too, so that a power cut loses no more than a crash.
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), H5P_DEFAULT, &handle) >= 0 && handle) ::fdatasync(*static_cast<int*>(handle));
    flushedRows = rows;
    flushedLengths.clear();
    for (const auto* a : all()) flushedLengths.push_back(a->rows());
    lastFlush = std::chrono::steady_clock::now();
    return true;
}

Hdf5Writer::Hdf5Writer() = default;
Hdf5Writer::~Hdf5Writer() { stop(); }

// Checks the target without changing it; the unfinished-recording test opens the file through
// HDF5, so it runs under the library lock.
std::optional<std::string> Hdf5Writer::problem(const std::filesystem::path& file, const WriterOptions& options) const {
    const std::string cannot = "Cannot record to " + quotedPath(file) + ": ";
    const NewOutputTarget out = checkNewOutput(file, {.overwrite = options.overwrite, .inputs = {}});
    if (out.ok() && out.exists) {
        h5::Guard lock;
        if (unfinishedRecording(out.path))
            return cannot + "it holds a recording that did not finish; recover it first (voltaris-cli recover)";
    }
    if (!out.ok())
        return cannot + out.problem +
               (out.existing && !options.overwriteHint.empty() ? " " + options.overwriteHint : "");
    return std::nullopt;
}

// Refuses while recording, checks the target, creates it, takes the writer lock, then builds the
// file under the library lock; members change only after all of that succeeded.
std::optional<std::string> Hdf5Writer::start(const std::filesystem::path& file, const WriterOptions& options) {
    if (recording()) return "Already recording to " + quotedPath(file_);
    if (auto refused = problem(file, options)) return refused;
    const std::string cannot = "Cannot record to " + quotedPath(file) + ": ";
    const std::filesystem::path target = checkOutput(file).path;
    // Claimed before the library truncates it, so that no other writer gets
    // between the checks and the lock. The lock is held on a descriptor of
    // our own (HDF5 takes flock() locks, which do not meet it) until the
    // library has closed the file.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return cannot + errnoText(errno);
    ::close(fd);
    int lockError = 0;
    WriterLock held = WriterLock::take(target, lockError);
    // EAGAIN means another holder has the lock; any other error is reported as its errno text.
    if (!held.held()) return cannot + (lockError == EAGAIN ? std::string(kLockedText) : errnoText(lockError));
    auto out = std::make_unique<File>();
    {
        h5::Guard lock;
        std::string error;
        if (!out->create(target, options.info, error)) {
            out.reset();
            std::error_code ec;
            std::filesystem::remove(target, ec);  // created or truncated above: nothing of value left
            return cannot + error;
        }
    }
    lock_ = std::move(held);
    file_ = target;
    out_ = std::move(out);
    droppedFrames_ = options.droppedFrames;
    // The baseline is read at start, so only frames lost during this recording become marks.
    out_->dropped = droppedFrames_ ? droppedFrames_() : 0;
    started_ = std::chrono::steady_clock::now();
    written_ = 0;
    finishError_.reset();
    failure_.reset();
    failed_ = false;
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
        pending_.reserve(64 * 1024);
        pendingPeriods_.clear();
        pendingEvents_.clear();
        // Equal to the configured period, so a first frame at that period queues no change.
        lastPeriod_ = options.info.samplePeriodMs;
        accepting_ = true;
    }
    // stop() requests a stop through the jthread's token, which also ends run's wait early.
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    return std::nullopt;
}

// A changed period is recorded at the index where this frame's samples start in pending_, e.g. 300
// samples already pending gives (300, periodMs), which take applies before batch sample 300 since
// run swaps both queues together.
void Hdf5Writer::pushFrame(std::span<const Sample> samples, double periodMs) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    if (periodMs != lastPeriod_) {
        pendingPeriods_.emplace_back(pending_.size(), periodMs);
        lastPeriod_ = periodMs;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() >= kWakeRows) wake_.notify_one();
}

void Hdf5Writer::pushEvent(const std::string& text) {
    // Time in seconds since start(), stamped before waiting for the mutex.
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::lock_guard lock(mutex_);
    if (accepting_) pendingEvents_.emplace_back(t, text);
}

void Hdf5Writer::run(std::stop_token stop) {
    std::vector<Sample> batch;
    std::vector<std::pair<std::size_t, double>> periods;
    std::vector<std::pair<double, std::string>> events;
    batch.reserve(64 * 1024);
    File& f = *out_;
    bool ok = true;
    for (bool last = false; ok && !last;) {
        {
            std::unique_lock lock(mutex_);
            // Returns when kWakeRows are pending, when a stop is requested, or after kFlushEvery /
            // 2, so a flush is considered at least that often.
            wake_.wait_for(lock, stop, kFlushEvery / 2, [this] { return pending_.size() >= kWakeRows; });
            last = stop.stop_requested();
            batch.swap(pending_);
            periods.swap(pendingPeriods_);
            events.swap(pendingEvents_);
            // Cleared in the same critical section as the final swap, so nothing can be queued
            // after the last batch.
            if (last) accepting_ = false;
        }
        f.take(batch, periods);
        for (const auto& [t, text] : events) {
            EventRow e{t, {}};
            // Cut at a UTF-8 boundary to at most kEventTextBytes - 1 bytes; e.text was zeroed, so
            // the last byte keeps it null-terminated.
            const std::string_view kept = utf8Prefix(text, kEventTextBytes - 1);
            std::memcpy(e.text, kept.data(), kept.size());
            f.eventBuf.push_back(e);
        }
        if (droppedFrames_) {
            const std::uint64_t d = droppedFrames_();
            // Only the increase since the last check is marked; max keeps the baseline from going
            // down if the count falls.
            if (d > f.dropped) f.mark(MarkKind::LostFrames, f.lastUs, static_cast<std::int64_t>(d - f.dropped));
            f.dropped = std::max(d, f.dropped);
        }
        batch.clear();
        periods.clear();
        events.clear();
        // The library lock covers only the HDF5 work; taking samples above runs without it, so
        // readers wait less.
        h5::Guard lock;
        // Stop while there is room to close the file properly, rather than
        // run into a failed write that leaves it half-updated.
        const std::uint64_t room = roomLeft(file_, f.file.get());
        const bool full = room < kReserveBytes;
        // Closes the partial summary blocks so the summaries cover every sample before the file
        // ends.
        if (last || full) f.summaries.finishPartial();
        ok = f.writeOut();
        if (ok && (last || std::chrono::steady_clock::now() - f.lastFlush >= kFlushEvery)) ok = f.flush();
        written_.store(f.rows, std::memory_order_relaxed);
        // A full file system forces a flush even mid-interval, before the file is closed.
        if (ok && full) ok = f.flush();
        if (!ok) {
            failure_ = giveUp(h5::lastError());
            failed_.store(true, std::memory_order_release);
            return;
        }
        // Closes the file here, so stop() and pollFailure() find out_ already empty; room >> 20
        // reports mebibytes, e.g. 5242880 bytes gives 5.
        if (full) {
            {
                std::lock_guard pendingLock(mutex_);
                accepting_ = false;
                pending_.clear();
            }
            const std::uint64_t rows = f.rows;
            // Moved out before out_ is destroyed, so the datasets close first and the result of
            // the final close can be checked.
            h5::Id file = std::move(f.file);
            out_.reset();
            const bool closed = file.reset();
            failure_ = "Recording to " + quotedPath(file_) + " stopped: only " + std::to_string(room >> 20) +
                       " MB of room left for the file. " +
                       (closed ? "The file is complete with its " + std::to_string(rows) + " samples."
                               : "Closing it failed: " + h5::lastError() + "; voltaris-cli recover " +
                                     quotedPath(file_) + " makes it a plain HDF5 file.");
            failed_.store(true, std::memory_order_release);
            return;
        }
    }
}

// Under the library lock, on the writer thread.
std::string Hdf5Writer::giveUp(const std::string& reason) {
    {
        std::lock_guard pendingLock(mutex_);
        accepting_ = false;
        pending_.clear();
    }
    File& f = *out_;
    // Trims every dataset to its length at the last flush, so the file shows only synced data,
    // then flushes that state and closes.
    f.cutBack();
    const bool flushed = H5Fflush(f.file.get(), H5F_SCOPE_GLOBAL) >= 0;
    h5::Id file = std::move(f.file);
    const std::uint64_t kept = f.flushedRows;
    out_.reset();
    const bool closed = file.reset();  // may fail too; the flushed state stays on disk either way
    // The count kept on disk replaces the rows taken, so written_ matches the file.
    written_.store(kept, std::memory_order_relaxed);
    return "Recording to " + quotedPath(file_) + " stopped: writing failed: " + reason + ". The file keeps " +
           std::to_string(kept) + " samples" +
           (flushed && closed ? "." : "; voltaris-cli recover " + quotedPath(file_) + " makes it a plain HDF5 file.");
}

// Joins the writer thread first; a failure it left is returned by pollFailure, which also releases
// everything, and otherwise the file is closed here.
std::optional<std::string> Hdf5Writer::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
        thread_ = {};
    }
    if (auto failure = pollFailure()) return failure;
    if (out_) {
        h5::Guard lock;
        // Datasets first, then the file, whose close writes the rest and ends single-writer mode.
        h5::Id file = std::move(out_->file);
        out_.reset();
        if (!file.reset() && !finishError_)
            finishError_ = "Closing " + quotedPath(file_) + " failed: " + h5::lastError();
    }
    // Released only after the file is closed, so no other writer can open it while it is being
    // finished.
    lock_.release();
    return std::exchange(finishError_, std::nullopt);
}

// Does nothing unless recording; the stop result is discarded since the file is gone.
void Hdf5Writer::abandon() {
    if (!recording()) return;
    std::error_code ec;
    std::filesystem::remove(file_, ec);  // while still locked; the writer finishes into the unlinked file
    (void)stop();
}

// Acquire pairs with run's release store, so failure_ is complete when read; the thread has
// returned or is returning, so the join ends quickly.
std::optional<std::string> Hdf5Writer::pollFailure() {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    if (thread_.joinable()) thread_.join();
    thread_ = {};
    failed_ = false;
    {
        h5::Guard lock;
        // File's members close HDF5 ids on destruction, so this needs the library lock; after a
        // full-disk stop out_ is already empty.
        out_.reset();
    }
    lock_.release();
    return std::exchange(failure_, std::nullopt);
}

}  // namespace voltaris::recording

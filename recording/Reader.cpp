/*
 * Opens a recording for reading and answers questions about a span of it: which rows a time range
 * covers, the samples themselves, their statistics, and a min/max/mean envelope for drawing.
 * load() tells HDF5 from CSV by the file's first eight bytes. It puts the data behind a Source: an
 * H5Source over the file's datasets, or a CsvSource holding the whole file in memory. It also
 * refuses any structure that differs from the recording layout. Every later query goes through
 * source_ with rows_, firstUs_, lastUs_ and scale_ set by load(). HDF5 calls are taken under the
 * library lock (lockFor or h5::Guard); CSV reads take none. Where summary levels exist and agree
 * with the samples, lowerBound, accumulate and view use their blocks to skip most sample reads.
 */
#include "recording/Reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "base/Format.h"
#include "recording/Channels.h"
#include "recording/CsvWriter.h"
#include "recording/Hdf5.h"
#include "recording/Summary.h"

namespace voltaris::recording {

namespace {

// lowerBound looks this size up in kBlockSizes to pick its index level, and also stops halving
// once the range is this many rows, which it then reads in one go.
constexpr std::uint64_t kIndexBlock = 32768;  // the level whose block times find rows
// Rows per read where samples are scanned without summaries (accumulate's sample level, view's raw
// part): 1,048,576 rows, so a channel buffer of uint16 stays at 2 MiB.
constexpr std::uint64_t kReadPiece = 1 << 20;

// Running figures of a span, per channel and in counts. n counts the rows added. min starts at
// +infinity and max at -infinity, so the first value replaces both. sum and sumSq start at zero.
struct Acc {
    std::uint64_t n = 0;
    std::array<double, kChannels> min, max, sum{}, sumSq{};
    Acc() {
        min.fill(std::numeric_limits<double>::infinity());
        max.fill(-std::numeric_limits<double>::infinity());
    }
};

// A samples dataset laid out as the recorder writes it (one dimension,
// little-endian integers, shuffle then deflate), whose chunks readInto()
// unpacks itself, outside the library's lock and on several threads.
struct DirectColumn {
    // The dataset id taken from the Appendable by directLayout, used for the chunk queries in
    // readInto.
    hid_t set = H5I_INVALID_HID;
    // Rows per chunk, read from the dataset's creation properties; the unpacked size of a chunk is
    // chunkRows times elementBytes.
    std::uint64_t chunkRows = 0;
    // 8 for the time column (signed), 2 for a channel (unsigned); readInto picks the value type by
    // this.
    std::size_t elementBytes = 0;
};

}  // namespace

// Read access shared by HDF5 and CSV recordings. times and channel copy n values from row `first`
// on and return false when they cannot. The summary calls default to "none", so a CSV recording
// always falls back to its samples.
struct Reader::Source {
    virtual ~Source() = default;
    virtual bool times(std::uint64_t first, std::uint64_t n, std::int64_t* out) const = 0;
    virtual bool channel(std::size_t ch, std::uint64_t first, std::uint64_t n, std::uint16_t* out) const = 0;
    // The time (ch -1) or a channel, when its chunks can be unpacked directly.
    virtual const DirectColumn* direct(int) const { return nullptr; }
    // Summary blocks available at a level (none for CSV).
    virtual std::uint64_t blocks(std::size_t) const { return 0; }
    // No block times without summaries: lowerBound only calls this when blocks() is above 1.
    virtual bool blockTime(std::size_t, std::uint64_t, std::int64_t&) const { return false; }
    // n blocks from k0: times [n], min/max/mean/std [n][kChannels] (std may be null: not read).
    virtual bool summary(std::size_t, std::uint64_t, std::uint64_t, std::int64_t*, std::uint16_t*, std::uint16_t*,
                         float*, float*) const {
        // Returns false, so a caller that asks for summaries where blocks() is 0 gets a failed
        // read rather than data.
        return false;
    }
};

namespace {

// The opened HDF5 datasets. levels[l].blocks is the count of usable blocks, limited by load() to
// what every dataset of the level holds and set to 0 when the summaries disagree with the samples.
class H5Source : public Reader::Source {
public:
    h5::Id file;
    h5::Appendable time;
    std::array<h5::Appendable, kChannels> channels;
    struct Level {
        h5::Appendable time, min, max, mean, std;
        std::uint64_t blocks = 0;
    };
    std::array<Level, kLevels> levels;
    // Set only for columns whose stored layout directLayout accepts; an empty entry sends that
    // column through the library.
    std::array<std::optional<DirectColumn>, kChannels + 1> directColumns;  // time, then the channels

    const DirectColumn* direct(int ch) const override {
        // ch is -1 for the time, so shifting by one puts the time at index 0 and channel c at c +
        // 1.
        const auto& d = directColumns[static_cast<std::size_t>(ch + 1)];
        return d ? &*d : nullptr;
    }
    bool times(std::uint64_t first, std::uint64_t n, std::int64_t* out) const override {
        return time.read(first, n, out, H5T_NATIVE_INT64);
    }
    bool channel(std::size_t ch, std::uint64_t first, std::uint64_t n, std::uint16_t* out) const override {
        return channels[ch].read(first, n, out, H5T_NATIVE_UINT16);
    }
    std::uint64_t blocks(std::size_t level) const override { return levels[level].blocks; }
    bool blockTime(std::size_t level, std::uint64_t k, std::int64_t& t) const override {
        return levels[level].time.read(k, 1, &t, H5T_NATIVE_INT64);
    }
    // The reads stop at the first that fails. A null sd skips the std dataset entirely; view()
    // passes null since it needs no spread.
    bool summary(std::size_t level, std::uint64_t k0, std::uint64_t n, std::int64_t* t, std::uint16_t* mn,
                 std::uint16_t* mx, float* mean, float* sd) const override {
        const Level& l = levels[level];
        return l.time.read(k0, n, t, H5T_NATIVE_INT64) && l.min.read(k0, n, mn, H5T_NATIVE_UINT16) &&
               l.max.read(k0, n, mx, H5T_NATIVE_UINT16) && l.mean.read(k0, n, mean, H5T_NATIVE_FLOAT) &&
               (!sd || l.std.read(k0, n, sd, H5T_NATIVE_FLOAT));
    }
};

// The CSV's rows converted to microseconds and counts. Every channel vector gets one value per row
// in loadCsv, so time.size() bounds them all.
class CsvSource : public Reader::Source {
public:
    std::vector<std::int64_t> time;
    std::array<std::vector<std::uint16_t>, kChannels> channels;

    bool times(std::uint64_t first, std::uint64_t n, std::int64_t* out) const override {
        if (first + n > time.size()) return false;
        std::copy_n(time.begin() + static_cast<std::ptrdiff_t>(first), n, out);
        return true;
    }
    bool channel(std::size_t ch, std::uint64_t first, std::uint64_t n, std::uint16_t* out) const override {
        if (first + n > time.size()) return false;
        std::copy_n(channels[ch].begin() + static_cast<std::ptrdiff_t>(first), n, out);
        return true;
    }
};

// Accepts only a one-column, chunked dataset of little-endian integers of the given size and sign,
// with exactly two filters, shuffle then deflate in that order. Those chunks readInto can unpack
// with libdeflate and the byte-plane layout itself. Any other layout returns nullopt and the
// column is read through the library.
std::optional<DirectColumn> directLayout(const h5::Appendable& a, std::size_t bytes, H5T_sign_t sign) {
    if (a.cols() != 1) return std::nullopt;
    h5::Id type(H5Dget_type(a.id()));
    h5::Id dcpl(H5Dget_create_plist(a.id()));
    if (!type || !dcpl || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != bytes ||
        H5Tget_order(type.get()) != H5T_ORDER_LE || H5Tget_sign(type.get()) != sign)
        return std::nullopt;
    hsize_t chunk = 0;
    // H5Pget_chunk returns the chunk's rank, which must be 1; a zero chunk size would make the
    // chunk arithmetic in readInto divide by zero.
    if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED || H5Pget_chunk(dcpl.get(), 1, &chunk) != 1 || chunk == 0 ||
        H5Pget_nfilters(dcpl.get()) != 2)
        return std::nullopt;
    const H5Z_filter_t want[2] = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
    for (unsigned i = 0; i < 2; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t values = 0;
        // H5Pget_filter2 returns the id of the filter at index i, so this checks both which
        // filters there are and their order.
        if (H5Pget_filter2(dcpl.get(), i, &flags, &values, nullptr, 0, nullptr, &config) != want[i])
            return std::nullopt;
    }
    return DirectColumn{a.id(), chunk, bytes};
}

// A finite number, the whole field: "nan", "inf" and "1.5x" are not.
std::optional<double> number(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    // Leading spaces are skipped because from_chars does not accept them. A trailing space leaves
    // end short of the field and is refused. So " 1.5" reads as 1.5 while "1.5 " fails. from_chars
    // parses "nan" and "inf", which isfinite then rejects, and an empty field is refused too.
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || t.empty() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Four decimals keep adjacent counts apart (0.0001 V < 5/32768 V), so the
// nearest count is the one written.
std::uint16_t countsOf(double volts, bool flag) {
    // A flag channel's written value becomes one of three counts: below 0.25 gives 0, below 0.75
    // gives kFlagUndeterminedCounts, and anything higher gives kFlagSetCounts.
    if (flag) return volts < 0.25 ? 0 : volts < 0.75 ? kFlagUndeterminedCounts : kFlagSetCounts;
    // Other channels: the nearest whole count, clamped so that a slightly negative value gives 0
    // and anything past full scale gives 65535.
    return static_cast<std::uint16_t>(std::clamp<long long>(std::llround(volts / kCountsToVolts), 0, 65535));
}

// Reads a whole CSV recording into memory, returning null with `error` naming the file, and the
// line for a bad row. Rows are checked as they come, so the first bad line stops the load.
std::unique_ptr<CsvSource> loadCsv(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + quotedPath(file) + ": " + errnoText(errno);
        return nullptr;
    }
    auto src = std::make_unique<CsvSource>();
    std::string line;
    // The expected header is kRecordHeader without its last two characters. The first line passes
    // if it equals that, equals it followed by a carriage return, or begins with it.
    const std::string_view header = kRecordHeader.substr(0, kRecordHeader.size() - 2);
    if (!std::getline(in, line) || (line != header && line + '\n' != std::string(header) + '\r' + '\n' &&
                                    std::string_view(line).substr(0, header.size()) != header)) {
        error = quotedPath(file) + " is not a Voltaris recording (its first line is not the CSV header)";
        return nullptr;
    }
    // offset is added to every later time after a restart, and last is the previous row's stored
    // time in microseconds.
    std::int64_t offset = 0, last = 0;
    std::uint64_t lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        // Lines ending in CR LF have the CR dropped, and blank lines, such as one at the end of
        // the file, are skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::array<double, kChannels + 1> f{};
        std::size_t field = 0, begin = 0;
        std::string problem;
        // Each of the first kChannels fields must end at a comma and the last must not, so a row
        // has exactly kChannels + 1 fields. A missing field and an extra comma both give the same
        // message.
        for (; field <= kChannels && problem.empty(); ++field) {
            const std::size_t end = line.find(',', begin);
            const std::string_view text =
                std::string_view(line).substr(begin, end == std::string::npos ? end : end - begin);
            if ((field < kChannels) != (end != std::string::npos))
                problem = "expected a time and ten values";
            else if (const auto v = number(text))
                f[field] = *v;
            else
                problem = quotedText(std::string(text), 40) + " is not a number";
            begin = end + 1;
        }
        // Below 9e12 ms the time in microseconds stays under 9e15, inside both int64 and the range
        // where a double holds every whole number.
        if (problem.empty() && !(std::abs(f[0]) < 9e12))  // microseconds must fit the integers they become
            problem = "the time " + decimalText(f[0]) + " ms is out of range";
        if (!problem.empty()) {
            error = quotedPath(file) + " line " + std::to_string(lineNo) + ": " + problem;
            return nullptr;
        }
        // A recording across two measurements restarts the board's time (a
        // time lower than the last): it continues after the last, as the
        // HDF5 recording's times do. The same time twice is no sample stream.
        std::int64_t t = std::llround(f[0] * 1000) + offset;
        // The same time as the previous row is refused. This is checked before any restart shift,
        // which only applies to a time below the last.
        if (!src->time.empty() && t == last) {
            error = quotedPath(file) + " line " + std::to_string(lineNo) + ": the time " + decimalText(f[0]) +
                    " ms does not increase";
            return nullptr;
        }
        // A restart continues one microsecond after the last row. For example, last = 5,000,000
        // and the row reads 1,000 µs: offset grows by 4,999,001, the row becomes 5,000,001, and a
        // following 2,000 µs becomes 5,001,001.
        if (!src->time.empty() && t < last) {
            offset += last + 1 - t;
            t = last + 1;
        }
        src->time.push_back(t);
        last = t;
        // CSV column c holds channel kCsvOrder[c], and that channel's table entry decides whether
        // it is read as a flag.
        for (std::size_t c = 0; c < kChannels; ++c)
            src->channels[kCsvOrder[c]].push_back(countsOf(f[c + 1], kChannelTable[kCsvOrder[c]].flag));
    }
    return src;
}

// The structure a recording's datasets must have: anything else is refused
// on open, naming the dataset, before a read could misplace a value or ask
// for memory a declared size never backs.
struct Want {
    // Checked against the dataset's rank; the wanted shape goes into the refusal text.
    int rank;      // 1: [N]; 2: [N, cols]
    // Ignored for rank 1: openChecked compares dims[1] only when the rank is 2.
    hsize_t cols;  // for rank 2
    H5T_class_t cls;
};

// Wording for openChecked's refusal when a dataset's type class is not the wanted one.
const char* className(H5T_class_t c) {
    switch (c) {
        case H5T_INTEGER:
            return "integers";
        case H5T_FLOAT:
            return "floating-point numbers";
        case H5T_STRING:
            return "strings";
        case H5T_COMPOUND:
            return "records";
        default:
            return "values of another kind";
    }
}

// For messages: dims {5, 3} at rank 2 give "[5, 3]", and rank 0 gives "[]".
std::string shapeText(const hsize_t* dims, int rank) {
    std::string out = "[";
    for (int i = 0; i < rank; ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
    return out + "]";
}

// Deflate shrinks data at most about 1032 times: more declared rows than
// that of what the file stores cannot all be there.
constexpr double kMaxInflation = 1100;
// Lets small datasets pass whatever their storage: one with nothing stored may still declare up to
// 65,536 bytes, such as 8,192 rows of int64.
constexpr double kSlackBytes = 65536;

// Opens a dataset only once its link, shape, type class and declared size all pass. Otherwise it
// fills `problem` with text naming `path` and returns nullopt. The size check comes before any
// read, so vectors sized from rows() in load() never exceed what the stored bytes could back.
std::optional<h5::Appendable> openChecked(hid_t loc, const char* name, const std::string& path, const Want& want,
                                          std::string& problem) {
    if (H5Lexists(loc, name, H5P_DEFAULT) <= 0) {
        problem = path + " is missing";
        return std::nullopt;
    }
    h5::Id set(H5Dopen2(loc, name, H5P_DEFAULT));
    h5::Id space(set ? H5Dget_space(set.get()) : H5I_INVALID_HID);
    h5::Id type(set ? H5Dget_type(set.get()) : H5I_INVALID_HID);
    hsize_t dims[H5S_MAX_RANK] = {};
    // -1 marks a dataspace that could not be had, so the combined check below refuses it.
    const int rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (!set || !type || rank < 0 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
        problem = path + " is not a dataset that can be read";
        return std::nullopt;
    }
    // A rank-1 want ignores cols; a rank-2 want also needs the second dimension to match.
    if (rank != want.rank || (rank == 2 && dims[1] != want.cols)) {
        problem = path + " has shape " + shapeText(dims, rank) + ", not " +
                  (want.rank == 1 ? std::string("[N]") : "[N, " + std::to_string(want.cols) + "]");
        return std::nullopt;
    }
    if (H5Tget_class(type.get()) != want.cls) {
        problem = path + " holds " + className(H5Tget_class(type.get())) + ", not " + className(want.cls);
        return std::nullopt;
    }
    // Declared bytes are rows times columns times element size. For example, 1,000,000 int64 rows
    // declare 8,000,000 bytes and need at least (8,000,000 − 65,536) / 1100, about 7,213 bytes
    // stored.
    const double declared = static_cast<double>(dims[0]) * static_cast<double>(rank == 2 ? dims[1] : 1) *
                            static_cast<double>(H5Tget_size(type.get()));
    const double stored = static_cast<double>(H5Dget_storage_size(set.get()));
    if (declared > kMaxInflation * stored + kSlackBytes) {
        problem = path + " declares " + std::to_string(dims[0]) + " rows, more than the file holds (" +
                  std::to_string(static_cast<std::uint64_t>(stored)) + " bytes of it)";
        return std::nullopt;
    }
    // The checks above used their own handles; the Appendable is opened by name again.
    auto a = h5::Appendable::open(loc, name);
    if (!a) problem = path + " is not a dataset that can be read";
    return a;
}

// True when the compound type has each named member. H5Tget_member_index is negative for an absent
// one, and members beyond these are allowed.
bool hasMembers(hid_t set, std::initializer_list<const char*> names) {
    h5::Id type(H5Dget_type(set));
    for (const char* n : names)
        if (H5Tget_member_index(type.get(), n) < 0) return false;
    return true;
}

// One summary block's figures, in counts; var is the variance.
struct Figures {
    // The block's first sample time in microseconds.
    std::int64_t timeUs = 0;
    Counts min{}, max{};
    // meanSq, the mean of squares, is var plus mean squared. Blocks combine by weighting it and
    // the mean by their row counts.
    std::array<double, kChannels> mean{}, var{}, meanSq{};
};

// A text without the part of a UTF-8 character that an older writer's cut
// at the field's end left, which Python could not decode.
std::string wholeCharacters(std::string text) {
    // Steps back over at most three trailing continuation bytes (10xxxxxx); start stops just after
    // the last byte that is not one.
    std::size_t start = text.size();
    while (start > 0 && start + 4 > text.size() && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    // Only continuation bytes, or an empty text: nothing to judge a lead byte by, so the text is
    // left as it is.
    if (start == 0) return text;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    // The byte count a lead byte announces: 0xF0 and up needs 4, 0xE0 needs 3, 0xC0 needs 2, and
    // plain ASCII 1.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Too few bytes after the lead means a cut character, which is dropped from its lead on. For
    // example "ab\xE2\x82" has lead \xE2 needing 3 bytes but only 2 remain, giving "ab". A
    // complete "\xC3\xA9" at the end is kept.
    if (lead >= 0xC0 && text.size() - (start - 1) < need) text.resize(start - 1);
    return text;
}

// Blocks [k, k + n) of level l as the summaries give them, in one read of each dataset.
bool storedBlocks(const H5Source& s, std::size_t l, std::uint64_t k, std::uint64_t n, std::vector<Figures>& out) {
    // Fails as a whole if any of the five datasets cannot be read for [k, k + n).
    std::vector<std::int64_t> t(n);
    std::vector<std::uint16_t> mn(n * kChannels), mx(n * kChannels);
    std::vector<float> mean(n * kChannels), sd(n * kChannels);
    if (!s.summary(l, k, n, t.data(), mn.data(), mx.data(), mean.data(), sd.data())) return false;
    out.assign(n, Figures{});
    for (std::uint64_t i = 0; i < n; ++i) {
        Figures& f = out[i];
        f.timeUs = t[i];
        for (std::size_t c = 0; c < kChannels; ++c) {
            const std::size_t at = i * kChannels + c;
            f.min[c] = mn[at];
            f.max[c] = mx[at];
            f.mean[c] = mean[at];
            // Variance is the stored std squared (std widened to double first), and meanSq follows
            // from it.
            f.var[c] = static_cast<double>(sd[at]) * sd[at];
            f.meanSq[c] = f.var[c] + f.mean[c] * f.mean[c];
        }
    }
    return true;
}

// Block k of level l worked out from the samples (level 0) or from the
// blocks of the level below; false when those are not all there.
bool actualBlock(const H5Source& s, std::uint64_t rows, std::size_t l, std::uint64_t k, Figures& f) {
    // The last block may be short. For example, with 100,000 rows and 32,768-row blocks, block 3
    // starts at 98,304 and holds 1,696 rows. Callers only ask for blocks below the level's usable
    // count, which starts before `rows`.
    const std::uint64_t b = kBlockSizes[l], first = k * b, n = std::min(b, rows - first);
    std::array<double, kChannels> sum{}, sumSq{};
    if (l == 0) {
        // A level-0 block's time is its first sample's time; the sums come straight from the
        // counts.
        if (!s.times(first, 1, &f.timeUs)) return false;
        std::vector<std::uint16_t> v(n);
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (!s.channel(c, first, n, v.data())) return false;
            f.min[c] = *std::min_element(v.begin(), v.end());
            f.max[c] = *std::max_element(v.begin(), v.end());
            for (std::uint16_t x : v) {
                sum[c] += x;
                sumSq[c] += static_cast<double>(x) * x;
            }
        }
    } else {
        // cb is the child level's block size. j0 .. j1 − 1 are the child blocks covering rows
        // [first, first + n), j1 rounded up so that a final partial child counts.
        const std::uint64_t cb = kBlockSizes[l - 1], j0 = first / cb, j1 = (first + n + cb - 1) / cb;
        // The level below must hold every child block; otherwise there is no actual figure to
        // compare with.
        if (s.blocks(l - 1) < j1) return false;
        // Start values any real child replaces: min from the top of the count range, max from 0.
        f.min.fill(65535);
        f.max.fill(0);
        std::vector<Figures> children;
        if (!storedBlocks(s, l - 1, j0, j1 - j0, children)) return false;
        for (std::uint64_t j = j0; j < j1; ++j) {
            const Figures& child = children[j - j0];
            if (j == j0) f.timeUs = child.timeUs;
            // Each child is weighted by its own row count, shorter for the recording's last child,
            // so the parent's mean is a row-weighted mean and not a mean of means.
            const double m = static_cast<double>(std::min(cb, rows - j * cb));
            for (std::size_t c = 0; c < kChannels; ++c) {
                f.min[c] = std::min(f.min[c], child.min[c]);
                f.max[c] = std::max(f.max[c], child.max[c]);
                sum[c] += m * child.mean[c];
                sumSq[c] += m * child.meanSq[c];
            }
        }
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
        f.mean[c] = sum[c] / static_cast<double>(n);
        f.meanSq[c] = sumSq[c] / static_cast<double>(n);
        // Rounding can leave meanSq a little below mean squared for a near-constant signal; the
        // variance is clamped to 0.
        f.var[c] = std::max(0.0, f.meanSq[c] - f.mean[c] * f.mean[c]);
    }
    return true;
}

// Blocks of each level checked on open: a few neighbours (which share
// chunks, so they cost little more than one) at places spread over the
// recording, its first and last blocks among them.
constexpr std::uint64_t kCheckedPlaces = 6;
// Three neighbours per place, so six places check at most eighteen blocks of a level.
constexpr std::uint64_t kCheckedNeighbours = 3;

// Where the summaries disagree with the samples (a file edited by another
// tool), or nothing. Checks a spread of blocks of every level: level 0's
// against the samples, each higher level's against the level below.
std::optional<std::string> summaryProblem(const H5Source& s, std::uint64_t rows, bool unfinished) {
    // Checks each level against actual figures, returning the first mismatch as text that names
    // the level, block and channel.
    for (std::size_t l = 0; l < kLevels; ++l) {
        const std::uint64_t blocks = s.blocks(l);
        std::vector<std::uint64_t> checked;
        for (std::uint64_t j = 0; j < kCheckedPlaces && blocks > 0; ++j) {
            // Places run from 0 to blocks − 1 in five even steps. `from` keeps the three
            // neighbours inside the level, and starting after the last checked block keeps the
            // list ascending and free of repeats. For example, with 10 blocks the places 0, 1, 3,
            // 5, 7, 9 give the runs 0-2, 3, 4-5, 6-7, 8-9: all ten blocks.
            const std::uint64_t place = j * (blocks - 1) / (kCheckedPlaces - 1);
            const std::uint64_t from = std::min(place, blocks - std::min(blocks, kCheckedNeighbours));
            for (std::uint64_t k = std::max(from, checked.empty() ? 0 : checked.back() + 1);
                 k < std::min(blocks, from + kCheckedNeighbours); ++k)
                checked.push_back(k);
        }
        for (const std::uint64_t i : checked) {
            // An unfinished file's last block may hold samples the last flush left out.
            if (unfinished && (i + 1) * kBlockSizes[l] > rows) continue;
            std::vector<Figures> one;
            Figures actual;
            if (!storedBlocks(s, l, i, 1, one)) return "summary/" + std::to_string(kBlockSizes[l]) + " cannot be read";
            const Figures& stored = one[0];
            if (!actualBlock(s, rows, l, i, actual)) continue;  // an unfinished file's lower level ends first
            const std::string where = "summary/" + std::to_string(kBlockSizes[l]) + " block " + std::to_string(i);
            // Block times are written from the samples, so they must match exactly; min and max,
            // being counts, must match exactly too.
            if (stored.timeUs != actual.timeUs) return where + " has the wrong time";
            for (std::size_t c = 0; c < kChannels; ++c) {
                // Means are stored as float, so they get 0.01 counts plus a part in a million of
                // their size.
                const double meanTol = 0.01 + 1e-6 * std::abs(actual.mean[c]);
                // At level 0 the variance may be off by 2 % of the standard deviation plus 1e-4; a
                // block with sd 100 counts (var 10,000) allows 2.0001. Higher levels allow 1 plus
                // a millionth of meanSq; meanSq near 1e9 allows 1,001.
                const double varTol = l == 0 ? 0.02 * std::sqrt(actual.var[c]) + 1e-4 : 1 + 1e-6 * actual.meanSq[c];
                if (stored.min[c] != actual.min[c] || stored.max[c] != actual.max[c] ||
                    std::abs(stored.mean[c] - actual.mean[c]) > meanTol ||
                    std::abs(stored.var[c] - actual.var[c]) > varTol)
                    return where + " disagrees with " + (l == 0 ? "the samples" : "the level below") + " in " +
                           std::string(kChannelTable[c].name);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The HDF5 source's handles are released while an h5::Guard is held, the same guard load() and
// readInto's chunk reads take around library calls; a CSV source is released without it.
Reader::~Reader() {
    if (!csv_ && source_) {
        h5::Guard lock;
        source_.reset();
    }
}

// Runs load() and turns running out of memory, as a std::bad_alloc or std::length_error while
// building vectors, into an error text and a null result; other exceptions pass through.
std::unique_ptr<Reader> Reader::open(const std::filesystem::path& file, std::string& error) {
    try {
        return load(file, error);
    } catch (const std::bad_alloc&) {
        error = "cannot read " + quotedPath(file) + ": not enough memory";
    } catch (const std::length_error&) {
        error = "cannot read " + quotedPath(file) + ": not enough memory";
    }
    return nullptr;
}

// Builds a Reader from a CSV or HDF5 file. It returns null with `error` set at the first problem:
// a file it cannot read, another format, a newer version, or damage that names the dataset or
// attribute.
std::unique_ptr<Reader> Reader::load(const std::filesystem::path& file, std::string& error) {
    std::unique_ptr<Reader> r(new Reader());
    r->file_ = file;
    // Names and units default to the channel table; only channel_units may replace the units for
    // an HDF5 recording.
    for (const auto& c : kChannelTable) {
        r->names_.emplace_back(c.name);
        r->units_.emplace_back(c.unit);
    }
    std::error_code ec;
    // The error_code overloads keep a failing file-system query from throwing; it then just reads
    // as "no such file".
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = "cannot read " + quotedPath(file) + ": " +
                (std::filesystem::exists(file, ec) ? "not a file" : "no such file");
        return nullptr;
    }
    std::ifstream probe(file, std::ios::binary);
    char magic[8] = {};
    probe.read(magic, 8);
    // Compared against the fixed eight-byte HDF5 file signature. A file shorter than eight bytes
    // leaves zeros, fails the match and is read as CSV.
    const bool hdf5 = std::string_view(magic, 8) == std::string_view("\x89HDF\r\n\x1a\n", 8);
    probe.close();

    if (!hdf5) {
        auto src = loadCsv(file, error);
        if (!src) return nullptr;
        r->csv_ = true;
        r->rows_ = src->time.size();
        if (r->rows_ > 0) {
            r->firstUs_ = src->time.front();
            r->lastUs_ = src->time.back();
        }
        // A CSV file has no period attribute, so the period is taken from its first two rows and
        // stays unset with fewer than two.
        if (r->rows_ > 1) r->periodMs_ = static_cast<double>(src->time[1] - src->time[0]) / 1000.0;
        r->metadata_ = {{"format", "csv"}, {"file", file.filename().string()}};
        // Each metadata entry is also given as a text attribute.
        for (const auto& [name, text] : r->metadata_) r->attributes_.push_back({name, {}, true, {text}, {}, {}});
        r->source_ = std::move(src);
        return r;
    }

    // The guard is held for the rest of load(), the summary check included, since every path from
    // here calls the library.
    h5::Guard lock;
    auto src = std::make_unique<H5Source>();
    src->file = h5::Id(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!src->file) {
        // Left open by a writer that died: what it flushed reads consistently in single-writer mode.
        src->file = h5::Id(H5Fopen(file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
        // unfinished_ is set only when the plain read-only open failed and the single-writer read
        // open succeeded. It relaxes the row-count checks below and tells summaryProblem to skip
        // blocks that may reach past the flushed samples.
        r->unfinished_ = static_cast<bool>(src->file);
    }
    if (!src->file) {
        error = "cannot read " + quotedPath(file) + ": " + h5::lastError();
        return nullptr;
    }
    const hid_t root = src->file.get();
    if (h5::readTextAttribute(root, "format") != std::string(kFormatName)) {
        error = quotedPath(file) + " is an HDF5 file but not a Voltaris recording";
        return nullptr;
    }
    // A missing format_version counts as 0; only versions above kFormatVersion are refused.
    if (h5::readNumberAttribute(root, "format_version").value_or(0) > static_cast<double>(kFormatVersion)) {
        error = quotedPath(file) + " is a recording of a newer format; update Voltaris to read it";
        return nullptr;
    }
    std::string problem;
    // Fills `error` as damage and returns nullptr, which the callers return as their null
    // unique_ptr.
    const auto refuse = [&](const std::string& what) {
        error = quotedPath(file) + " is damaged: " + what;
        return nullptr;
    };
    if (H5Aexists(root, "counts_to_volts") > 0) {
        const auto v = h5::readNumbersAttribute(root, "counts_to_volts");
        // Must be exactly one finite number above zero; when the attribute is absent, scale_ keeps
        // its default.
        if (v.size() != 1 || !std::isfinite(v[0]) || v[0] <= 0)
            return refuse("attribute counts_to_volts is " + (v.size() == 1 ? decimalText(v[0]) : "not one number") +
                          ", not a positive number");
        r->scale_ = v[0];
    }
    if (H5Aexists(root, "sample_period_us") > 0) {
        const auto v = h5::readNumbersAttribute(root, "sample_period_us");
        // Zero is allowed here, while negatives, non-finite values and more than one number are
        // refused.
        if (v.size() != 1 || !std::isfinite(v[0]) || v[0] < 0)
            return refuse("attribute sample_period_us is " + (v.size() == 1 ? decimalText(v[0]) : "not one number") +
                          ", not a number of microseconds");
        r->periodMs_ = v[0] / 1000.0;
    }
    // Present names must equal the table's names in order, since every channel index here is the
    // table's index.
    if (H5Aexists(root, "channel_names") > 0 && h5::readTextsAttribute(root, "channel_names") != r->names_)
        return refuse("attribute channel_names is not " + std::string(kChannelNameList));
    // Units are taken only when there is one per channel; otherwise the table's units stay.
    if (auto units = h5::readTextsAttribute(root, "channel_units"); units.size() == kChannels) r->units_ = units;

    if (H5Lexists(root, kSamplesGroup, H5P_DEFAULT) <= 0) return refuse("samples is missing");
    h5::Id samples(H5Gopen2(root, kSamplesGroup, H5P_DEFAULT));
    if (!samples) return refuse("samples is not a group");
    auto time = openChecked(samples.get(), kTimeDataset, "samples/time_us", {1, 1, H5T_INTEGER}, problem);
    if (!time) return refuse(problem);
    src->time = std::move(*time);
    // rows becomes the shortest of the time and channel datasets. For a finished file they are
    // equal (checked below); an unfinished one reads only the rows every column has.
    std::uint64_t rows = src->time.rows();
    for (std::size_t c = 0; c < kChannels; ++c) {
        const std::string name(kChannelTable[c].name);
        auto ch = openChecked(samples.get(), name.c_str(), "samples/" + name, {1, 1, H5T_INTEGER}, problem);
        if (!ch) return refuse(problem);
        // An unfinished file's datasets may differ by what the last flush left out.
        if (!r->unfinished_ && ch->rows() != src->time.rows())
            return refuse("samples/" + name + " has " + std::to_string(ch->rows()) + " rows, samples/time_us " +
                          std::to_string(src->time.rows()));
        src->channels[c] = std::move(*ch);
        rows = std::min<std::uint64_t>(rows, src->channels[c].rows());
    }
    // Time columns are signed 8-byte integers and channels unsigned 2-byte ones; directLayout
    // refuses any other stored type.
    src->directColumns[0] = directLayout(src->time, 8, H5T_SGN_2);
    for (std::size_t c = 0; c < kChannels; ++c)
        src->directColumns[c + 1] = directLayout(src->channels[c], 2, H5T_SGN_NONE);
    // Without a summary group every level keeps 0 blocks, and each query works from the samples.
    h5::Id summary(H5Lexists(root, kSummaryGroup, H5P_DEFAULT) > 0 ? H5Gopen2(root, kSummaryGroup, H5P_DEFAULT)
                                                                   : H5I_INVALID_HID);
    for (std::size_t l = 0; summary && l < kLevels; ++l) {
        const std::string name = std::to_string(kBlockSizes[l]);
        // A missing level is allowed; its block count stays 0.
        if (H5Lexists(summary.get(), name.c_str(), H5P_DEFAULT) <= 0) continue;
        h5::Id g(H5Gopen2(summary.get(), name.c_str(), H5P_DEFAULT));
        if (!g) return refuse("summary/" + name + " is not a group");
        const std::string at = "summary/" + name + "/";
        auto& lv = src->levels[l];
        auto t = openChecked(g.get(), kTimeDataset, at + kTimeDataset, {1, 1, H5T_INTEGER}, problem);
        if (!t) return refuse(problem);
        // Min and max are integer counts and mean and std floats, each shaped [N, kChannels].
        std::array<h5::Appendable*, 4> figures = {&lv.min, &lv.max, &lv.mean, &lv.std};
        const std::array<const char*, 4> names = {"min", "max", "mean", "std"};
        for (std::size_t i = 0; i < 4; ++i) {
            auto a =
                openChecked(g.get(), names[i], at + names[i], {2, kChannels, i < 2 ? H5T_INTEGER : H5T_FLOAT}, problem);
            if (!a) return refuse(problem);
            if (!r->unfinished_ && a->rows() != t->rows())
                return refuse(at + names[i] + " has " + std::to_string(a->rows()) + " rows, " + at + kTimeDataset +
                              " " + std::to_string(t->rows()));
            *figures[i] = std::move(*a);
        }
        // most is the block count `rows` can fill. For example, 100,000 rows in 32,768-row blocks
        // give at most 4.
        const std::uint64_t most = (rows + kBlockSizes[l] - 1) / kBlockSizes[l];
        if (!r->unfinished_ && t->rows() > most)
            return refuse("summary/" + name + " has " + std::to_string(t->rows()) + " blocks for " +
                          std::to_string(rows) + " samples");
        // Usable blocks are the fewest any dataset of the level holds, so an unfinished file's
        // summaries never read past a shorter dataset.
        lv.blocks =
            std::min<std::uint64_t>({t->rows(), lv.min.rows(), lv.max.rows(), lv.mean.rows(), lv.std.rows(), most});
        // A block past the samples' end (a crash between the two) is not used.
        if (lv.blocks > 0 && lv.blocks * kBlockSizes[l] > rows && rows % kBlockSizes[l] == 0)
            lv.blocks = rows / kBlockSizes[l];
        lv.time = std::move(*t);
    }
    // From here `rows`, the shortest column, bounds every read.
    r->rows_ = rows;
    r->metadata_ = h5::attributesAsText(root);
    r->attributes_ = h5::attributes(root);
    // firstUs_ and lastUs_ come from the first and last usable rows; every seconds value is
    // measured from firstUs_.
    if (rows > 0 && (!src->times(0, 1, &r->firstUs_) || !src->times(rows - 1, 1, &r->lastUs_))) {
        error = "cannot read " + quotedPath(file) + ": " + h5::lastError();
        return nullptr;
    }
    // Only the ends are compared: with two or more rows, the last time must be above the first.
    if (rows > 1 && r->lastUs_ <= r->firstUs_) return refuse("samples/time_us does not increase");
    if (H5Lexists(root, kMarksDataset, H5P_DEFAULT) > 0) {
        auto marks = openChecked(root, kMarksDataset, kMarksDataset, {1, 1, H5T_COMPOUND}, problem);
        if (!marks) return refuse(problem);
        if (!hasMembers(marks->id(), {"row", "time_us", "kind", "value"}))
            return refuse("marks lacks one of the fields row, time_us, kind, value");
        std::vector<MarkRow> m(marks->rows());
        // A memory type laid out as MarkRow. HDF5 matches compound members by name, so the stored
        // field order does not matter.
        h5::Id mem(H5Tcreate(H5T_COMPOUND, sizeof(MarkRow)));
        H5Tinsert(mem.get(), "row", HOFFSET(MarkRow, row), H5T_NATIVE_INT64);
        H5Tinsert(mem.get(), "time_us", HOFFSET(MarkRow, timeUs), H5T_NATIVE_INT64);
        H5Tinsert(mem.get(), "kind", HOFFSET(MarkRow, kind), H5T_NATIVE_INT32);
        H5Tinsert(mem.get(), "value", HOFFSET(MarkRow, value), H5T_NATIVE_INT64);
        if (!marks->read(0, m.size(), m.data(), mem.get())) return refuse("marks cannot be read");
        // Marks whose row is negative or past `rows` are dropped; a mark at exactly `rows`, the
        // end, is kept.
        for (const MarkRow& row : m)
            if (row.row >= 0 && static_cast<std::uint64_t>(row.row) <= rows)
                r->marks_.push_back({static_cast<std::uint64_t>(row.row), r->secondsOf(row.timeUs),
                                     static_cast<MarkKind>(row.kind), row.value});
    }
    if (H5Lexists(root, kEventsDataset, H5P_DEFAULT) > 0) {
        auto events = openChecked(root, kEventsDataset, kEventsDataset, {1, 1, H5T_COMPOUND}, problem);
        if (!events) return refuse(problem);
        if (!hasMembers(events->id(), {"time_s", "text"})) return refuse("events lacks the field time_s or text");
        std::vector<EventRow> e(events->rows());
        h5::Id text(H5Tcopy(H5T_C_S1));
        // The text member is a fixed field of kEventTextBytes bytes, the size EventRow::text has.
        H5Tset_size(text.get(), kEventTextBytes);
        h5::Id mem(H5Tcreate(H5T_COMPOUND, sizeof(EventRow)));
        H5Tinsert(mem.get(), "time_s", HOFFSET(EventRow, timeS), H5T_NATIVE_DOUBLE);
        H5Tinsert(mem.get(), "text", HOFFSET(EventRow, text), text.get());
        if (!events->read(0, e.size(), e.data(), mem.get())) return refuse("events cannot be read");
        // strnlen stops at the field's end when the text fills it with no terminating NUL, and
        // wholeCharacters then trims a character cut in two there.
        for (const EventRow& row : e)
            r->events_.push_back(
                {row.timeS, wholeCharacters(std::string(row.text, strnlen(row.text, kEventTextBytes)))});
    }
    // Summaries that disagree with the samples are not used: figures then
    // come from the samples themselves, slower but right.
    if (auto bad = summaryProblem(*src, rows, r->unfinished_)) {
        r->summariesDamaged_ = *bad;
        // With every level at 0 blocks, lowerBound, accumulate and view all take their sample
        // paths; summariesDamaged_ keeps the reason.
        for (auto& lv : src->levels) lv.blocks = 0;
    }
    r->source_ = std::move(src);
    return r;
}

// 0 for an empty recording; otherwise the last sample's time in seconds as secondsOf gives it.
double Reader::durationS() const { return rows_ == 0 ? 0 : secondsOf(lastUs_); }

namespace {
// HDF5 reads take the library's mutex; CSV reads only touch vectors fixed by load(), so they get
// an empty lock that holds nothing.
std::unique_lock<std::mutex> lockFor(bool csv) {
    return csv ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(h5::libraryLock());
}
}  // namespace

// The first row whose time is at or after t, from 0 to rows_; times must increase. Returns rows_
// when a read fails. Callers hold lockFor.
std::uint64_t Reader::lowerBound(std::int64_t t) const {
    if (rows_ == 0 || t <= firstUs_) return 0;
    if (t > lastUs_) return rows_;
    // time[lo] < t <= time[hi] (hi == rows_: past the end). Narrowed down by
    // the block times of one summary level, checked against the samples.
    std::uint64_t lo = 0, hi = rows_;
    std::int64_t v = 0;
    const auto level =
        static_cast<std::size_t>(std::find(kBlockSizes.begin(), kBlockSizes.end(), kIndexBlock) - kBlockSizes.begin());
    // Binary search over block start times. a keeps a block starting before t: block 0 does, since
    // t is above firstUs_. b keeps the first block known to start at or after t, or the count
    // itself.
    if (const std::uint64_t blocks = source_->blocks(level); blocks > 1) {
        std::uint64_t a = 0, b = blocks;  // block a starts before t; block b (if any) at or after it
        while (b - a > 1) {
            const std::uint64_t mid = (a + b) / 2;
            std::int64_t mt = 0;
            if (!source_->blockTime(level, mid, mt)) return rows_;
            (mt < t ? a : b) = mid;
        }
        // The row range between the two blocks. It is used only when the samples at its ends
        // confirm it, so block times that do not match the samples cannot narrow the search
        // wrongly.
        const std::uint64_t l = a * kIndexBlock, h = b < blocks ? std::min(rows_, b * kIndexBlock) : rows_;
        const bool fits =
            (l == 0 || (source_->times(l, 1, &v) && v < t)) && (h == rows_ || (source_->times(h, 1, &v) && v >= t));
        if (fits) lo = l, hi = h;
    }
    // Halved by single samples until the rest is one read.
    while (hi - lo > kIndexBlock) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (!source_->times(mid, 1, &v)) return rows_;
        (v < t ? lo : hi) = mid;
    }
    std::vector<std::int64_t> times(hi - lo);
    if (!source_->times(lo, hi - lo, times.data())) return rows_;
    // std::lower_bound on the final slice gives the first time not below t, so equal times resolve
    // to the earliest row.
    return lo + static_cast<std::uint64_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
}

// Seconds as board time, held inside the range of the type (1e300 s is past any end).
std::int64_t Reader::timeUsAt(double s) const {
    // Seconds from the first sample become absolute board microseconds: with firstUs_ = 1,000,000,
    // 0.5 s gives 1,500,000.
    const double us = static_cast<double>(firstUs_) + s * 1e6;
    // Huge and NaN inputs clamp to one below the maximum, which leaves room for the +1 rowsBetween
    // adds to an end time.
    if (!(us < 9e18)) return std::numeric_limits<std::int64_t>::max() - 1;
    if (us < -9e18) return std::numeric_limits<std::int64_t>::min();
    return std::llround(us);
}

// Rows [first, last) whose times lie in [fromS, toS], both ends included. The end is lowerBound of
// toS plus one microsecond. For example, with samples at 0, 1 and 2 ms, 0.001 to 0.001 s gives
// rows [1, 2). NaN gives an empty range at the end, and toS below fromS gives an empty range at
// first.
std::pair<std::uint64_t, std::uint64_t> Reader::rowsBetween(double fromS, double toS) const {
    if (std::isnan(fromS) || std::isnan(toS)) return {rows_, rows_};
    auto lock = lockFor(csv_);
    const std::uint64_t first = lowerBound(timeUsAt(fromS));
    // A toS at or past the duration takes every row to the end without a search.
    const std::uint64_t last = toS >= durationS() ? rows_ : lowerBound(timeUsAt(toS) + 1);
    return {first, std::max(first, last)};
}

// The half-open span [fromS, toS) judged by the seconds each row's time gives, so a row at exactly
// toS falls outside.
std::pair<std::uint64_t, std::uint64_t> Reader::rowsFrom(double fromS, double toS) const {
    if (std::isnan(fromS) || std::isnan(toS)) return {rows_, rows_};
    auto lock = lockFor(csv_);
    // The first row whose time in seconds, as read() gives it, is at or
    // after s: found to the microsecond, then checked against the double
    // itself (0.1 * 3 is a little above 0.3).
    const auto firstAtOrAfter = [this](double s) {
        std::uint64_t row = lowerBound(timeUsAt(s));
        std::int64_t t = 0;
        // lowerBound works in rounded microseconds; these two steps move the row by one when
        // rounding put it on the wrong side of s.
        if (row < rows_ && source_->times(row, 1, &t) && secondsOf(t) < s) ++row;
        if (row > 0 && source_->times(row - 1, 1, &t) && secondsOf(t) >= s) --row;
        return row;
    };
    const std::uint64_t first = firstAtOrAfter(fromS);
    return {first, std::max(first, firstAtOrAfter(toS))};
}

// Rows [first, first + n) with their absolute board time in milliseconds and raw counts. nullopt
// when the range passes rows_ or a read fails; the lock is held for the whole read.
std::optional<std::vector<Sample>> Reader::readSamples(std::uint64_t first, std::uint64_t n) const {
    auto lock = lockFor(csv_);
    if (first + n > rows_) return std::nullopt;
    std::vector<Sample> out(n);
    std::vector<std::int64_t> t(n);
    std::vector<std::uint16_t> c(n);
    if (!source_->times(first, n, t.data())) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i) out[i].timeMs = static_cast<double>(t[i]) / 1000.0;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        if (!source_->channel(ch, first, n, c.data())) return std::nullopt;
        for (std::uint64_t i = 0; i < n; ++i) out[i].counts[ch] = c[i];
    }
    return out;
}

// Times in seconds from the first sample, then one volts column per requested channel in the order
// asked, a channel asked twice giving two columns. rowsBetween takes and drops its own lock before
// readInto takes its own per piece.
std::optional<SampleSpan> Reader::read(double fromS, double toS, std::span<const int> channels) const {
    for (int ch : channels)
        if (ch < 0 || static_cast<std::size_t>(ch) >= kChannels) return std::nullopt;
    const auto [first, last] = rowsBetween(fromS, toS);
    const std::uint64_t n = last - first;
    SampleSpan out;
    out.timeS.resize(n);
    std::vector<ColumnOut> columns{{ColumnOut::As::Seconds, 0, out.timeS.data()}};
    for (int ch : channels) columns.push_back({ColumnOut::As::Volts, ch, out.volts.emplace_back(n).data()});
    if (!readInto(first, n, columns)) return std::nullopt;
    return out;
}

namespace {

// Work items are at most 262,144 rows of one column; readInto also uses this figure to decide
// whether a read is worth more than one thread.
constexpr std::uint64_t kPieceRows = 1 << 18;  // a unit of work for one thread

// What one reading thread keeps between chunks.
struct Unpacker {
    // One per thread, reused for every chunk that thread unpacks. The decompressor may be null if
    // allocation failed, which `direct` checks before inflating.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> packed, plain;
    std::vector<std::int64_t> times;
    std::vector<std::uint16_t> counts;
    Unpacker() = default;
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;
    ~Unpacker() { libdeflate_free_decompressor(inflater); }
};

// Writes n values, get(0) .. get(n - 1), into the column from row `at` on.
template <class Get>
void storeColumn(const ColumnOut& c, std::uint64_t at, std::uint64_t n, double scale, std::int64_t firstUs, Get get) {
    // Writes rows into the caller's buffer from row `at`, converting on the way: Seconds as
    // microseconds after firstUs, Volts as counts times scale, FlagCode as a byte.
    switch (c.as) {
        case ColumnOut::As::Seconds: {
            double* d = static_cast<double*>(c.data) + at;
            for (std::uint64_t i = 0; i < n; ++i)
                d[i] = static_cast<double>(static_cast<std::int64_t>(get(i)) - firstUs) /
                       1e6;  // exact for whole seconds, as spans compare
            break;
        }
        case ColumnOut::As::Volts: {
            double* d = static_cast<double*>(c.data) + at;
            for (std::uint64_t i = 0; i < n; ++i) d[i] = static_cast<double>(get(i)) * scale;
            break;
        }
        case ColumnOut::As::FlagCode: {
            auto* d = static_cast<std::uint8_t*>(c.data) + at;
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto x = static_cast<std::int64_t>(get(i)) * 4;
                // Four times the count against kFlagSetCounts: below a quarter of it gives 0,
                // above three quarters gives 1, anything between 2. A count of 0 gives 0 and a
                // count equal to kFlagSetCounts gives 1.
                d[i] = x < kFlagSetCounts ? 0 : x > 3 * std::int64_t{kFlagSetCounts} ? 1 : 2;
            }
            break;
        }
    }
}

// Value i of a chunk of `rows` values of T stored shuffled (one plane per
// byte, lowest first), or as they are (little-endian, as this host).
template <class T>
struct Planes {
    const std::uint8_t* bytes;
    std::uint64_t rows;
    T operator()(std::uint64_t i) const {
        std::uint64_t v = 0;
        // Shuffled chunks store byte b of every value together, so value i's byte b sits at b ×
        // rows + i. In a 16,384-row uint16 chunk, value 5's low byte is at 5 and its high byte at
        // 16,389.
        for (std::size_t b = 0; b < sizeof(T); ++b) v |= std::uint64_t{bytes[b * rows + i]} << (8 * b);
        return static_cast<T>(v);
    }
};
template <class T>
struct Plain {
    const std::uint8_t* bytes;
    T operator()(std::uint64_t i) const {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        return v;
    }
};

template <class T>
void storeChunk(const ColumnOut& c, std::uint64_t at, const std::uint8_t* bytes, std::uint64_t rows, bool shuffled,
                std::uint64_t from, std::uint64_t n, double scale, std::int64_t firstUs) {
    // Picks the byte-plane or the plain reader by the chunk's filter mask. `from` is r0's position
    // inside the chunk, so output row i reads chunk value from + i.
    if (shuffled)
        storeColumn(c, at, n, scale, firstUs,
                    [p = Planes<T>{bytes, rows}, from](std::uint64_t i) { return p(from + i); });
    else
        storeColumn(c, at, n, scale, firstUs, [p = Plain<T>{bytes}, from](std::uint64_t i) { return p(from + i); });
}

}  // namespace

// Fills each ColumnOut with rows [first, first + n). Every column is cut into pieces of up to
// kPieceRows that up to four threads take in turn. Each piece goes either through the library or,
// chunk by chunk, through `direct`. Returns false if a channel index is out of range, the range
// overflows or passes rows_, or any piece fails; columns may be partly written then.
bool Reader::readInto(std::uint64_t first, std::uint64_t n, std::span<const ColumnOut> columns) const {
    for (const ColumnOut& c : columns)
        if (c.as != ColumnOut::As::Seconds && (c.channel < 0 || static_cast<std::size_t>(c.channel) >= kChannels))
            return false;
    if (first + n > rows_ || first + n < first) return false;
    if (n == 0) return true;

    // Rows through the library, a piece at a time.
    const auto viaLibrary = [this, first](const ColumnOut& c, std::uint64_t r0, std::uint64_t r1, Unpacker& u) {
        const std::uint64_t m = r1 - r0;
        auto lock = lockFor(csv_);
        if (c.as == ColumnOut::As::Seconds) {
            u.times.resize(m);
            if (!source_->times(r0, m, u.times.data())) return false;
            // Assigning an empty unique_lock unlocks the one held.
            lock = {};  // converted outside it
            storeColumn(c, r0 - first, m, scale_, firstUs_, [&t = u.times](std::uint64_t i) { return t[i]; });
        } else {
            u.counts.resize(m);
            if (!source_->channel(static_cast<std::size_t>(c.channel), r0, m, u.counts.data())) return false;
            lock = {};
            storeColumn(c, r0 - first, m, scale_, firstUs_, [&v = u.counts](std::uint64_t i) { return v[i]; });
        }
        return true;
    };
    // One chunk's rows [r0, r1): its stored bytes under the lock, the rest outside.
    const auto direct = [&](const ColumnOut& c, const DirectColumn& d, std::uint64_t k, std::uint64_t r0,
                            std::uint64_t r1, Unpacker& u) {
        // Only locating and fetching the stored chunk bytes take the guard; inflating and
        // unshuffling run outside it, which is what lets several threads work at once.
        hsize_t offset = k * d.chunkRows, size = 0;
        std::uint32_t mask = 0;
        bool ok = false;
        {
            h5::Guard lock;
            // A zero storage size means the chunk was never written, so the library path reads it
            // instead.
            ok = H5Dget_chunk_storage_size(d.set, &offset, &size) >= 0 && size > 0;
            if (ok) u.packed.resize(size);
            ok = ok && H5Dread_chunk(d.set, H5P_DEFAULT, &offset, &mask, u.packed.data()) >= 0;
        }
        // A chunk written some other way goes through the library.
        if (!ok || (mask & ~3u) != 0) return viaLibrary(c, r0, r1, u);
        // A full chunk's unpacked size, such as 16,384 rows × 2 bytes = 32,768 for a channel; a
        // chunk at the dataset's end still has this size.
        const std::size_t plainBytes = d.chunkRows * d.elementBytes;
        const std::uint8_t* bytes = u.packed.data();
        if ((mask & 2u) == 0) {  // deflated (a chunk it could not shrink is kept as it was)
            if (!u.inflater) return false;
            u.plain.resize(plainBytes);
            std::size_t got = 0;
            // The deflate filter writes zlib streams; the output must fill exactly one chunk, or
            // the read fails rather than leave values unset.
            if (libdeflate_zlib_decompress(u.inflater, u.packed.data(), size, u.plain.data(), plainBytes, &got) !=
                    LIBDEFLATE_SUCCESS ||
                got != plainBytes)
                return false;
            bytes = u.plain.data();
        } else if (size != plainBytes) {
            return false;
        }
        const bool shuffled = (mask & 1u) == 0;
        const std::uint64_t from = r0 - k * d.chunkRows, m = r1 - r0;
        // 8-byte columns are the signed time and 2-byte ones unsigned channels, as directLayout
        // allowed.
        if (d.elementBytes == 8)
            storeChunk<std::int64_t>(c, r0 - first, bytes, d.chunkRows, shuffled, from, m, scale_, firstUs_);
        else
            storeChunk<std::uint16_t>(c, r0 - first, bytes, d.chunkRows, shuffled, from, m, scale_, firstUs_);
        return true;
    };

    // One column's rows [r0, r1). For example, 1,000,000 rows of 3 columns make 4 pieces each, 12
    // items.
    struct Work {
        const ColumnOut* column;
        std::uint64_t r0, r1;
    };
    std::vector<Work> work;
    for (const ColumnOut& c : columns)
        for (std::uint64_t r = first; r < first + n; r += kPieceRows)
            work.push_back({&c, r, std::min(first + n, r + kPieceRows)});
    // Walks the chunks overlapping [r0, r1), clipping the first and last. With 16,384-row chunks,
    // a piece from row 262,144 starts at chunk 16.
    const auto doWork = [&](const Work& w, Unpacker& u) {
        const int ch = w.column->as == ColumnOut::As::Seconds ? -1 : w.column->channel;
        const DirectColumn* d = source_->direct(ch);
        if (!d) return viaLibrary(*w.column, w.r0, w.r1, u);
        for (std::uint64_t k = w.r0 / d->chunkRows; k * d->chunkRows < w.r1; ++k)
            if (!direct(*w.column, *d, k, std::max(w.r0, k * d->chunkRows), std::min(w.r1, (k + 1) * d->chunkRows), u))
                return false;
        return true;
    };
    // Threads claim items by taking turns on `next`; one failure makes the others stop at their
    // next claim.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        try {
            Unpacker u;
            for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < work.size();)
                if (!doWork(work[i], u)) failed = true;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    // By the rows of all columns: a block of 125 k rows of 11 columns is worth the threads too.
    const std::size_t threads =
        n * columns.size() < kPieceRows
            ? 1
            : std::min<std::size_t>({work.size(), 4, std::max(1u, std::thread::hardware_concurrency())});
    {
        // Leaving this scope joins the helpers, so every column write is done before `failed` is
        // read.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
        // The calling thread works too, so one thread means no helper is started.
        worker();
    }
    return !failed;
}

namespace {

// Adds rows [r0, r1) to `acc`, from whole blocks of the coarsest level that
// fits and the samples at the edges.
bool accumulate(const Reader::Source& src, std::uint64_t rows, std::uint64_t r0, std::uint64_t r1, int level,
                Acc& acc) {
    // Recurses from the given level down to -1, the samples. Each level adds its whole blocks
    // inside [r0, r1) and hands the two edges to the next finer level.
    if (r0 >= r1) return true;
    if (level < 0) {
        std::vector<std::uint16_t> c;
        for (std::uint64_t p = r0; p < r1; p += kReadPiece) {
            const std::uint64_t n = std::min(kReadPiece, r1 - p);
            c.resize(n);
            for (std::size_t ch = 0; ch < kChannels; ++ch) {
                if (!src.channel(ch, p, n, c.data())) return false;
                // Per piece and channel the figures gather in locals and are merged once, keeping
                // the inner loop off the arrays.
                double mn = acc.min[ch], mx = acc.max[ch], s = 0, sq = 0;
                for (std::uint16_t v : c) {
                    const double d = v;
                    mn = std::min(mn, d);
                    mx = std::max(mx, d);
                    s += d;
                    sq += d * d;
                }
                acc.min[ch] = mn;
                acc.max[ch] = mx;
                acc.sum[ch] += s;
                acc.sumSq[ch] += sq;
            }
            acc.n += n;
        }
        return true;
    }
    const auto l = static_cast<std::size_t>(level);
    const std::uint64_t b = kBlockSizes[l], blocks = src.blocks(l);
    // k0 rounds r0 up to a block start and k1 rounds r1 down, limited to the stored blocks. For
    // example, with 4,096-row blocks, r0 = 1,000 and r1 = 20,000 give blocks 1 to 3 (rows 4,096 to
    // 16,383); rows 1,000 to 4,095 and 16,384 to 19,999 go to the finer level.
    const std::uint64_t k0 = (r0 + b - 1) / b;
    std::uint64_t k1 = std::min(blocks, r1 / b);
    // A span reaching the recording's end also takes its final shorter block when that block is
    // stored.
    if (r1 == rows && rows % b != 0 && blocks > rows / b) k1 = rows / b + 1;  // the last, shorter block
    // No whole block fits, so the whole span goes down a level.
    if (k1 <= k0) return accumulate(src, rows, r0, r1, level - 1, acc);
    if (!accumulate(src, rows, r0, k0 * b, level - 1, acc)) return false;
    const std::uint64_t n = k1 - k0;
    std::vector<std::int64_t> t(n);
    std::vector<std::uint16_t> mn(n * kChannels), mx(n * kChannels);
    std::vector<float> mean(n * kChannels), sd(n * kChannels);
    if (!src.summary(l, k0, n, t.data(), mn.data(), mx.data(), mean.data(), sd.data())) return false;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Row count of the block, shorter for the recording's last block; it weights the block's
        // mean and mean of squares.
        const double count = static_cast<double>(std::min(b, rows - (k0 + k) * b));
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            const std::size_t i = k * kChannels + ch;
            acc.min[ch] = std::min<double>(acc.min[ch], mn[i]);
            acc.max[ch] = std::max<double>(acc.max[ch], mx[i]);
            acc.sum[ch] += count * mean[i];
            acc.sumSq[ch] += count * (static_cast<double>(sd[i]) * sd[i] + static_cast<double>(mean[i]) * mean[i]);
        }
        acc.n += static_cast<std::uint64_t>(count);
    }
    // The right edge starts at min(rows, k1 × b), since with the shorter last block included k1 ×
    // b passes the end.
    return accumulate(src, rows, std::min(rows, k1 * b), r1, level - 1, acc);
}

}  // namespace

// Min, max, mean and standard deviation in volts over rowsBetween's rows. A span of up to
// kExactRows rows works from the samples only; a longer one starts at the coarsest level. With no
// rows, `samples` is 0 and the channel figures stay at their defaults.
std::optional<SpanStats> Reader::stats(double fromS, double toS) const {
    const auto [first, last] = rowsBetween(fromS, toS);
    auto lock = lockFor(csv_);
    Acc acc;
    const int top = last - first <= kExactRows ? -1 : static_cast<int>(kLevels) - 1;
    if (!accumulate(*source_, rows_, first, last, top, acc)) return std::nullopt;
    SpanStats out;
    out.samples = acc.n;
    if (acc.n > 0) {
        std::int64_t t0 = 0, t1 = 0;
        // The span's ends are the times of its first and last rows, not fromS and toS as given.
        if (!source_->times(first, 1, &t0) || !source_->times(last - 1, 1, &t1)) return std::nullopt;
        out.fromS = secondsOf(t0);
        out.toS = secondsOf(t1);
    }
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        ChannelStats s;
        s.name = names_[ch];
        if (acc.n > 0) {
            const double n = static_cast<double>(acc.n);
            const double mean = acc.sum[ch] / n;
            s.min = acc.min[ch] * scale_;
            s.max = acc.max[ch] * scale_;
            s.mean = mean * scale_;
            // Standard deviation from mean of squares less squared mean, clamped at 0 against
            // rounding, then scaled to volts.
            s.std = std::sqrt(std::max(0.0, acc.sumSq[ch] / n - mean * mean)) * scale_;
        }
        out.channels.push_back(std::move(s));
    }
    return out;
}

// An envelope of about `points` entries per channel: summary blocks for as much of the span as a
// level covers, then samples binned for the rest. nullopt for a bad channel index or a failed
// read.
std::optional<Envelope> Reader::view(double fromS, double toS, std::span<const int> channels,
                                     std::size_t points) const {
    for (int ch : channels)
        if (ch < 0 || static_cast<std::size_t>(ch) >= kChannels) return std::nullopt;
    const auto [first, last] = rowsBetween(fromS, toS);
    auto lock = lockFor(csv_);
    Envelope out;
    out.min.resize(channels.size());
    out.max.resize(channels.size());
    out.mean.resize(channels.size());
    points = std::max<std::size_t>(points, 1);
    const std::uint64_t n = last - first;
    // The coarsest level with at least `points` blocks in the span, covering its start.
    int level = -1;
    for (std::size_t l = 0; l < kLevels; ++l)
        if (kBlockSizes[l] * points <= n && source_->blocks(l) * kBlockSizes[l] > first) level = static_cast<int>(l);

    std::uint64_t rawFrom = first;
    if (level >= 0) {
        const auto l = static_cast<std::size_t>(level);
        const std::uint64_t b = kBlockSizes[l];
        // k0 is the block holding `first`, so the first entry may begin before the span. k1 rounds
        // `last` up but not past the stored blocks.
        const std::uint64_t k0 = first / b, k1 = std::min(source_->blocks(l), (last + b - 1) / b);
        const std::uint64_t m = k1 - k0;
        std::vector<std::int64_t> t(m);
        std::vector<std::uint16_t> mn(m * kChannels), mx(m * kChannels);
        std::vector<float> mean(m * kChannels);
        if (!source_->summary(l, k0, m, t.data(), mn.data(), mx.data(), mean.data(), nullptr)) return std::nullopt;
        // Levels are 8 apart, so a level may give up to 8 x `points` blocks:
        // joined in groups down to at most 2 x `points`, whatever the length.
        const std::uint64_t group = std::max<std::uint64_t>(1, (m + 2 * points - 1) / (2 * points));
        out.blockSamples = b * group;
        const std::size_t entries = static_cast<std::size_t>((m + group - 1) / group);
        out.timeS.reserve(entries);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            out.min[i].reserve(entries);
            out.max[i].reserve(entries);
            out.mean[i].reserve(entries);
        }
        for (std::uint64_t k = 0; k < m; k += group) {
            const std::uint64_t e = std::min(m, k + group);
            out.timeS.push_back(secondsOf(t[k]));
            for (std::size_t i = 0; i < channels.size(); ++i) {
                const auto ch = static_cast<std::size_t>(channels[i]);
                std::uint16_t lo = mn[k * kChannels + ch], hi = mx[k * kChannels + ch];
                double sum = 0;
                for (std::uint64_t j = k; j < e; ++j) {
                    lo = std::min(lo, mn[j * kChannels + ch]);
                    hi = std::max(hi, mx[j * kChannels + ch]);
                    sum += mean[j * kChannels + ch];
                }
                out.min[i].push_back(lo * scale_);
                out.max[i].push_back(hi * scale_);
                // A group's mean is the plain mean of its block means, each block weighted alike.
                out.mean[i].push_back(sum / static_cast<double>(e - k) * scale_);
            }
        }
        rawFrom = k1 * b;  // an unfinished file's summaries may end before its samples
    }
    // Everything was covered by summaries; otherwise the rows after the last summary block are
    // binned from the samples.
    if (rawFrom >= last) return out;
    // The samples themselves, gathered into at most `points` bins.
    const std::uint64_t rawN = last - rawFrom;
    // Bins of ceil(rawN / points) rows: 10,000 rows at 1,000 points give bins of 10. Without
    // summaries this also sets blockSamples.
    const std::uint64_t bin = std::max<std::uint64_t>(1, (rawN + points - 1) / points);
    if (level < 0) out.blockSamples = bin;
    // A piece at a time (whole bins), so that memory stays bounded when
    // there are no summaries to use.
    const std::uint64_t piece = bin * std::max<std::uint64_t>(1, kReadPiece / bin);
    std::vector<std::int64_t> t;
    std::vector<std::uint16_t> c;
    for (std::uint64_t p = rawFrom; p < last; p += piece) {
        const std::uint64_t m = std::min(piece, last - p);
        t.resize(m);
        c.resize(m);
        if (!source_->times(p, m, t.data())) return std::nullopt;
        // Each bin is timed by its first sample, as each summary entry is by its first block.
        for (std::uint64_t k = 0; k < m; k += bin) out.timeS.push_back(secondsOf(t[k]));
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (!source_->channel(static_cast<std::size_t>(channels[i]), p, m, c.data())) return std::nullopt;
            for (std::uint64_t k = 0; k < m; k += bin) {
                const std::uint64_t e = std::min(m, k + bin);
                std::uint16_t mn = c[k], mx = c[k];
                double sum = 0;
                for (std::uint64_t j = k; j < e; ++j) {
                    mn = std::min(mn, c[j]);
                    mx = std::max(mx, c[j]);
                    sum += c[j];
                }
                out.min[i].push_back(mn * scale_);
                out.max[i].push_back(mx * scale_);
                out.mean[i].push_back(sum / static_cast<double>(e - k) * scale_);
            }
        }
    }
    return out;
}

}  // namespace voltaris::recording

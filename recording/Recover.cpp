#include "recording/Recover.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/Format.h"
#include "measure/SampleStore.h"
#include "recording/Hdf5.h"
#include "recording/Layout.h"
#include "recording/Hdf5Writer.h"
#include "recording/Summary.h"

namespace voltaris::recording {

namespace {

constexpr std::array<const char*, kChannels> kNames = {"VHRV",  "VSTS",  "VLTS", "VSUP",    "VAUX0",
                                                       "VAUX1", "VAUX2", "VAPP", "HRV_LOW", "BAT_LOW"};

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
    std::vector<unsigned char> buf(H5Tget_size(mem.get()) * static_cast<std::size_t>(std::max<hssize_t>(n, 1)));
    if (H5Aread(attr.get(), mem.get(), buf.data()) < 0) return -1;
    h5::Id out(H5Acreate2(dst, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return out && H5Awrite(out.get(), mem.get(), buf.data()) >= 0 ? 0 : -1;
}

struct Level {
    h5::Appendable time, min, max, mean, std;
};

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
bool makeConsistent(hid_t root, RecoverResult& result) {
    h5::Id samples(H5Gopen2(root, kSamplesGroup, H5P_DEFAULT));
    h5::Id summary(H5Gopen2(root, kSummaryGroup, H5P_DEFAULT));
    if (!samples || !summary) return false;
    auto time = h5::Appendable::open(samples.get(), kTimeDataset);
    if (!time) return false;
    std::array<h5::Appendable, kChannels> channels;
    std::uint64_t rows = time->rows();
    for (std::size_t c = 0; c < kChannels; ++c) {
        auto ch = h5::Appendable::open(samples.get(), kNames[c]);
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
    std::uint64_t from = rows / top * top;
    for (std::size_t l = 0; l < kLevels; ++l) {
        if (!openLevel(summary.get(), l, levels[l])) return false;
        const Level& lv = levels[l];
        const std::uint64_t blocks =
            std::min({lv.time.rows(), lv.min.rows(), lv.max.rows(), lv.mean.rows(), lv.std.rows()});
        from = std::min(from, std::min(blocks * kBlockSizes[l], rows) / top * top);
    }
    for (std::size_t l = 0; l < kLevels; ++l) {
        Level& lv = levels[l];
        const std::uint64_t keep = from / kBlockSizes[l];
        if (!lv.time.truncate(keep) || !lv.min.truncate(keep) || !lv.max.truncate(keep) || !lv.mean.truncate(keep) ||
            !lv.std.truncate(keep))
            return false;
    }
    SummaryBuilder builder;
    constexpr std::uint64_t kPiece = 1 << 20;
    std::vector<std::int64_t> t;
    std::array<std::vector<std::uint16_t>, kChannels> c;
    for (std::uint64_t p = from; p < rows; p += kPiece) {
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
    builder.finishPartial();
    for (std::size_t l = 0; l < kLevels; ++l) {
        const auto& blocks = builder.finished()[l];
        for (const SummaryBlock& b : blocks) {
            Level& lv = levels[l];
            if (!lv.time.append(&b.timeUs, 1, H5T_NATIVE_INT64) || !lv.min.append(b.min.data(), 1, H5T_NATIVE_UINT16) ||
                !lv.max.append(b.max.data(), 1, H5T_NATIVE_UINT16) ||
                !lv.mean.append(b.mean.data(), 1, H5T_NATIVE_FLOAT) ||
                !lv.std.append(b.std.data(), 1, H5T_NATIVE_FLOAT))
                return false;
        }
    }
    result.samples = rows;
    if (rows > 1) {
        std::int64_t first = 0, last = 0;
        if (time->read(0, 1, &first, H5T_NATIVE_INT64) && time->read(rows - 1, 1, &last, H5T_NATIVE_INT64))
            result.durationS = static_cast<double>(last - first) * 1e-6;
    }
    return true;
}

}  // namespace

std::optional<std::string> recover(const std::filesystem::path& file, RecoverResult& result) {
    result = {};
    const std::string cannot = "Cannot recover " + quotedPath(file) + ": ";
    std::filesystem::path temp = file;
    temp += ".recovering";
    {
        h5::Guard lock;
        if (h5::Id plain(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)); plain) {
            result.wasComplete = true;
            return std::nullopt;
        }
        h5::Id src(H5Fopen(file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
        if (!src) return cannot + h5::lastError();
        if (h5::readTextAttribute(src.get(), "format") != std::string(kFormatName))
            return cannot + "it is not a Voltaris recording";

        h5::Id fapl(H5Pcreate(H5P_FILE_ACCESS));
        h5::Id fcpl(H5Pcreate(H5P_FILE_CREATE));
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Pset_attr_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        h5::Id dst(H5Fcreate(temp.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()));
        if (!dst) return cannot + "creating " + quotedPath(temp) + " failed: " + h5::lastError();
        auto fail = [&](const std::string& what) {
            const std::string reason = h5::lastError();
            dst.reset();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return cannot + what + ": " + reason;
        };
        hid_t dstRoot = dst.get();
        hsize_t idx = 0;
        if (H5Aiterate2(src.get(), H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, copyAttribute, &dstRoot) < 0)
            return fail("copying the metadata failed");
        for (const char* name : {kSamplesGroup, kSummaryGroup, kMarksDataset, kEventsDataset})
            if (H5Lexists(src.get(), name, H5P_DEFAULT) > 0 &&
                H5Ocopy(src.get(), name, dst.get(), name, H5P_DEFAULT, H5P_DEFAULT) < 0)
                return fail(std::string("copying ") + name + " failed");
        src.reset();
        if (!makeConsistent(dst.get(), result)) return fail("completing the summaries failed");
        if (!h5::writeAttribute(dst.get(), "recovered_utc", isoUtc(std::chrono::system_clock::now())))
            return fail("writing failed");
        if (!dst.reset()) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return cannot + "writing " + quotedPath(temp) + " failed: " + h5::lastError();
        }
    }
    // On disk before it takes the recording's name.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return cannot + "renaming " + quotedPath(temp) + " over it failed: " + errnoText(err);
    }
    return std::nullopt;
}

}  // namespace voltaris::recording

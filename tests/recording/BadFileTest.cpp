// Recordings another tool edited or broke: the reader refuses each with one
// message naming the dataset or attribute, or reads the right numbers, and
// never crashes or asks for memory a declared size does not back.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "TempDir.h"
#include "recording/Hdf5.h"
#include "recording/Reader.h"
#include "recording/Recorder.h"

using namespace voltaris;
using namespace voltaris::recording;
using voltaris::test::TempDir;

namespace {

constexpr std::uint64_t kRows = 300000;  // every summary level but the top one has whole blocks

Sample sampleAt(std::uint64_t row) {
    Sample s;
    s.timeMs = 0.08 * static_cast<double>(row);
    for (std::size_t c = 0; c < kMeasuredChannels; ++c)
        s.counts[c] = static_cast<std::uint32_t>(20000 + 5000 * std::sin(static_cast<double>(row) / 900.0 + c) +
                                                 (row * 2654435761u >> 11 & 63));
    s.counts[HRV_LOW] = row % 7000 < 300 ? kFlagSetCounts : 0;
    s.counts[BAT_LOW] = 0;
    return s;
}

void writeGood(const std::filesystem::path& file) {
    RecordingInfo info;
    info.kitType = "QVKIT6200";
    info.firmware = "1.05";
    info.programVersion = "test";
    info.samplePeriodMs = 0.08;
    info.registers = {{0x40, 0x12}};
    info.ruleCheckLines = {"none"};
    info.thresholdNames = {"v_bat_max_hi"};
    info.thresholdVolts = {4.2};
    Recorder r;
    ASSERT_FALSE(r.start(file, info));
    std::vector<Sample> frame(25);
    for (std::uint64_t row = 0; row < kRows;) {
        for (Sample& s : frame) s = sampleAt(row++);
        r.pushFrame(frame, 0.08);
    }
    r.pushEvent("Measurement started");
    ASSERT_FALSE(r.stop());
}

// The edits, made with the C API on a closed copy of the good file.
using Edit = std::function<void(hid_t root)>;

void replaceDataset(hid_t loc, const char* name, hid_t type, std::vector<hsize_t> dims,
                    std::vector<hsize_t> chunk = {}) {
    H5Ldelete(loc, name, H5P_DEFAULT);
    std::vector<hsize_t> maxDims(dims.size(), H5S_UNLIMITED);
    h5::Id space(
        H5Screate_simple(static_cast<int>(dims.size()), dims.data(), chunk.empty() ? nullptr : maxDims.data()));
    h5::Id dcpl(H5Pcreate(H5P_DATASET_CREATE));
    if (!chunk.empty()) H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data());
    h5::Id set(H5Dcreate2(loc, name, type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
    ASSERT_TRUE(set);
    if (chunk.empty()) {  // small: written, so that the storage is there
        hsize_t n = 1;
        for (hsize_t d : dims) n *= d;
        std::vector<unsigned char> zeros(n * H5Tget_size(type));
        H5Dwrite(set.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, zeros.data());
    }
}

void setExtent(hid_t loc, const char* name, std::vector<hsize_t> dims) {
    h5::Id set(H5Dopen2(loc, name, H5P_DEFAULT));
    ASSERT_GE(H5Dset_extent(set.get(), dims.data()), 0);
}

void setNumber(hid_t root, const char* name, double v) { ASSERT_TRUE(h5::writeAttribute(root, name, v)); }

// Multiplies a float summary dataset of one level by `factor`.
void scaleSummary(hid_t root, const char* path, float factor) {
    h5::Id set(H5Dopen2(root, path, H5P_DEFAULT));
    h5::Id space(H5Dget_space(set.get()));
    std::vector<float> v(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.get())));
    H5Dread(set.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    for (float& x : v) x *= factor;
    H5Dwrite(set.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
}

struct Case {
    const char* name;
    Edit edit;
    const char* refusal;  // a part of the message; nullptr: it opens and reads right
};

}  // namespace

TEST(BadFile, EachIsRefusedNamingWhatIsWrongOrReadsTheSamplesFigures) {
    TempDir dir;
    const auto good = dir.path() / "good.h5";
    writeGood(good);
    std::string error;
    const auto reference = Reader::open(good, error);
    ASSERT_TRUE(reference) << error;
    // The samples' own figures, from whole summary blocks' span of rows.
    const auto exact = [&](const Reader& r) {
        const auto s = r.readSamples(0, r.sampleCount());
        EXPECT_TRUE(s);
        std::array<double, kChannels> mn, mx, sum{};
        mn.fill(1e9);
        mx.fill(-1e9);
        for (const Sample& x : *s)
            for (std::size_t c = 0; c < kChannels; ++c) {
                mn[c] = std::min<double>(mn[c], x.counts[c]);
                mx[c] = std::max<double>(mx[c], x.counts[c]);
                sum[c] += x.counts[c];
            }
        return std::tuple{mn, mx, sum};
    };
    const auto marksType = [] {
        hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(MarkRow));
        H5Tinsert(t, "row", HOFFSET(MarkRow, row), H5T_NATIVE_INT64);
        H5Tinsert(t, "time_us", HOFFSET(MarkRow, timeUs), H5T_NATIVE_INT64);
        H5Tinsert(t, "kind", HOFFSET(MarkRow, kind), H5T_NATIVE_INT32);
        H5Tinsert(t, "value", HOFFSET(MarkRow, value), H5T_NATIVE_INT64);
        return t;
    };
    const std::vector<Case> cases = {
        {"marks with shape [4, 8]",
         [](hid_t root) {
             replaceDataset(root, "marks", H5T_NATIVE_INT64, {4, 8});
         },
         "marks has shape [4, 8], not [N]"},
        {"time_us with shape [N, 4]",
         [](hid_t root) {
             replaceDataset(root, "samples/time_us", H5T_NATIVE_INT64, {kRows, 4});
         },
         "samples/time_us has shape [300000, 4], not [N]"},
        {"a channel with shape [N, 4]",
         [](hid_t root) {
             replaceDataset(root, "samples/VSTS", H5T_NATIVE_UINT16, {kRows, 4});
         },
         "samples/VSTS has shape [300000, 4], not [N]"},
        {"a channel of text",
         [](hid_t root) {
             h5::Id t(H5Tcopy(H5T_C_S1));
             H5Tset_size(t.get(), 4);
             replaceDataset(root, "samples/VAPP", t.get(), {kRows});
         },
         "samples/VAPP holds strings, not integers"},
        {"summaries with 30 columns",
         [](hid_t root) {
             replaceDataset(root, "summary/64/min", H5T_NATIVE_UINT16, {kRows / 64 + 1, 30});
         },
         "summary/64/min has shape [4688, 30], not [N, 10]"},
        {"marks declaring 10^11 rows",
         [&](hid_t root) {
             h5::Id t(marksType());
             replaceDataset(root, "marks", t.get(), {100000000000ull}, {256});
         },
         "marks declares 100000000000 rows"},
        {"events declaring 10^11 rows", [](hid_t root) { setExtent(root, "events", {100000000000ull}); },
         "events declares 100000000000 rows"},
        {"samples declaring 10^12 rows",
         [](hid_t root) {
             setExtent(root, "samples/time_us", {1000000000000ull});
             for (const char* c :
                  {"VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP", "HRV_LOW", "BAT_LOW"})
                 setExtent(root, (std::string("samples/") + c).c_str(), {1000000000000ull});
         },
         "samples/time_us declares 1000000000000 rows"},
        {"counts_to_volts 0", [](hid_t root) { setNumber(root, "counts_to_volts", 0); },
         "attribute counts_to_volts is 0"},
        {"counts_to_volts NaN", [](hid_t root) { setNumber(root, "counts_to_volts", std::nan("")); },
         "attribute counts_to_volts is"},
        {"counts_to_volts negative", [](hid_t root) { setNumber(root, "counts_to_volts", -1.5e-4); },
         "attribute counts_to_volts is -0.00015"},
        {"a channel shorter than the times", [](hid_t root) { setExtent(root, "samples/VSUP", {kRows - 10}); },
         "samples/VSUP has 299990 rows, samples/time_us 300000"},
        {"a summary dataset shorter than its times",
         [](hid_t root) {
             setExtent(root, "summary/512/std", {10, 10});
         },
         "summary/512/std has 10 rows"},
        {"more summary blocks than samples",
         [](hid_t root) {
             for (const char* d : {"time_us", "min", "max", "mean", "std"})
                 setExtent(root, (std::string("summary/4096/") + d).c_str(),
                           std::string(d) == "time_us" ? std::vector<hsize_t>{200} : std::vector<hsize_t>{200, 10});
         },
         "summary/4096 has 200 blocks for 300000 samples"},
        {"channel names in another order",
         [](hid_t root) {
             ASSERT_TRUE(h5::writeAttribute(root, "channel_names",
                                            std::vector<std::string>{"VSTS", "VHRV", "VLTS", "VSUP", "VAUX0", "VAUX1",
                                                                     "VAUX2", "VAPP", "HRV_LOW", "BAT_LOW"}));
         },
         "attribute channel_names is not VHRV, VSTS"},
        {"a summary level's means edited", [](hid_t root) { scaleSummary(root, "summary/4096/mean", 1.5f); }, nullptr},
        {"a summary level's deviations edited", [](hid_t root) { scaleSummary(root, "summary/32768/std", 3.0f); },
         nullptr},
        {"every level's means edited",
         [](hid_t root) {
             for (const char* l : {"64", "512", "4096", "32768", "262144", "2097152"})
                 scaleSummary(root, (std::string("summary/") + l + "/mean").c_str(), 0.5f);
         },
         nullptr},
    };
    const auto [mn0, mx0, sum0] = exact(*reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "bad.h5";
        std::filesystem::copy_file(good, file, std::filesystem::copy_options::overwrite_existing);
        {
            h5::Guard lock;
            h5::Id f(H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
            ASSERT_TRUE(f);
            c.edit(f.get());
        }
        std::string why;
        const auto r = Reader::open(file, why);
        if (c.refusal) {
            EXPECT_FALSE(r);
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_NE(why.find("is damaged: "), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(r) << why;
        EXPECT_NE(r->summariesDamaged(), "");
        const auto s = r->stats(0, 1e9);  // long enough for the summaries, were they used
        ASSERT_TRUE(s);
        ASSERT_EQ(s->samples, kRows);
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            EXPECT_DOUBLE_EQ(s->channels[ch].min, mn0[ch] * kCountsToVolts) << ch;
            EXPECT_DOUBLE_EQ(s->channels[ch].max, mx0[ch] * kCountsToVolts) << ch;
            EXPECT_NEAR(s->channels[ch].mean, sum0[ch] / kRows * kCountsToVolts, 1e-9) << ch;
        }
        const auto ref = reference->stats(0, 1e9);
        for (std::size_t ch = 0; ch < kChannels; ++ch) EXPECT_NEAR(s->channels[ch].std, ref->channels[ch].std, 1e-6);
        const int vsts[] = {VSTS};
        const auto v = r->view(0, 1e9, vsts, 100);
        ASSERT_TRUE(v);
        EXPECT_EQ(*std::min_element(v->min[0].begin(), v->min[0].end()), mn0[VSTS] * kCountsToVolts);
        EXPECT_EQ(*std::max_element(v->max[0].begin(), v->max[0].end()), mx0[VSTS] * kCountsToVolts);
    }
    // The good file itself is read from its summaries.
    EXPECT_EQ(reference->summariesDamaged(), "");
}

// Spans and times beyond the ends and the range of the numbers: nothing, never everything.
TEST(BadFile, SpansOutsideTheRecordingHoldNoRows) {
    TempDir dir;
    const auto file = dir.path() / "r.h5";
    writeGood(file);
    std::string error;
    const auto r = Reader::open(file, error);
    ASSERT_TRUE(r) << error;
    const double end = r->durationS();
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{1e13, 1e300},
                                                                         {1e300, INFINITY},
                                                                         {INFINITY, INFINITY},
                                                                         {NAN, 1e300},
                                                                         {0, NAN},
                                                                         {-5, -1},
                                                                         {end + 1, 1e9}}) {
        const auto [a, b] = r->rowsBetween(from, to);
        EXPECT_EQ(a, b) << from << " " << to;
        const auto [c, d] = r->rowsFrom(from, to);
        EXPECT_EQ(c, d) << from << " " << to;
        EXPECT_EQ(r->stats(from, to)->samples, 0u) << from << " " << to;
    }
    using Rows = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(r->rowsBetween(-INFINITY, INFINITY), Rows(0, kRows));
    // Half-open pieces that meet cover every row once; closed ones share the border sample.
    std::uint64_t total = 0;
    for (double a = 0; a <= end; a += 1.0) {
        const auto [f, l] = r->rowsFrom(a, a + 1.0);
        EXPECT_EQ(f, static_cast<std::uint64_t>(std::llround(a / 0.08e-3)));
        total += l - f;
    }
    EXPECT_EQ(total, kRows);
    EXPECT_EQ(r->rowsBetween(1.0, 2.0).second - r->rowsFrom(1.0, 2.0).second, 1u);
}

// CSV input that is not numbers, or whose times do not increase, is refused with its line.
TEST(BadFile, CsvValuesThatAreNotNumbersAreRefusedWithTheirLine) {
    TempDir dir;
    const std::string header =
        "Timestamp [ms], VHRV [V], VLTS [V], VSTS [V], VAUX0 [V], VAUX1 [V], VAUX2 [V], VSUP [V], VAPP [V], "
        "HRV_LOW [V], BAT_LOW [V],\r\n";
    const std::string ok = "0.08,1.0000,2.0000,3.0000,0.1000,0.2000,0.3000,3.3000,1.2000,0.0,0.0\r\n";
    const auto line = [](const std::string& t, const std::string& vsts) {
        return t + ",1.0000,2.0000," + vsts + ",0.1000,0.2000,0.3000,3.3000,1.2000,0.0,0.0\r\n";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {line("0.16", "nan"), "line 3: 'nan' is not a number"},
        {line("0.16", "inf"), "line 3: 'inf' is not a number"},
        {line("0.16", "-inf"), "line 3: '-inf' is not a number"},
        {line("0.16", "3.0x"), "line 3: '3.0x' is not a number"},
        {line("0.16", ""), "line 3: '' is not a number"},
        {line("nan", "3.0000"), "line 3: 'nan' is not a number"},
        {line("0.08", "3.0000"), "line 3: the time 0.08 ms does not increase"},
        {line("1e300", "3.0000"), "line 3: the time 1e+300 ms is out of range"},
        {"0.16,1.0\r\n", "line 3: expected a time and ten values"},
    };
    for (const auto& [bad, message] : cases) {
        const auto file = dir.write("bad.csv", header + ok + bad + ok);
        std::string why;
        EXPECT_FALSE(Reader::open(file, why)) << bad;
        EXPECT_NE(why.find(message), std::string::npos) << why;
    }
    // A time that goes back is a new measurement in the same recording: read on, times rising.
    std::string why;
    const auto r =
        Reader::open(dir.write("two.csv", header + ok + line("0.16", "3.0000") + line("0.04", "3.0000")), why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->sampleCount(), 3u);
    const auto s = r->readSamples(0, 3);
    EXPECT_LT((*s)[1].timeMs, (*s)[2].timeMs);
}

/*
 * Tests SampleStore, which decodes main-data frames of a 4-byte board time and 25 samples of eight
 * little-endian words into Samples. Each sample's time is the frame time plus its index times the
 * sample period. The flag channels are derived from DeviceStateStore's status pins. Past
 * kCompactAt samples the store thins itself to one sample in ten, while the frame hook still sees
 * every sample. latest is refreshed only on every hundredth stored sample, and frames that are too
 * short store nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/DeviceState.h"
#include "measure/SampleStore.h"

using namespace voltaris;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A main-data payload: sample i carries words base + 8*i + w (w = 0..7), unless
// `words` gives all eight words of every sample.
Bytes mainFrame(std::int32_t stamp, std::uint16_t base = 0, const std::array<std::uint16_t, 8>* words = nullptr) {
    // kMainFrameBytes covers the 4-byte stamp plus 25 × 16 sample bytes; the test at the end feeds
    // 403 bytes as a frame one byte short.
    Bytes p(SampleStore::kMainFrameBytes);
    // The stamp is copied in host byte order, which matches the little-endian words only on a
    // little-endian host.
    std::memcpy(p.data(), &stamp, 4);
    for (int i = 0; i < 25; ++i)
        for (int w = 0; w < 8; ++w) {
            const std::uint16_t v =
                words ? (*words)[static_cast<std::size_t>(w)] : static_cast<std::uint16_t>(base + 8 * i + w);
            p[static_cast<std::size_t>(4 + 16 * i + 2 * w)] = static_cast<std::uint8_t>(v);
            p[static_cast<std::size_t>(5 + 16 * i + 2 * w)] = static_cast<std::uint8_t>(v >> 8);
        }
    return p;
}

// Gives the store a DeviceStateStore so that the status pins can be set before frames are stored.
struct StoreFixture {
    DeviceStateStore device;
    SampleStore store{device};
    void setPins(std::uint8_t pins) {
        device.update([&](DeviceState& s) { s.hrvStatus.statpins = pins; });
    }
    std::vector<Sample> samples() const {
        std::vector<Sample> out;
        // The read callback's second argument is ignored here; only the copied samples are
        // returned.
        store.read([&](std::span<const Sample> s, std::uint32_t) { out.assign(s.begin(), s.end()); });
        return out;
    }
};

}  // namespace

TEST(SampleStore, StoresEverySampleInStoreOrderWithItsTime) {
    StoreFixture f;
    f.store.setSamplePeriodMs(0.32);
    f.store.storeMainDataFrame(mainFrame(1000, 100));
    const auto s = f.samples();
    ASSERT_EQ(s.size(), 25u);
    // The time starts at the stamp, 1000, and sample 24 is 24 periods later.
    EXPECT_DOUBLE_EQ(s[0].timeMs, 1000.0);
    EXPECT_DOUBLE_EQ(s[24].timeMs, 1000.0 + 24 * 0.32);
    // Frame words w0..w7 -> VHRV, VLTS, VSTS, VAUX0, VAUX1, VAUX2, VSUP, VAPP.
    const std::uint32_t b = 100 + 8 * 3;
    const Sample& x = s[3];
    EXPECT_EQ(x.counts[VHRV], b + 0);
    EXPECT_EQ(x.counts[VLTS], b + 1);
    EXPECT_EQ(x.counts[VSTS], b + 2);
    EXPECT_EQ(x.counts[VAUX0], b + 3);
    EXPECT_EQ(x.counts[VAUX1], b + 4);
    EXPECT_EQ(x.counts[VAUX2], b + 5);
    EXPECT_EQ(x.counts[VSUP], b + 6);
    EXPECT_EQ(x.counts[VAPP], b + 7);
}

// At a supply word of 5898 or below both flags read 3277 whatever the pins. From 5899 up, pin bit
// 0 gives HRV_LOW 6553 and bit 1 gives BAT_LOW 6553; a clear bit gives 0.
TEST(SampleStore, FlagChannelsFollowStatusBitsAboveTheSupplyThreshold) {
    struct Case {
        std::uint16_t vsup;
        std::uint8_t pins;
        std::uint32_t hrvLow, batLow;
    };
    const Case cases[] = {
        {5898, 0x03, 3277, 3277}, {5898, 0x00, 3277, 3277}, {5899, 0x00, 0, 0},
        {5899, 0x01, 6553, 0},    {5899, 0x02, 0, 6553},    {65535, 0x03, 6553, 6553},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.setPins(c.pins);
        const std::array<std::uint16_t, 8> words = {1, 2, 3, 4, 5, 6, c.vsup, 8};
        f.store.storeMainDataFrame(mainFrame(0, 0, &words));
        const Sample s = f.samples().at(0);
        EXPECT_EQ(s.counts[HRV_LOW], c.hrvLow) << c.vsup << " pins " << int(c.pins);
        EXPECT_EQ(s.counts[BAT_LOW], c.batLow) << c.vsup << " pins " << int(c.pins);
    }
}

TEST(SampleStore, CompactsToEveryTenthSampleAndThenKeepsOneInTen) {
    StoreFixture f;
    f.store.setSamplePeriodMs(1.0);
    // 50,000 frames of 25 samples, 25 ms apart: sample n has time n ms.
    for (std::int32_t frame = 0; frame < 50'000; ++frame) f.store.storeMainDataFrame(mainFrame(frame * 25));
    // 50,000 × 25 = 1,250,000 samples arrive, and one in ten is kept, so 125,000 remain and sample
    // k keeps time 10k.
    EXPECT_EQ(f.store.count(), 125'000u);
    EXPECT_EQ(f.store.keepEvery(), 10u);
    auto s = f.samples();
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{77'777}, std::size_t{124'999}})
        EXPECT_DOUBLE_EQ(s[k].timeMs, 10.0 * static_cast<double>(k)) << k;
    // The next frame: only its 10th and 20th sample are stored.
    f.store.storeMainDataFrame(mainFrame(1'250'000));
    s = f.samples();
    ASSERT_EQ(s.size(), 125'002u);
    EXPECT_DOUBLE_EQ(s[125'000].timeMs, 1'250'009.0);
    EXPECT_DOUBLE_EQ(s[125'001].timeMs, 1'250'019.0);
    f.store.reset();
    EXPECT_EQ(f.store.count(), 0u);
    // reset empties the store and goes back to keeping every sample.
    EXPECT_EQ(f.store.keepEvery(), 1u);
}

TEST(SampleStore, LatestRefreshesOnEveryHundredthStoredSampleWithTheFramesFirstSample) {
    StoreFixture f;
    const auto unchanged = f.store.latest();
    for (int frame = 0; frame < 3; ++frame)
        f.store.storeMainDataFrame(mainFrame(0, static_cast<std::uint16_t>(frame * 1000)));
    // Three frames store 75 samples, short of the hundredth, so latest is unchanged.
    EXPECT_EQ(f.store.latest(), unchanged);          // 75 stored
    f.store.storeMainDataFrame(mainFrame(0, 3000));  // 100th stored here
    const auto l = f.store.latest();
    EXPECT_EQ(l[VHRV], 3000u);  // sample 0 of that frame, not sample 24
    EXPECT_EQ(l[VLTS], 3001u);
    EXPECT_EQ(l[VSUP], 3006u);
    // Counted across measurements: a reset does not restart the count.
    f.store.reset();
    // The count resumes at 100 after the reset, so 75 more samples reach 175, no new hundredth,
    // and latest keeps the value set above.
    for (int frame = 0; frame < 3; ++frame) f.store.storeMainDataFrame(mainFrame(0, 5000));
    EXPECT_EQ(f.store.latest(), l);
}

TEST(SampleStore, ShortOrOddFramesNeverReadPastTheirEnd) {
    StoreFixture f;
    // 403 bytes is one short of a full frame; such frames and empty ones store nothing and leave
    // latest at zero.
    f.store.storeMainDataFrame(Bytes(403, 0xFF));
    f.store.storeMainDataFrame({});
    // A single-sample frame needs 20 bytes, a 4-byte stamp and eight words, so 19 are refused.
    f.store.storeSingleDataFrame(Bytes(19, 0xFF));
    EXPECT_EQ(f.store.count(), 0u);
    EXPECT_EQ(f.store.latest()[VHRV], 0u);
    // A single-sample frame sets `latest` and stores nothing.
    Bytes single(20, 0);
    single[4] = 0x2B;
    single[5] = 0x2A;  // w0 = 10795
    f.store.storeSingleDataFrame(single);
    EXPECT_EQ(f.store.latest()[VHRV], 10795u);
    EXPECT_EQ(f.store.count(), 0u);
    // A negative board time stays negative.
    f.store.storeMainDataFrame(mainFrame(-5));
    // The stamp is read as a signed 32-bit value, so -5 gives a negative time.
    EXPECT_LT(f.samples()[0].timeMs, 0.0);
}

// Recordings are fed from the frame hook: past a compaction the store keeps
// every tenth sample, the hook still sees each one, in order.
TEST(SampleStore, FrameHookSeesEverySampleAlsoAfterTheStoreThinsThemOut) {
    StoreFixture f;
    std::uint64_t seen = 0;
    double lastMs = -1;
    bool ordered = true;
    f.store.setFrameHook([&](std::span<const Sample> samples, double) {
        for (const Sample& s : samples) {
            ordered = ordered && s.timeMs > lastMs;
            lastMs = s.timeMs;
        }
        seen += samples.size();
    });
    // kCompactAt / 25 frames reach the compaction point, and 100 more frames run past it.
    const std::uint32_t frames = SampleStore::kCompactAt / 25 + 100;
    for (std::uint32_t i = 0; i < frames; ++i) f.store.storeMainDataFrame(mainFrame(static_cast<std::int32_t>(i * 8)));
    // Every one of the frames × 25 samples reached the hook, although the store kept only some of
    // them.
    EXPECT_EQ(seen, std::uint64_t{frames} * 25);
    EXPECT_TRUE(ordered);
    EXPECT_GT(f.store.keepEvery(), 1u);
    // An empty hook stops the calls, so the last frame leaves seen unchanged.
    f.store.setFrameHook({});
    f.store.storeMainDataFrame(mainFrame(static_cast<std::int32_t>(frames * 8)));
    EXPECT_EQ(seen, std::uint64_t{frames} * 25);
}

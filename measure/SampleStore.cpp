/*
 * Decodes the board's ADC frames into Samples and keeps them in one preallocated array that thins
 * itself out as it fills. A main-data frame is decoded outside the lock. Under the lock it is then
 * handed whole to the frame hook, and one sample in keepEvery_ is stored. On reaching kCompactAt
 * the array is compacted tenfold and keepEvery_ grows tenfold, so the count stays below kCapacity
 * however long a measurement runs. The latest values live in atomics, updated from main frames
 * every kLatestEvery stored samples and from every single-data frame.
 */
#include "measure/SampleStore.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "link/DeviceState.h"

namespace voltaris {

namespace {
// Frame word w0..w7 -> store index.
constexpr std::array<std::uint8_t, kMeasuredChannels> kWordToChannel = {VHRV,  VLTS,  VSTS, VAUX0,
                                                                        VAUX1, VAUX2, VSUP, VAPP};

// Little-endian 16-bit word i: the bytes 0x34, 0x12 give 0x1234.
inline std::uint32_t word(const std::uint8_t* p, std::size_t i) {
    return static_cast<std::uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
}
}  // namespace

void SampleStore::Free::operator()(Sample* p) const { std::free(p); }

// calloc of this size maps zero pages: the 72 MB cost memory only as samples arrive.
SampleStore::SampleStore(const DeviceStateStore& flags)
    : flags_(flags), samples_(static_cast<Sample*>(std::calloc(kCapacity, sizeof(Sample)))) {
    if (!samples_) throw std::bad_alloc();
}

void SampleStore::reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    keepEvery_ = 1;
    skipCounter_ = 0;
    resets_.fetch_add(1, std::memory_order_relaxed);
}

void SampleStore::setFrameHook(std::function<void(std::span<const Sample>, double)> hook) {
    std::lock_guard lock(mutex_);
    frameHook_ = std::move(hook);
}

// Each channel is loaded on its own, so the eight values need not come from the same update.
std::array<std::uint32_t, kMeasuredChannels> SampleStore::latest() const {
    std::array<std::uint32_t, kMeasuredChannels> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = latest_[i].load(std::memory_order_relaxed);
    return out;
}

void SampleStore::setLatest(std::span<const std::uint8_t> words) {
    for (std::size_t w = 0; w < kMeasuredChannels; ++w)
        latest_[kWordToChannel[w]].store(word(words.data(), w), std::memory_order_relaxed);
}

void SampleStore::storeMainDataFrame(std::span<const std::uint8_t> payload) {
    if (payload.size() < kMainFrameBytes) return;
    std::int32_t stamp;
    std::memcpy(&stamp, payload.data(), 4);  // little-endian host
    const double frameTime = static_cast<double>(stamp);
    const double period = samplePeriodMs();
    const std::uint8_t pins = flags_.statpins();

    std::array<Sample, 25> frame;
    for (std::uint32_t i = 0; i < 25; ++i) {
        Sample& s = frame[i];
        // Sample i lies i periods after the frame's stamp: with a stamp of 1000 and a period of
        // 0.32 ms, sample 3 is at 1000.96 ms.
        s.timeMs = i * period + frameTime;
        const std::uint8_t* w = payload.data() + 4 + 16 * i;
        for (std::size_t k = 0; k < kMeasuredChannels; ++k) s.counts[kWordToChannel[k]] = word(w, k);
        // The status pins count only while the supply is above 0.9 V; below that, both flag
        // channels take the undetermined level.
        if (s.counts[VSUP] > kSupplyThresholdCounts) {
            s.counts[HRV_LOW] = (pins & 1) ? kFlagSetCounts : 0;
            s.counts[BAT_LOW] = (pins & 2) ? kFlagSetCounts : 0;
        } else {
            s.counts[HRV_LOW] = s.counts[BAT_LOW] = kFlagUndeterminedCounts;
        }
    }

    std::lock_guard lock(mutex_);
    if (frameHook_) frameHook_(frame, period);
    for (std::uint32_t i = 0; i < 25; ++i) {
        // One sample in keepEvery_ is stored: every sample at first, every tenth after one
        // compaction, every hundredth after two.
        if (++skipCounter_ < keepEvery_) continue;
        skipCounter_ = 0;
        Sample& s = samples_[count_];
        s = frame[i];
        ++count_;
        // At 1,250,000 samples the tenfold thinning leaves 125,000, so the 25 samples a frame adds
        // can never reach kCapacity.
        if (count_ >= kCompactAt) compact();
        // This counts stored samples, not received ones: with keepEvery_ at 10, the latest values
        // change once per 1000 received samples.
        if (++latestCounter_ == kLatestEvery) {
            latestCounter_ = 0;
            setLatest(payload.subspan(4, 16));  // the frame's first sample, as the board intends
        }
    }
}

void SampleStore::storeSingleDataFrame(std::span<const std::uint8_t> payload) {
    if (payload.size() < kSingleFrameBytes) return;
    setLatest(payload.subspan(4, 16));
}

void SampleStore::compact() {
    std::uint32_t dst = 0;
    for (std::uint32_t src = 0; src < count_; src += kCompactFactor) samples_[dst++] = samples_[src];
    count_ = dst;
    keepEvery_ *= kCompactFactor;
}

}  // namespace voltaris

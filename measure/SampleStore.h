#pragma once
// Timestamped ADC samples of a measurement. Allocated once; the receive
// thread stores whole frames under the lock, readers take it for one pass.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "link/ReceiveThread.h"

namespace voltaris {

class DeviceStateStore;

// Store order of the channels (also the chart series order).
enum Channel : std::uint8_t { VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, BAT_LOW };
inline constexpr std::size_t kChannels = 10;
inline constexpr std::size_t kMeasuredChannels = 8;

inline constexpr double kCountsToVolts = 5.0 / 32768.0;
inline constexpr std::uint32_t kSupplyThresholdCounts = 5898;  // 0.9 V
inline constexpr std::uint32_t kFlagSetCounts = 6553;
inline constexpr std::uint32_t kFlagUndeterminedCounts = 3277;

struct Sample {
    double timeMs = 0;
    std::array<std::uint32_t, kChannels> counts{};
};

class SampleStore : public AdcSink {
public:
    static constexpr std::uint32_t kCapacity = 1'500'000;
    static constexpr std::uint32_t kCompactAt = 1'250'000;
    static constexpr std::uint32_t kCompactFactor = 10;
    static constexpr std::uint32_t kLatestEvery = 100;
    static constexpr std::size_t kMainFrameBytes = 4 + 25 * 16;
    static constexpr std::size_t kSingleFrameBytes = 4 + 16;

    // `flags` gives the harvester status bits for the flag channels.
    explicit SampleStore(const DeviceStateStore& flags);

    // Receive thread. Frames shorter than their layout are ignored.
    void storeMainDataFrame(std::span<const std::uint8_t> payload) override;
    void storeSingleDataFrame(std::span<const std::uint8_t> payload) override;

    void reset();  // ResetSampleStore
    // How often reset() ran: a reader that keeps it sees when the samples it
    // looked at are gone. Lock-free, so it may be read inside read().
    std::uint32_t resets() const { return resets_.load(std::memory_order_relaxed); }
    void setSamplePeriodMs(double ms) { samplePeriodMs_.store(ms, std::memory_order_relaxed); }
    double samplePeriodMs() const { return samplePeriodMs_.load(std::memory_order_relaxed); }

    // The Measure page's values: measured channels in store order.
    std::array<std::uint32_t, kMeasuredChannels> latest() const;

    // Every sample of every main-data frame, before the store thins them
    // out, with the sample period (what recordings are fed from); under the
    // lock, so once a new hook is set the old one is no longer running.
    void setFrameHook(std::function<void(std::span<const Sample>, double)> hook);

    // One reader pass under the lock.
    template <class F>
    void read(F&& f) const {
        std::lock_guard lock(mutex_);
        f(std::span<const Sample>(samples_.get(), count_), keepEvery_);
    }
    // One reader pass under the lock, then the store is emptied as reset()
    // empties it: a reader that takes every sample as it comes never meets a
    // compaction, however long the measurement runs.
    template <class F>
    void take(F&& f) {
        std::lock_guard lock(mutex_);
        f(std::span<const Sample>(samples_.get(), count_), keepEvery_);
        count_ = 0;
        keepEvery_ = 1;
        skipCounter_ = 0;
        resets_.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint32_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::uint32_t keepEvery() const {
        std::lock_guard lock(mutex_);
        return keepEvery_;
    }

private:
    void compact();
    void setLatest(std::span<const std::uint8_t> words);

    const DeviceStateStore& flags_;
    mutable std::mutex mutex_;
    struct Free {
        void operator()(Sample* p) const;
    };
    std::unique_ptr<Sample[], Free> samples_;
    std::uint32_t count_ = 0;
    std::uint32_t keepEvery_ = 1;
    std::uint32_t skipCounter_ = 0;
    std::uint32_t latestCounter_ = 0;
    std::array<std::atomic<std::uint32_t>, kMeasuredChannels> latest_{};
    std::atomic<double> samplePeriodMs_{0.32};
    std::atomic<std::uint32_t> resets_{0};  // changed under the lock
    std::function<void(std::span<const Sample>, double)> frameHook_;
};

}  // namespace voltaris

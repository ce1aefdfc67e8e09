#pragma once
// The last decoded answers of the board. The receive thread writes them; other
// threads take a snapshot. One small lock keeps every sub-record whole even
// when a late answer lands while the user-interface thread reads.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace voltaris {

inline constexpr std::uint8_t kHwTypeQvkit6200 = 0x55;
inline constexpr std::uint8_t kHwTypeQvkit6202 = 0x65;
inline constexpr std::size_t kMaxRegisterEntries = 80;

struct Features {
    std::uint8_t hw_type = 0;  // 0 until a board answers, and again after a disconnect
    std::uint8_t hw_version = 0;
    std::uint8_t fw_version = 0;  // hundredths: 105 = 1.05
    std::int32_t capability = 0;
    std::array<std::uint8_t, 6> reserved{};
};

struct SysStatus {
    std::uint8_t vbus = 0;
    std::int32_t error_comm = 0;
    std::int32_t error_sys = 0;
    std::int32_t supply_voltage = 0;
};

struct ModeState {
    std::uint8_t mode = 0;
    std::uint8_t interface = 0;
};

struct AdcConfig {
    std::int32_t val = 0;
    std::uint8_t main_rate = 0;
};

struct RegisterAnswer {
    std::uint8_t count = 0;
    std::array<std::uint8_t, kMaxRegisterEntries> addresses{};
    std::array<std::uint8_t, kMaxRegisterEntries> values{};
};

struct HrvStatus {
    std::uint8_t statpins = 0;     // bit 0 harvester low, bit 1 battery low
    std::uint8_t i2c_address = 0;  // above 0x7F: none found
    std::int32_t hrv_word = 0;
};

struct DeviceState {
    Features features;
    SysStatus sysStatus;
    ModeState mode;
    std::int32_t switches = 0;
    AdcConfig adcConfig;
    RegisterAnswer registers;
    HrvStatus hrvStatus;
};

class DeviceStateStore {
public:
    DeviceState snapshot() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        f(state_);
        statpins_.store(state_.hrvStatus.statpins, std::memory_order_relaxed);
    }
    std::uint8_t hwType() const {
        std::lock_guard lock(mutex_);
        return state_.features.hw_type;
    }
    // Read for every stored ADC sample, so kept lock-free.
    std::uint8_t statpins() const { return statpins_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    DeviceState state_;
    std::atomic<std::uint8_t> statpins_{0};
};

}  // namespace voltaris

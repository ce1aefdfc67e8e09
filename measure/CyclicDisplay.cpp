/*
 * Builds the periodic status readout. Each tick formats the latest voltages while measuring,
 * queries harvester status when USB is connected, and polls the status registers when enabled. It
 * then reads the answers from the device snapshot and passes the result to the host. An unset
 * CyclicStatus field means "no news": StatusLabels::apply copies only the set ones, so the other
 * labels keep their last text.
 */
#include "measure/CyclicDisplay.h"

#include "base/AppState.h"
#include "base/Format.h"
#include "link/Commands.h"
#include "link/DeviceState.h"
#include "measure/SampleStore.h"

namespace voltaris {

std::string voltageText(std::uint32_t counts) { return fixedText(counts * kCountsToVolts, 4) + " V"; }

// Drops the first two characters of hexText's output and appends "h".
std::string hexByteText(std::uint8_t value) { return hexText(value, 2).substr(2) + "h"; }

namespace {
std::array<std::string, 8> bitTexts(std::uint8_t v) {
    std::array<std::string, 8> out;
    // One character each, built in place: assigning the literals trips a GCC 12
    // -O3 false positive (-Wrestrict) in std::string's copy.
    for (int bit = 7; bit >= 0; --bit) out[static_cast<std::size_t>(7 - bit)].assign(1, (v >> bit) & 1 ? '1' : '0');
    return out;
}
}  // namespace

CyclicStatus unknownRegisterLabels() {
    CyclicStatus s;
    s.luxMeterResult = "---";
    s.regStatus.emplace();
    s.regStatus->fill("---");
    // The validity register starts with the same eight "---" labels as the status register.
    s.regVldStatus = s.regStatus;
    return s;
}

void StatusLabels::apply(const CyclicStatus& s) {
    if (s.hrvLow) hrvLow = *s.hrvLow;
    if (s.batLow) batLow = *s.batLow;
    if (s.i2cAddress) i2cAddress = *s.i2cAddress;
    if (s.luxMeterResult) luxMeterResult = *s.luxMeterResult;
    if (s.regStatus) regStatus = *s.regStatus;
    if (s.regVldStatus) regVldStatus = *s.regVldStatus;
}

CyclicStatus CyclicDisplay::tick() {
    CyclicStatus out;
    const auto latest = store_.latest();
    if (state_.measuring) {
        out.voltages.emplace();
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch) (*out.voltages)[ch] = voltageText(latest[ch]);
    }
    // A zero return means the query succeeded; only then is the snapshot's harvester status
    // trusted.
    if (state_.usbConnected && commands_.getHrvStatus() == 0) {
        const HrvStatus h = device_.snapshot().hrvStatus;
        // When the supply is at or below the threshold, the status pins are not driven, so both
        // flags show "HiZ" instead of a bit value.
        if (latest[VSUP] > kSupplyThresholdCounts) {
            out.hrvLow = (h.statpins & 1) ? "YES" : "NO";
            out.batLow = (h.statpins & 2) ? "YES" : "NO";
        } else {
            out.hrvLow = out.batLow = "HiZ";
        }
        // Values above 127 cannot be a 7-bit I2C address, so "---" is shown instead.
        out.i2cAddress = h.i2c_address > 127 ? std::string("---") : hexByteText(h.i2c_address);
    }
    if (state_.registerPollEnabled) {
        const bool answered =
            commands_.getRegisters(kStatusRegisterFirst, kStatusRegisterCount, kStatusRegisterWaitMs) == 0;
        const RegisterAnswer r = device_.snapshot().registers;
        // A short answer shows nothing rather than stale or made-up bits.
        if (answered && r.count >= kStatusRegisterCount) {
            // By position in the answer: 0 is 0x1D, 5 is 0x22, 6 is 0x23.
            out.luxMeterResult = hexByteText(r.values[0]);
            out.regStatus = bitTexts(r.values[5]);
            out.regVldStatus = bitTexts(r.values[6]);
        } else {
            const CyclicStatus unknown = unknownRegisterLabels();
            out.luxMeterResult = unknown.luxMeterResult;
            out.regStatus = unknown.regStatus;
            out.regVldStatus = unknown.regVldStatus;
        }
    }
    // The host gets the status on every tick, including one with no field set.
    host_.showCyclicStatus(out);
    return out;
}

}  // namespace voltaris

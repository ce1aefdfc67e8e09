// Writes a synthetic HDF5 recording of ROWS samples at 12.5 ksps through the
// program's own Hdf5Writer, for timing readers on a file of known size:
//   bench_make_recording FILE ROWS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording/Hdf5Writer.h"

using namespace voltaris;
using voltaris::recording::Hdf5Writer;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_make_recording FILE ROWS\n");
        return 2;
    }
    const std::uint64_t rows = std::strtoull(argv[2], nullptr, 10);
    constexpr double kPeriodMs = 0.08;
    recording::WriterOptions options;
    recording::RecordingInfo& info = options.info;
    info.kitType = "QVKIT6200";
    info.firmware = "1.05";
    info.programVersion = "bench";
    info.samplePeriodMs = kPeriodMs;
    // The file's metadata lists are never empty in a real recording.
    info.registers = {{0x40, 0x37}};
    info.ruleCheckLines = {"none"};
    info.thresholdNames = {"v_bat_max_hi"};
    info.thresholdVolts = {4.088};
    recording::Hdf5Writer recorder;
    if (auto error = recorder.start(argv[1], options)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    std::vector<Sample> frame(25);
    for (std::uint64_t row = 0; row < rows;) {
        for (Sample& s : frame) {
            s.timeMs = static_cast<double>(row) * kPeriodMs;
            for (std::size_t c = 0; c < kMeasuredChannels; ++c)
                s.counts[c] = static_cast<std::uint32_t>(20000 + 3000 * std::sin(static_cast<double>(row) / 700.0 + c) +
                                                         ((row * 2654435761u) >> 13 & 15));
            s.counts[HRV_LOW] = row % 5000 < 100 ? kFlagSetCounts : 0;
            s.counts[BAT_LOW] = 0;
            ++row;
        }
        recorder.pushFrame(frame, kPeriodMs);
    }
    if (auto error = recorder.stop()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}

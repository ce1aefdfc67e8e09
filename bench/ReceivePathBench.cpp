// Receive path throughput: driver read into the ring, frame search and checks,
// dispatch of ADC main-data frames. Reported in bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "NullBridge.h"
#include "link/ReceiveThread.h"

using namespace voltaris;

namespace {

// Serves the same stream of ADC frames over and over, in driver-sized reads.
class StreamBridge : public voltaris::test::NullBridge {
public:
    explicit StreamBridge(std::vector<std::uint8_t> stream) : stream_(std::move(stream)) {}
    bool isOpen() const override { return true; }
    FtStatus getQueueStatus(std::uint32_t& queued) override {
        queued = static_cast<std::uint32_t>(stream_.size() - at_);
        return FT_OK;
    }
    FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) override {
        got = std::min<std::uint32_t>(wanted, static_cast<std::uint32_t>(stream_.size() - at_));
        std::memcpy(buffer, stream_.data() + at_, got);
        at_ += got;
        if (at_ == stream_.size()) at_ = 0;
        return FT_OK;
    }

private:
    std::vector<std::uint8_t> stream_;
    std::size_t at_ = 0;
};

// Touches every sample word, as a store would.
struct SummingSink : AdcSink {
    std::uint64_t sum = 0;
    void storeMainDataFrame(std::span<const std::uint8_t> p) override {
        for (std::size_t i = 4; i + 1 < p.size(); i += 2) sum += static_cast<std::uint64_t>(p[i] | (p[i + 1] << 8));
    }
    void storeSingleDataFrame(std::span<const std::uint8_t>) override {}
};

std::vector<std::uint8_t> adcStream(std::size_t frames) {
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, kMaxFrameBytes> wire{};
    for (std::size_t f = 0; f < frames; ++f) {
        Frame fr;
        fr.id = COMMAND_ADC_MAIN_DATA;
        fr.length = 404;
        for (std::size_t i = 0; i < fr.length; ++i) fr.payload[i] = static_cast<std::uint8_t>(f * 31 + i);
        const std::size_t n = encodeFrame(fr, wire);
        out.insert(out.end(), wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

void BM_ReceivePath(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const auto stream = adcStream(frames);
    StreamBridge bridge(stream);
    CommandStatusTable status;
    DeviceStateStore device;
    LinkContext link;
    link.bridge = &bridge;
    link.status = &status;
    link.device = &device;
    ReceiveThread receiver(link);
    SummingSink sink;
    receiver.setAdcSink(&sink);
    for (auto _ : state) {
        receiver.pollOnce();
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(receiver.framesDispatched()), benchmark::Counter::kIsRate);
}
// One read of 64 KiB (what one USB transfer can hold) and one of ~1 MiB.
BENCHMARK(BM_ReceivePath)->Arg(158)->Arg(2500);

}  // namespace

BENCHMARK_MAIN();

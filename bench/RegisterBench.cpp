// The register model's two hot spots at connect and at every edit: loading a
// shipped register description, and one run of each kit's rule set.
#include <benchmark/benchmark.h>

#include <string>

#include "registers/Ard.h"
#include "registers/RuleCheck.h"

namespace {

using namespace voltaris;

struct Kit {
    const char* file;
    std::uint8_t hwType;
};
// The benchmark argument indexes this array, so Arg(0) and Arg(1) pick these two entries and any
// other value would read past its end.
constexpr Kit kKits[] = {{"QVKIT6200.ard", 0x55}, {"QVKIT6202.ard", 0x65}};

std::filesystem::path ardPath(const Kit& kit) { return std::filesystem::path(VOLTARIS_DATA_DIR) / kit.file; }

void BM_LoadArd(benchmark::State& state) {
    const Kit& kit = kKits[state.range(0)];
    std::size_t messages = 0;
    for (auto _ : state) {
        RegisterModel model;
        // Messages are counted across all iterations; one or more marks the whole run as an error
        // after the loop.
        loadArdFile(model, ardPath(kit), [&](const std::string&) { ++messages; });
        benchmark::DoNotOptimize(model.tree.root());
    }
    if (messages) state.SkipWithError("the shipped description gave messages");
    state.SetLabel(kit.file);
}
BENCHMARK(BM_LoadArd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RuleCheck(benchmark::State& state) {
    const Kit& kit = kKits[state.range(0)];
    // The description is loaded once, outside the timed loop, with its messages ignored, so only
    // runRuleCheck is timed.
    RegisterModel model;
    loadArdFile(model, ardPath(kit), [](const std::string&) {});
    int level = 0;
    for (auto _ : state) {
        level = runRuleCheck(model.tree, kit.hwType, [](const std::string&, LogColour) {});
        benchmark::DoNotOptimize(level);
    }
    // The label shows the level returned by the last iteration.
    state.SetLabel(std::string(kit.file) + ", level " + std::to_string(level));
}
BENCHMARK(BM_RuleCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

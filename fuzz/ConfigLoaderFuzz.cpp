// Arbitrary bytes as a configuration file, applied to the QVKIT6200's register
// model: the load must end in one of its outcomes, and what an applied file
// left must save and load back unchanged. Writing over the fuzzed file, as a
// save into an existing file does, must cope with whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/AppState.h"
#include "base/IniFile.h"
#include "config/Configuration.h"

using namespace voltaris;

namespace {

// The handlers without a board: each toggle flips what it would change.
class Toggles : public BenchToggles {
public:
    explicit Toggles(AppState& state) : state_(state) {}
    void toggleMode() override { state_.applicationMode = !state_.applicationMode; }
    void toggleInterface() override { state_.interfaceI2C = !state_.interfaceI2C; }
    void toggleSwitch(BoardSwitch which) override {
        if (!state_.switchesUnlocked) std::abort();  // a load toggles switches only unlocked
        bool* flags[] = {&state_.hrvConnectClosed, &state_.ltsConnectClosed, &state_.hrvDischargeClosed,
                         &state_.ltsDischargeClosed, &state_.stsDischargeClosed};
        *flags[static_cast<std::size_t>(which)] = !*flags[static_cast<std::size_t>(which)];
    }

private:
    AppState& state_;
};

class QuietHost : public Host {
public:
    void appendLogLine(const std::string&, const std::string&, LogColour) override {}
    void showMessage(const std::string&, const std::string&, MessageIcon) override { ++messages; }
    bool ask(const std::string&, const std::string&, QuestionButtons) override { return true; }
    void connectionChanged(bool) override {}
    void showSwitchPicture(BoardSwitch, bool) override {}
    void showModePicture(bool) override {}
    void showInterfacePicture(bool) override {}
    void setMeasureButtonDown(bool) override {}
    void showMeasurementVisuals(bool) override {}
    void setSampleRateLocked(bool) override {}
    void showCyclicStatus(const CyclicStatus&) override {}
    void showKitVariant(bool) override {}
    void showRegisterTree() override {}
    void refreshChart(int) override {}
    ChartChannels chartChannels(int graph) const override { return charts[graph == 2 ? 1 : 0]; }
    void setChartChannels(int graph, const ChartChannels& active) override { charts[graph == 2 ? 1 : 0] = active; }
    void wakeUiThread() override {}

    std::array<ChartChannels, 2> charts{};
    int messages = 0;
};

const std::string& ardText() {
    static const std::string text = [] {
        std::ifstream in(VOLTARIS_DATA_DIR "/QVKIT6200.ard", std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (ss.str().empty()) std::abort();  // the fuzzing would test nothing
        return ss.str();
    }();
    return text;
}

// Loaded once: a description load per input would be most of the time.
struct Bench {
    RegisterModel model;
    AppState state;
    Toggles toggles{state};
    QuietHost host;

    Bench() {
        loadArdText(model, ardText(), [](const std::string&) { std::abort(); });
    }
    // As just loaded, with the start-up bench.
    Bench& fresh() {
        model.tree.walk([](RegisterNode& n) {
            if (auto* r = n.registerData()) r->value = 0;
            if (auto* f = n.bitFieldData()) f->value = 0;
            if (auto* b = n.bitData()) b->value = 0;
            return false;
        });
        const AppState start;
        state.applicationMode = start.applicationMode;
        state.interfaceI2C = start.interfaceI2C;
        state.switchesUnlocked = start.switchesUnlocked;
        state.hrvConnectClosed = start.hrvConnectClosed;
        state.ltsConnectClosed = start.ltsConnectClosed;
        state.hrvDischargeClosed = start.hrvDischargeClosed;
        state.ltsDischargeClosed = start.ltsDischargeClosed;
        state.stsDischargeClosed = start.stsDischargeClosed;
        host.charts = {};
        host.messages = 0;
        return *this;
    }
    ConfigLoad load(const std::string& text) {
        return loadConfigurationText(text, "fuzz.qv6200cfg", {model.tree, 0x55, state, toggles, host, {}});
    }
    std::string saved() const {
        IniFile ini;
        writeConfiguration(ini, {model, 0x55, state, host.charts});
        return ini.text();
    }
};

bool sameBench(const Bench& a, const Bench& b) {
    const auto& x = a.state;
    const auto& y = b.state;
    const bool sameState = x.applicationMode == y.applicationMode && x.interfaceI2C == y.interfaceI2C &&
                           x.hrvConnectClosed == y.hrvConnectClosed && x.ltsConnectClosed == y.ltsConnectClosed &&
                           x.hrvDischargeClosed == y.hrvDischargeClosed &&
                           x.ltsDischargeClosed == y.ltsDischargeClosed &&
                           x.stsDischargeClosed == y.stsDischargeClosed && x.switchesUnlocked == y.switchesUnlocked;
    const auto ra = a.model.tree.nodes();
    const auto rb = b.model.tree.nodes();
    if (!sameState || a.host.charts != b.host.charts || ra.size() != rb.size()) return false;
    for (std::size_t i = 0; i < ra.size(); ++i) {
        const auto* p = ra[i]->registerData();
        const auto* q = rb[i]->registerData();
        if (p && q && p->value != q->value) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bench benches[3];
    const std::string text(reinterpret_cast<const char*>(data), size);
    Bench& first = benches[0].fresh();
    const ConfigLoad result = first.load(text);
    if (result != ConfigLoad::Applied && first.host.messages != 1) std::abort();  // each stop is shown once
    if (result != ConfigLoad::Applied) return 0;
    if (first.host.messages != 0) std::abort();

    Bench& second = benches[1].fresh();
    second.state.applicationMode = !first.state.applicationMode;  // start elsewhere
    second.state.interfaceI2C = !first.state.interfaceI2C;
    if (second.load(first.saved()) != ConfigLoad::Applied || !sameBench(first, second)) std::abort();

    // A save into the fuzzed file itself: it replaces its own sections, keeps the others.
    IniFile ini;
    ini.loadFromString(text);
    writeConfiguration(ini, {first.model, 0x55, first.state, first.host.charts});
    benches[2].fresh().load(ini.text());
    return 0;
}

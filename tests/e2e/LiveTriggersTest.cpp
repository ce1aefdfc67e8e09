// Live triggers through the real threads against the simulated kit on a
// manual clock: the supply is stepped down and up, the triggers come out in
// order on the user-interface thread, in the log and in the recording, and
// the recording gets every sample, or with windows only the windows, the
// time between them marked as gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "RecordingHost.h"
#include "TempDir.h"
#include "analysis/Format.h"
#include "recording/Reader.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

struct Bench {
    std::shared_ptr<SimKit> kit = std::make_shared<SimKit>(KitType::Qvkit6200, SimClock::manual());
    RecordingHost host;
    std::unique_ptr<AppCore> core;
    std::vector<TriggerEvent> events;  // as onTrigger got them

    Bench() {
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
        core->state().sampleRateIndex = 0;  // 12.5 ksps
    }
    ~Bench() { core->shutdown(); }

    std::optional<std::string> arm(analysis::TriggerOptions options, bool windows = false,
                                   std::vector<analysis::TriggerCondition> conditions = {
                                       {voltaris::VSUP, false, 2.0}}) {
        return core->armTriggers(
            std::move(conditions), options, [this](const TriggerEvent& e) { events.push_back(e); },
            TriggerArming{windows, {}});
    }
    // `seconds` of samples taken in, 100 ms at a time.
    void run(double seconds) {
        for (double left = seconds; left > 1e-9; left -= 0.1) {
            kit->advance(std::chrono::microseconds(std::llround(std::min(left, 0.1) * 1e6)));
            ASSERT_TRUE(host.pumpUntil(*core, [&] { return kit->available() == 0; }));
        }
        // The bytes are read; the frames may still be on their way through
        // the store's hook (a sanitizer's thread lags). Their count rests
        // once every one is in.
        for (std::uint32_t seen = ~0u; seen != core->sampleStore().count();) {
            seen = core->sampleStore().count();
            host.pumpUntil(
                *core, [] { return false; }, 50ms);
        }
        core->drainHandOffs();
    }
    // Supply steps: {volts, seconds}, measured from the first sample.
    void measure(const std::vector<std::pair<double, double>>& steps) {
        core->measurement().measureStartClick(true);
        ASSERT_TRUE(core->state().measuring);
        for (const auto& [volts, seconds] : steps) {
            kit->setSupplyVolts(volts);
            run(seconds);
        }
        core->measurement().measureStartClick(false);
        ASSERT_TRUE(host.pumpUntil(*core, [&] { return kit->idle() && kit->available() == 0; }));
        core->drainHandOffs();
    }
    bool logged(const std::string& text) const {
        return std::any_of(host.log.begin(), host.log.end(), [&](const auto& l) { return l.text == text; });
    }
};

std::unique_ptr<recording::Reader> open(const std::filesystem::path& file) {
    std::string error;
    auto reader = recording::Reader::open(file, error);
    EXPECT_TRUE(reader) << error;
    return reader;
}

// Two brown-outs, 1 s and 2.5 s after the first sample.
const std::vector<std::pair<double, double>> kTwoBrownOuts = {{3.3, 1.0}, {1.5, 0.5}, {3.3, 1.0}, {1.5, 0.5}};

}  // namespace

// Without windows the recording gets every sample; each trigger reaches the
// front end in order, the log, and the file's events.
TEST(LiveTriggers, EveryTriggerTold_EverySampleRecorded) {
    TempDir dir;
    Bench b;
    ASSERT_EQ(b.arm({}), std::nullopt);
    const auto file = dir.path() / "run.h5";
    ASSERT_EQ(b.core->startRecording(file), std::nullopt);
    b.measure(kTwoBrownOuts);
    ASSERT_EQ(b.core->stopRecording(), std::nullopt);

    ASSERT_EQ(b.events.size(), 2u);
    EXPECT_EQ(b.core->triggerCount(), 2u);
    EXPECT_FALSE(b.core->triggersFinished());
    for (std::size_t i = 0; i < 2; ++i) {
        const TriggerEvent& e = b.events[i];
        EXPECT_EQ(e.trigger.number, i + 1);
        EXPECT_NEAR(e.trigger.timeS, i == 0 ? 1.0 : 2.5, 0.002) << e.text;
        EXPECT_EQ(e.text, analysis::triggerLine(e.trigger, e.condition));
        EXPECT_TRUE(e.text.ends_with(" VSUP fell below 2.0000 V")) << e.text;
        EXPECT_TRUE(b.logged(e.text)) << e.text;
    }
    const auto reader = open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sampleCount(), b.kit->tally().samplesSent);
    EXPECT_TRUE(reader->marks().empty());
    std::vector<std::string> texts;
    for (const auto& ev : reader->events())
        if (ev.text.starts_with("trigger ")) texts.push_back(ev.text);
    EXPECT_EQ(texts, (std::vector<std::string>{b.events[0].text, b.events[1].text}));
    // The trigger's sample is the first below 2 V.
    const auto samples = reader->readSamples(0, reader->sampleCount());
    ASSERT_TRUE(samples);
    const auto first = std::find_if(samples->begin(), samples->end(),
                                    [](const Sample& s) { return s.counts[voltaris::VSUP] * kCountsToVolts < 2.0; });
    ASSERT_NE(first, samples->end());
    EXPECT_EQ(first->timeMs, b.events[0].sampleTimeMs);
    EXPECT_NEAR(b.events[0].trigger.timeS, (first->timeMs - samples->front().timeMs) / 1000, 1e-9);
}

// With windows the file holds [t - pre, t + post] around each trigger, merged
// where they overlap, and a time-gap mark before each window after the first.
TEST(LiveTriggers, WindowsOnlyWithGapsMarked) {
    struct Case {
        double preS, postS;
        std::vector<std::pair<double, double>> steps;
        std::vector<std::pair<double, double>> windows;  // seconds from the first sample
    };
    const std::vector<Case> cases = {
        {0.1, 0.2, kTwoBrownOuts, {{0.9, 1.2}, {2.4, 2.7}}},
        // Brown-outs 0.3 s apart: the windows overlap and merge.
        {0.2, 0.25, {{3.3, 1.0}, {1.5, 0.15}, {3.3, 0.15}, {1.5, 0.5}}, {{0.8, 1.55}}},
        // A pre-window before the first sample starts at it.
        {2.0, 0.1, {{3.3, 0.5}, {1.5, 0.5}}, {{0.0, 0.6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pre " << c.preS << " post " << c.postS);
        TempDir dir;
        Bench b;
        ASSERT_EQ(b.arm({0, c.preS, c.postS, 0}, true), std::nullopt);
        const auto file = dir.path() / "windows.h5";
        ASSERT_EQ(b.core->startRecording(file), std::nullopt);
        b.measure(c.steps);
        ASSERT_EQ(b.core->stopRecording(), std::nullopt);

        const auto reader = open(file);
        ASSERT_TRUE(reader);
        const auto samples = reader->readSamples(0, reader->sampleCount());
        ASSERT_TRUE(samples && !samples->empty());
        // Board time of the measurement's first sample: the trigger's time less its own.
        const double originMs = b.events.front().sampleTimeMs - b.events.front().trigger.timeS * 1000;
        std::vector<std::pair<double, double>> kept;
        for (std::size_t i = 0; i < samples->size(); ++i) {
            const double t = ((*samples)[i].timeMs - originMs) / 1000;
            if (i == 0 || (*samples)[i].timeMs - (*samples)[i - 1].timeMs > 0.1)
                kept.emplace_back(t, t);
            else
                kept.back().second = t;
        }
        ASSERT_EQ(kept.size(), c.windows.size());
        for (std::size_t w = 0; w < kept.size(); ++w) {
            EXPECT_NEAR(kept[w].first, c.windows[w].first, 0.003) << w;
            EXPECT_NEAR(kept[w].second, c.windows[w].second, 0.003) << w;
        }
        std::size_t gaps = 0;
        for (const auto& m : reader->marks()) gaps += m.kind == recording::MarkKind::TimeGap;
        EXPECT_EQ(gaps, c.windows.size() - 1);
    }
}

// Stop-after N: finished once the post window after the N-th trigger has
// arrived, not before; Single mode's disarm lets a trigger pass.
TEST(LiveTriggers, StopAfterAndDisarm) {
    Bench b;
    ASSERT_EQ(b.arm({0, 0, 0.3, 2}), std::nullopt);
    b.core->measurement().measureStartClick(true);
    b.kit->setSupplyVolts(3.3);
    b.run(1.0);
    b.kit->setSupplyVolts(1.5);
    b.run(0.2);
    EXPECT_EQ(b.core->triggerCount(), 1u);
    b.kit->setSupplyVolts(3.3);
    b.run(0.2);
    b.kit->setSupplyVolts(1.5);
    b.run(0.2);  // the second trigger at 1.4 s, finished at 1.7 s
    EXPECT_EQ(b.core->triggerCount(), 2u);
    EXPECT_FALSE(b.core->triggersFinished());
    b.run(0.2);
    EXPECT_TRUE(b.core->triggersFinished());

    // Disarmed, a brown-out passes; armed again, the next one counts.
    ASSERT_EQ(b.arm({}), std::nullopt);
    b.events.clear();
    b.core->setTriggersArmed(false);
    b.kit->setSupplyVolts(3.3);
    b.run(0.2);
    b.kit->setSupplyVolts(1.5);
    b.run(0.2);
    EXPECT_EQ(b.core->triggerCount(), 0u);
    b.core->setTriggersArmed(true);
    b.kit->setSupplyVolts(3.3);
    b.run(0.2);
    b.kit->setSupplyVolts(1.5);
    b.run(0.2);
    EXPECT_EQ(b.core->triggerCount(), 1u);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_NEAR(b.events[0].trigger.timeS, 2.4, 0.002);  // still from the measurement's first sample

    b.core->disarmTriggers();
    EXPECT_EQ(b.core->triggerCount(), 0u);
    b.kit->setSupplyVolts(3.3);
    b.run(0.2);
    b.kit->setSupplyVolts(1.5);
    b.run(0.2);
    EXPECT_EQ(b.events.size(), 1u);
    b.core->measurement().measureStartClick(false);
}

TEST(LiveTriggers, RefusedArmings) {
    TempDir dir;
    Bench b;
    const analysis::TriggerCondition vsup{voltaris::VSUP, false, 2.0};
    struct Case {
        std::vector<analysis::TriggerCondition> conditions;
        analysis::TriggerOptions options;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{}, {}, "no trigger condition given"},
        {{{voltaris::VSUP, false, NAN}}, {}, "a trigger condition needs a channel and a level in volts"},
        {{vsup}, {-0.1, 0, 0, 0}, "the hysteresis is 0 V or more, not -0.1"},
        {{vsup}, {0, -1, 0, 0}, "the pre- and post-trigger times are 0 s or more"},
        {{vsup}, {0, 0, INFINITY, 0}, "the pre- and post-trigger times are 0 s or more"},
    };
    for (const auto& c : cases) EXPECT_EQ(b.arm(c.options, false, c.conditions), c.error);
    EXPECT_FALSE(b.core->triggersActive());

    const auto csv = dir.path() / "run.csv";
    ASSERT_EQ(b.core->startRecording(csv), std::nullopt);
    const auto refused = b.arm({0, 0.1, 0.1, 0}, true);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("a CSV recording cannot mark the gaps"), std::string::npos) << *refused;
    EXPECT_EQ(b.arm({0, 0.1, 0.1, 0}, false), std::nullopt);
    ASSERT_EQ(b.core->stopRecording(), std::nullopt);
}

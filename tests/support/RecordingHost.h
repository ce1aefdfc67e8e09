/*
 * Implements Host by storing each call's effect in public fields that a test inspects: log lines
 * with their stamps, boxes and questions, connection changes, picture and button states, chart
 * channels and refresh counts. Boxes and questions first run whileBoxOpen, and ask then returns
 * the scripted answer. pumpUntil drains the core's hand-offs on the test thread, which plays the
 * user-interface thread, so wakeUiThread has nothing to do.
 */
#pragma once
// A Host for end-to-end tests: records what the user would see, answers
// questions as scripted, and lets the test thread play the user-interface thread.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "base/Host.h"
#include "measure/ChartData.h"

namespace voltaris::test {

struct LoggedLine {
    std::string text;
    LogColour colour;
};

struct ShownMessage {
    std::string text, caption;
    MessageIcon icon;
};

class RecordingHost : public Host {
public:
    std::vector<LoggedLine> log;
    std::vector<ShownMessage> messages;
    std::vector<bool> connectionChanges;
    // Returned by every ask; true by default.
    bool answer = true;

    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override {
        // stamps and log grow together, so stamps[i] is the stamp of log[i].
        stamps.push_back(stamp);
        log.push_back({text, colour});
    }
    // Runs while a box or question is open, as the window's nested event loop
    // would run queued hand-offs then.
    std::function<void()> whileBoxOpen;

    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
        messages.push_back({text, caption, icon});
        if (whileBoxOpen) whileBoxOpen();
    }
    bool ask(const std::string& text, const std::string&, QuestionButtons) override {
        questions.push_back(text);
        // The hook runs before the answer is returned, so hand-offs queued meanwhile are handled
        // first.
        if (whileBoxOpen) whileBoxOpen();
        return answer;
    }
    void connectionChanged(bool connected) override { connectionChanges.push_back(connected); }
    void showSwitchPicture(BoardSwitch s, bool closed) override {
        switchPictures[static_cast<std::size_t>(s)] = closed ? 1 : 0;
    }
    void showModePicture(bool application) override { modePicture = application ? 121 : 120; }
    void showInterfacePicture(bool i2c) override { interfacePicture = i2c ? 130 : 131; }
    void setMeasureButtonDown(bool down) override { measureButtonDown = down; }
    void showMeasurementVisuals(bool shown) override { visualsShown = shown; }
    void setSampleRateLocked(bool locked) override { sampleRateLocked = locked; }
    void showCyclicStatus(const CyclicStatus& s) override {
        // A field that tests false leaves the shown value, so partial updates add up: voltages
        // from one call and batLow from the next both stay in cyclic.
        auto keep = [](auto& into, const auto& from) {
            if (from) into = from;
        };
        keep(cyclic.voltages, s.voltages);
        keep(cyclic.hrvLow, s.hrvLow);
        keep(cyclic.batLow, s.batLow);
        keep(cyclic.i2cAddress, s.i2cAddress);
        keep(cyclic.luxMeterResult, s.luxMeterResult);
        keep(cyclic.regStatus, s.regStatus);
        keep(cyclic.regVldStatus, s.regVldStatus);
    }

    std::vector<std::string> questions;
    // -1 means never shown; after that, 1 is closed and 0 is open.
    std::array<int, 5> switchPictures{-1, -1, -1, -1, -1};
    int modePicture = 0, interfacePicture = 0;
    bool measureButtonDown = false, visualsShown = true, sampleRateLocked = false;
    CyclicStatus cyclic;  // what the labels show now
    void wakeUiThread() override {}
    void showKitVariant(bool qvkit6202) override { kitVariant6202 = qvkit6202; }
    void showRegisterTree() override { ++treeShown; }
    // Graph 1 maps to slot 0 and every other number to slot 1, for refills and channels alike.
    void refreshChart(int chart) override { ++chartRefills[chart == 1 ? 0 : 1]; }
    ChartChannels chartChannels(int graph) const override { return charts[graph == 1 ? 0 : 1]; }
    void setChartChannels(int graph, const ChartChannels& active) override { charts[graph == 1 ? 0 : 1] = active; }
    bool kitVariant6202 = false;
    int treeShown = 0;  // showRegisterTree calls
    std::array<int, 2> chartRefills{};
    std::array<ChartChannels, 2> charts{initialSeriesActivity(), initialSeriesActivity()};  // as at start-up

    // Counts log lines equal to text as a whole, not lines that merely contain it.
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : log) n += l.text == text ? 1 : 0;
        return n;
    }
    // Plays the user-interface thread until `done` holds or `limit` passes.
    bool pumpUntil(AppCore& core, const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        // done is checked before each round, so a condition that already holds returns at once;
        // each round drains hand-offs for 5 ms, so the limit is met to within about that.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            core.drainHandOffsFor(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<std::string> stamps;
};

}  // namespace voltaris::test

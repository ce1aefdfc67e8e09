#pragma once
// The terminal as the core's front end: message boxes become lines on
// standard error, "voltaris-cli: warning: TEXT" with one severity word at
// most, and every question is answered yes.
#include <atomic>
#include <cstdio>
#include <string>

#include "base/Host.h"
#include "measure/ChartData.h"

namespace voltaris {

class TerminalHost : public Host {
public:
    // --verbose mirrors them; a red one is kept, to say why the kit did not connect.
    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override;
    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool ask(const std::string& text, const std::string& caption, QuestionButtons buttons) override;
    void connectionChanged(bool connected) override { connected_ = connected; }
    // The terminal has no pictures or labels; `measure` prints its own summary.
    void showSwitchPicture(BoardSwitch, bool) override {}
    void showModePicture(bool) override {}
    void showInterfacePicture(bool) override {}
    void setMeasureButtonDown(bool) override {}
    void showMeasurementVisuals(bool) override {}
    void setSampleRateLocked(bool) override {}
    void showCyclicStatus(const CyclicStatus&) override {}
    void showKitVariant(bool) override {}
    void showRegisterTree() override {}  // `tree` prints it itself
    void refreshChart(int) override {}
    // No charts, but a configuration file keeps what the window would show:
    // the start-up state until a file is loaded.
    ChartChannels chartChannels(int graph) const override { return charts_[graph == 2 ? 1 : 0]; }
    void setChartChannels(int graph, const ChartChannels& active) override { charts_[graph == 2 ? 1 : 0] = active; }
    void wakeUiThread() override {}  // the main loop drains with a timeout

    bool connected() const { return connected_; }
    // The last problem the log showed in red, without its "ERROR: "; empty when none.
    const std::string& lastProblem() const { return lastProblem_; }

private:
    std::atomic<bool> connected_{false};
    std::string lastProblem_;
    std::array<ChartChannels, 2> charts_{initialSeriesActivity(), initialSeriesActivity()};
};

}  // namespace voltaris

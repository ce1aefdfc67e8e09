#pragma once
// The part of a front end without a window that voltaris-cli and the Python
// module share: pictures, labels and chart refreshes have nothing to show,
// and the charts' channels are only kept, so that a configuration file saved
// from there says what the window would (the start-up channels until a file
// sets others). Its callers drain the hand-offs with a timeout, so waking is
// not needed. Safe from any thread.
#include <array>
#include <mutex>

#include "base/Host.h"
#include "measure/ChartData.h"

namespace voltaris {

class HeadlessHost : public Host {
public:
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
    void wakeUiThread() override {}
    ChartChannels chartChannels(int graph) const override {
        std::lock_guard lock(chartsMutex_);
        return charts_[graph == 2 ? 1 : 0];
    }
    void setChartChannels(int graph, const ChartChannels& active) override {
        std::lock_guard lock(chartsMutex_);
        charts_[graph == 2 ? 1 : 0] = active;
    }

private:
    mutable std::mutex chartsMutex_;
    std::array<ChartChannels, 2> charts_{initialSeriesActivity(), initialSeriesActivity()};
};

}  // namespace voltaris

#pragma once
// The Measure page's handlers without the page: the five board switches with
// their interlocks, the mode and interface changeovers, and measurement start
// and stop. Every handler is a toggle; forcing a position presets the opposite
// state and calls the handler, so its interlocks, log lines and commands apply.
#include <functional>
#include <string>

#include "base/Host.h"

namespace voltaris {

struct AppState;
class ActivityLog;
class Commands;
class DeviceStateStore;
class SampleStore;
class Settings;

inline constexpr const char* kSwitchLockedText = "Switch cannot be modified during Configure mode.";
inline constexpr const char* kMeasureInConfigureText = "Measure is not available in Configure mode.";
inline constexpr const char* kStopForInterfaceText = "Please stop the actual measurement to toggle this switch.";
inline constexpr const char* kStopForModeText = "Do you want to return to configure mode and stop the measurements ?";
inline constexpr const char* kSpiToI2cText =
    "Switching communication from SPI to I2C \nrequires performing an Init sequence. \n\nExecute Init ?";
inline constexpr const char* kLowSupplyText =
    "Low supply voltage detected. In order to achieve maximum measurement accuracy, please connect external "
    "power supply.";

const char* switchName(BoardSwitch s);  // "HRV-Connect", ...

class MeasurementControl {
public:
    MeasurementControl(AppState& state, Commands& commands, SampleStore& store, const DeviceStateStore& device,
                       const Settings& settings, ActivityLog& log, Host& host)
        : state_(state),
          commands_(commands),
          store_(store),
          device_(device),
          settings_(settings),
          log_(log),
          host_(host) {}

    // Told when a measurement starts, so the charts fit their axes afresh.
    void setOnMeasurementStart(std::function<void()> f) { onStart_ = std::move(f); }
    // Told as a measurement stops, just before "Measurement stopped" is logged.
    void setOnMeasurementStop(std::function<void()> f) { onStop_ = std::move(f); }

    void toggleSwitch(BoardSwitch s);  // ImageSW_*Click
    void forceSwitch(BoardSwitch s, bool closed);
    void toggleMode();       // ImageSW_USBClick
    void toggleInterface();  // ImageSWI2CClick
    // SpeedButtonMeasureStartClick, after the button took its new state.
    void measureStartClick(bool buttonDown);
    bool measureButtonDown() const { return buttonDown_; }
    // The disconnect: a running measurement is stopped through its toggle.
    void stopOnDisconnect();

    void showAllPictures();  // every switch and changeover picture as the state says
    bool isClosed(BoardSwitch s) const;

private:
    bool& field(BoardSwitch s);
    void enterConfigureMode();
    void enterApplicationMode();
    void releaseButton();

    AppState& state_;
    Commands& commands_;
    SampleStore& store_;
    const DeviceStateStore& device_;
    const Settings& settings_;
    std::function<void()> onStop_;
    ActivityLog& log_;
    Host& host_;
    std::function<void()> onStart_;
    bool buttonDown_ = false;
};

}  // namespace voltaris

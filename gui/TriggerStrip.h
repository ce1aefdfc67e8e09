#pragma once
// The Visualize page's trigger strip: channel, rising or falling, level
// (also the dashed line on Chart1, which drags it), mode Auto / Normal /
// Single and the pre-trigger share of the view, the count of triggers and
// what the strip waits for. It arms the core's live triggers, marks each
// trigger on both charts, and in Normal and Single has the charts hold the
// last trigger's window (analysis/TriggerHold.h) while measuring goes on.
// The core logs each trigger itself.
#include <QWidget>
#include <cstdint>
#include <vector>

#include "analysis/Trigger.h"
#include "analysis/TriggerHold.h"
#include "gui/PlotWidget.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace voltaris {

class AppCore;
struct TriggerEvent;
class VisualizePage;

class TriggerStrip : public QWidget {
    Q_OBJECT
public:
    explicit TriggerStrip(QWidget* parent = nullptr);

    // The core to arm and the page whose charts show the triggers; both
    // outlive the strip's use of them (detach() before the core goes).
    void attach(AppCore* core, VisualizePage* page);
    void detach();

    analysis::TriggerCondition condition() const;
    analysis::TriggerMode mode() const;
    double preShare() const;  // 0 to 1
    bool on() const;          // the Trigger box
    std::uint64_t count() const { return count_; }
    const analysis::TriggerHold& hold() const { return hold_; }

private:
    void CheckBoxTriggerClick();
    void conditionChanged();  // channel, edge or level: armed again
    void ComboBoxTriggerModeChange();
    void EditTriggerPreChange();
    void ButtonTriggerArmClick();
    void levelLineMoved(double volts);
    void levelLineDropped(double volts);
    // On the user-interface thread, in order.
    void onTrigger(const TriggerEvent& event);
    // The store was reset: a new measurement, its board time begun again.
    void followStore();

    void remember() const;  // the strip's settings, for the next start
    void arm();
    void disarm();
    // The chart's time of a trigger, in the chart's ms.
    double chartMs(const TriggerEvent& event) const;
    void showMarkers();
    void showState();

    QCheckBox* enable_;
    QComboBox* channel_;
    QComboBox* edge_;
    QDoubleSpinBox* level_;
    QComboBox* mode_;
    QSpinBox* pre_;
    QPushButton* arm_;
    QLabel* countLabel_;
    QLabel* state_;

    AppCore* core_ = nullptr;
    VisualizePage* page_ = nullptr;
    analysis::TriggerHold hold_;
    std::uint64_t count_ = 0;
    std::uint32_t resets_ = 0;  // the store's resets() the markers and the hold belong to
    std::vector<PlotWidget::Marker> markers_;
    QString armError_;  // why the core refused the last arming
};

}  // namespace voltaris

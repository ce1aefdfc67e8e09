/*
 * Builds the trigger row of controls and ties it to the core's live triggers and to a visualize
 * page's charts. attach() hands the page the shared hold_ and connects the page's store-reset and
 * held-window signals and Graph 1's level-line drag to this strip. Each change to channel, edge or
 * level saves the settings and, while the box is checked, arms the core again with condition().
 * arm() routes every TriggerEvent to onTrigger, which counts it, adds a capped marker to both
 * charts and feeds hold_ with Graph 1's visible span. The count and markers start afresh when the
 * box is switched on; hold_ and the markers also start afresh when the sample store's reset count
 * changes.
 */
#include "gui/TriggerStrip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "analysis/Format.h"
#include "app/AppCore.h"
#include "gui/Habits.h"
#include "gui/Text.h"
#include "gui/VisualizePage.h"
#include "recording/Channels.h"

namespace voltaris {

namespace {

// Markers kept on the charts: a night of Normal triggers would fill them.
constexpr std::size_t kMaxMarkers = 500;
constexpr double kDefaultLevel = 2.0;  // volts; below the kit's 3.3 V supply

// A right-aligned label for the control that follows it in the row; the text is read as Latin-1.
QLabel* caption(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

TriggerStrip::TriggerStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TriggerStrip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    enable_ = new QCheckBox(QStringLiteral("Trigger"), this);
    enable_->setObjectName(QStringLiteral("CheckBoxTrigger"));
    enable_->setToolTip(QStringLiteral("Mark every crossing of the level on both charts and log it"));
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("ComboBoxTriggerChannel"));
    // Each item carries its channel index as data, so condition() and the restore below look
    // channels up by data rather than by row.
    for (std::size_t k = 0; k < kMeasuredChannels; ++k)
        channel_->addItem(QString::fromLatin1(recording::kChannelTable[k].name.data(),
                                              static_cast<int>(recording::kChannelTable[k].name.size())),
                          static_cast<int>(k));
    channel_->setCurrentIndex(channel_->findData(static_cast<int>(VSUP)));
    edge_ = new QComboBox(this);
    edge_->setObjectName(QStringLiteral("ComboBoxTriggerEdge"));
    // Index 1 means rising: condition() tests for it and the restore maps kept->rising onto it.
    edge_->addItem(QStringLiteral("falling"));
    edge_->addItem(QStringLiteral("rising"));
    level_ = new QDoubleSpinBox(this);
    level_->setObjectName(QStringLiteral("EditTriggerLevel"));
    level_->setLocale(QLocale::c());  // "." whatever the user's locale
    level_->setRange(0, 5);
    level_->setDecimals(3);
    level_->setSingleStep(0.05);
    level_->setSuffix(QStringLiteral(" V"));
    level_->setValue(kDefaultLevel);
    level_->setKeyboardTracking(false);  // armed again once the number is typed, not at each digit
    level_->setToolTip(QStringLiteral("The level; also the dashed line on Graph 1, which can be dragged"));
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("ComboBoxTriggerMode"));
    // mode() casts the current index straight to analysis::TriggerMode and remember() stores the
    // index, so these items must keep that enum's order.
    mode_->addItem(QStringLiteral("Auto"));
    mode_->addItem(QStringLiteral("Normal"));
    mode_->addItem(QStringLiteral("Single"));
    mode_->setToolTip(
        QStringLiteral("Auto: the charts go on and mark the triggers. Normal: they hold the last trigger's window. "
                       "Single: they hold the first trigger's window, then the trigger waits to be armed again."));
    pre_ = new QSpinBox(this);
    pre_->setObjectName(QStringLiteral("EditTriggerPre"));
    // preShare() divides by 100, so the default 50 gives hold_ a share of 0.5.
    pre_->setRange(0, 100);
    pre_->setValue(50);
    pre_->setSuffix(QStringLiteral(" %"));
    pre_->setToolTip(QStringLiteral("The share of the held window before the trigger"));
    arm_ = new QPushButton(QStringLiteral("Arm"), this);
    arm_->setObjectName(QStringLiteral("ButtonTriggerArm"));
    arm_->setToolTip(QStringLiteral("Wait for the next Single trigger"));
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("LabelTriggerCount"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("LabelTriggerState"));
    state_->setMinimumWidth(160);

    row->addWidget(enable_);
    row->addWidget(channel_);
    row->addWidget(edge_);
    row->addWidget(caption("Level", this));
    row->addWidget(level_);
    row->addWidget(caption("Mode", this));
    row->addWidget(mode_);
    row->addWidget(caption("Pre-trigger", this));
    row->addWidget(pre_);
    row->addWidget(arm_);
    row->addSpacing(6);
    row->addWidget(countLabel_);
    row->addWidget(state_, 1);

    // Remembered settings overwrite the defaults before any signal is connected, so restoring them
    // neither saves them again nor arms the core.
    if (const auto kept = rememberedTrigger()) {
        channel_->setCurrentIndex(channel_->findData(static_cast<int>(kept->channel)));
        edge_->setCurrentIndex(kept->rising ? 1 : 0);
        level_->setValue(kept->volts);
        mode_->setCurrentIndex(kept->mode);
        pre_->setValue(kept->prePercent);
    }
    // EditTriggerPreChange is not connected yet, so hold_ is given the restored share here.
    hold_.setPreShare(preShare());
    connect(enable_, &QCheckBox::clicked, this, &TriggerStrip::CheckBoxTriggerClick);
    connect(channel_, &QComboBox::currentIndexChanged, this, &TriggerStrip::conditionChanged);
    connect(edge_, &QComboBox::currentIndexChanged, this, &TriggerStrip::conditionChanged);
    connect(level_, &QDoubleSpinBox::valueChanged, this, &TriggerStrip::conditionChanged);
    connect(mode_, &QComboBox::currentIndexChanged, this, &TriggerStrip::ComboBoxTriggerModeChange);
    connect(pre_, &QSpinBox::valueChanged, this, &TriggerStrip::EditTriggerPreChange);
    connect(arm_, &QPushButton::clicked, this, &TriggerStrip::ButtonTriggerArmClick);
    showState();
}

void TriggerStrip::attach(AppCore* core, VisualizePage* page) {
    core_ = core;
    page_ = page;
    // The current reset count is taken as seen, so followStore() reacts only to resets after
    // attaching.
    if (core_) resets_ = core_->sampleStore().resets();
    if (!page_) return;
    page_->setTriggerHold(&hold_);
    // UniqueConnection keeps a repeated attach() to the same page from doubling each slot call.
    connect(page_, &VisualizePage::liveStoreReset, this, &TriggerStrip::followStore, Qt::UniqueConnection);
    connect(page_, &VisualizePage::heldWindowShown, this, &TriggerStrip::showState, Qt::UniqueConnection);
    PlotWidget* c = page_->chart(1);
    connect(c, &PlotWidget::levelLineMoved, this, &TriggerStrip::levelLineMoved, Qt::UniqueConnection);
    connect(c, &PlotWidget::levelLineDropped, this, &TriggerStrip::levelLineDropped, Qt::UniqueConnection);
}

void TriggerStrip::detach() {
    // The core is disarmed only if one is attached; the checkbox keeps its state.
    if (core_ && on()) disarm();
    if (page_) page_->setTriggerHold(nullptr);
    core_ = nullptr;
    page_ = nullptr;
}

analysis::TriggerCondition TriggerStrip::condition() const {
    // The channel comes from the item's data, rising is edge index 1, and the level is the spin
    // box value in volts.
    return {static_cast<Channel>(channel_->currentData().toInt()), edge_->currentIndex() == 1, level_->value()};
}

analysis::TriggerMode TriggerStrip::mode() const { return static_cast<analysis::TriggerMode>(mode_->currentIndex()); }

double TriggerStrip::preShare() const { return pre_->value() / 100.0; }

bool TriggerStrip::on() const { return enable_->isChecked(); }

// Switched on, the count and the marks start afresh.
void TriggerStrip::CheckBoxTriggerClick() {
    if (on()) {
        count_ = 0;
        markers_.clear();
        // hold_ takes the mode before arm(), which reads hold_.done() to decide whether a finished
        // Single stays disarmed.
        hold_.setMode(mode());
        arm();
    } else {
        disarm();
    }
    // Switching on empties the charts' markers through the cleared list; switching off leaves the
    // last markers shown.
    showMarkers();
    showState();
}

void TriggerStrip::remember() const {
    const analysis::TriggerCondition c = condition();
    // The fields go in the order the constructor restores them: channel, edge, volts, mode index,
    // pre-trigger percent.
    rememberTrigger({c.channel, c.rising, c.volts, mode_->currentIndex(), pre_->value()});
}

void TriggerStrip::conditionChanged() {
    remember();
    // The level line is shown only while the trigger is on; nullopt removes it.
    if (page_) page_->chart(1)->setLevelLine(on() ? std::optional(level_->value()) : std::nullopt);
    if (on()) arm();
    showState();
}

// The number follows the drag; the triggers are armed again once, where it ends.
void TriggerStrip::levelLineMoved(double volts) {
    // valueChanged is blocked until the end of this scope, so conditionChanged does not save and
    // re-arm at each drag step.
    const QSignalBlocker quiet(level_);
    level_->setValue(volts);
}

void TriggerStrip::levelLineDropped(double volts) {
    levelLineMoved(volts);
    // The single re-arm for the whole drag, which also saves the level and redraws the line at the
    // spin box's value.
    conditionChanged();
}

void TriggerStrip::ComboBoxTriggerModeChange() {
    remember();
    hold_.setMode(mode());
    // Auto does not hold a window, so any window the page is holding is let go.
    if (mode() == analysis::TriggerMode::Auto && page_) page_->releaseTriggerHold();
    if (on() && core_) core_->setTriggersArmed(true);  // a Single that was done waits again
    showState();
}

void TriggerStrip::EditTriggerPreChange() {
    remember();
    // Only the held window's split changes; the core's condition is untouched, so nothing is
    // re-armed.
    hold_.setPreShare(preShare());
}

void TriggerStrip::ButtonTriggerArmClick() {
    // Does nothing unless the trigger is on and hold_ reports done; showState() further enables
    // the button only in Single.
    if (!on() || !hold_.done()) return;
    hold_.rearm();
    if (core_) core_->setTriggersArmed(true);
    showState();
}

void TriggerStrip::onTrigger(const TriggerEvent& event) {
    // A store reset since the last refill clears the old markers and hold_ before this trigger is
    // added.
    followStore();
    ++count_;
    const double ms = chartMs(event);
    // The chart's axis is the board's time, the line's the measurement's: the
    // marker says what happened and its place says when.
    markers_.push_back({ms, qs(analysis::conditionText(event.condition))});
    // Markers arrive one at a time, so dropping the oldest one keeps the list at kMaxMarkers; the
    // 501st trigger removes the first.
    if (markers_.size() > kMaxMarkers) markers_.erase(markers_.begin());
    showMarkers();
    if (page_) {
        const AxisRange view = page_->chart(1)->xRange();
        // Graph 1's visible width is the window length, e.g. a view of 1000 to 3000 gives 2000 ms;
        // when hold_ takes the trigger and then reports done, the core's triggers stay off until
        // Arm.
        if (hold_.trigger(ms, view.max - view.min) && hold_.done() && core_) core_->setTriggersArmed(false);
    }
    showState();
}

// Whichever comes first, a refill or a trigger, finds the reset.
void TriggerStrip::followStore() {
    // Both a refill and a trigger call this, so comparing the counts makes only the first of them
    // after a reset clear anything.
    if (!core_ || core_->sampleStore().resets() == resets_) return;
    resets_ = core_->sampleStore().resets();
    hold_.reset();
    markers_.clear();
    showMarkers();
    showState();
}

void TriggerStrip::disarm() {
    // Besides the core, the held window and the level line are released; the count and markers
    // stay.
    if (core_) core_->disarmTriggers();
    hold_.reset();
    if (page_) {
        page_->releaseTriggerHold();
        page_->chart(1)->setLevelLine(std::nullopt);
    }
}

void TriggerStrip::showMarkers() {
    if (!page_ || page_->recordingShown()) return;  // a recording shows its own events
    for (int graph : {1, 2}) page_->chart(graph)->setMarkers(markers_);
}

void TriggerStrip::showState() {
    countLabel_->setText(QStringLiteral("Triggers: %1").arg(count_));
    // Arm is offered only when a Single is on and its hold_ is done, the same test
    // ButtonTriggerArmClick makes.
    arm_->setEnabled(on() && mode() == analysis::TriggerMode::Single && hold_.done());
    QString text;
    if (!on())
        text = QStringLiteral("Off");
    else if (!armError_.isEmpty())
        text = armError_;
    else if (hold_.filling())
        text = QStringLiteral("Triggered: filling the window");
    else if (mode() == analysis::TriggerMode::Single && hold_.done())
        text = QStringLiteral("Single: held, Arm for the next");
    else if (mode() == analysis::TriggerMode::Auto)
        text = QStringLiteral("Armed");
    else
        text = QStringLiteral("Waiting for a trigger");
    state_->setText(text);
    state_->setToolTip(text);
}

// ---- The core's live triggers -------------------------------------------------------------

void TriggerStrip::arm() {
    // Cleared first so that a successful arm removes an earlier refusal from the state label.
    armError_.clear();
    // The level line is drawn even with no core attached, matching the spin box.
    if (page_) page_->chart(1)->setLevelLine(level_->value());
    if (!core_) return;
    analysis::TriggerOptions options;  // no hysteresis, as the CLI's default
    const auto refused = core_->armTriggers({condition()}, options, [this](const TriggerEvent& e) { onTrigger(e); });
    // armTriggers returns a message only when the core refuses the condition; it is shown by
    // showState().
    if (refused) armError_ = qs(*refused);
    // A Single that is done stays disarmed until Arm.
    if (!refused && mode() == analysis::TriggerMode::Single && hold_.done()) core_->setTriggersArmed(false);
}

// Trigger times count from the measurement's first sample; the charts draw
// a sample at its board time.
double TriggerStrip::chartMs(const TriggerEvent& event) const { return event.sampleTimeMs; }

}  // namespace voltaris

/*
 * Drives one kit from Python calls through an AppCore. Each call takes the session mutex through
 * CallLock, runs the connection manager's hand-offs first, and turns the failure boxes the host
 * collected into KitErrors of a fitting kind. A measurement is started under the lock and then run
 * by runUntil in 50 ms passes. Each pass steps the run and moves the store's samples into pending_
 * as columns, and the lock is released between passes for the stop check and for waiting calls.
 * endRun, streamBlock and close end a run the same way: stop the board, let in-flight frames
 * arrive, collect, then finishMeasurement. lifetime_ keeps the lock-free counter calls from
 * outliving core_.
 */
#include "python/KitSession.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "analysis/Trigger.h"
#include "app/AppCore.h"
#include "app/Bench.h"
#include "app/PortChoice.h"
#include "base/Format.h"
#include "measure/ChartData.h"
#include "python/PythonHost.h"
#include "python/TermGuard.h"
#include "recording/Writer.h"
#include "registers/RuleCheck.h"
#include "registers/Thresholds.h"

namespace voltaris::python {

using namespace std::chrono_literals;

namespace {

constexpr const char* kDisconnectedText = "the kit was disconnected";
// How often a measurement takes the stored samples and asks the stop check
// (which takes the interpreter lock for a moment): Ctrl+C within 50 ms.
constexpr auto kLookEvery = 50ms;

// Boxes that mean the board did not answer, as opposed to a guard that refused.
bool isNoAnswerText(const std::string& text) {
    // Codes (2) and (3) count as no answer, alongside the "Command … failed !" form; failFromBoxes
    // maps these to Timeout and every other text to Refused.
    const bool commandFailed = text.starts_with("Command ") && text.ends_with("failed !");
    return commandFailed || text.find("failed (2)") != std::string::npos ||
           text.find("failed (3)") != std::string::npos;
}

// Samples per second of each rate, to reserve a measurement's arrays at once.
double samplesPerSecond(int rateIndex) { return rateIndex == 0 ? 12500 : rateIndex == 1 ? 6250 : 3125; }

}  // namespace

// Turns a flag channel back into 1 for set, 0 for clear, and 2 for the undetermined level the
// store writes when the supply is low.
std::uint8_t flagValue(std::uint32_t counts) {
    if (counts == kFlagSetCounts) return 1;
    if (counts == 0) return 0;
    return 2;
}

KitSession::KitSession(const std::string& port, double timeoutSeconds, bool verbose,
                       const std::filesystem::path& dataDirectory, const StopCheck& stop)
    : host_(std::make_unique<PythonHost>()) {
    // Written as !(x > 0) so that a NaN timeout is refused as well.
    if (!(timeoutSeconds > 0) || !std::isfinite(timeoutSeconds))
        throw KitError(ErrorKind::BadValue, "timeout must be a positive number of seconds");
    CoreOptions options;
    options.verbose = verbose;
    options.dataDirectory = dataDirectory;
    // An empty port falls back to the one in the settings file.
    port_ = port.empty() ? configuredPort(Settings(options.settingsPath)) : port;
    host_->setPort(port_);
    const auto choice = parsePortChoice(port_);
    if (!choice)
        throw KitError(ErrorKind::BadValue, "unknown port '" + port_ + "'; use one of: " + std::string(kPortForms));
    core_ = std::make_unique<AppCore>(*host_, makeUsbBridge(*choice), options);
    core_->start();
    // Returns with a connected kit; the rest of the constructor shuts the core down and turns the
    // failed wait into an error.
    if (waitForConnection(*core_, std::chrono::duration<double>(timeoutSeconds), stop)) return;
    // The wait counts as interrupted only when the stop check says so and the kit is still not
    // connected.
    const bool interrupted = !core_->state().usbConnected && stop();
    core_->shutdown();
    if (interrupted) throw KitError(ErrorKind::General, "interrupted while waiting for the kit");
    // The activity log's last red line says why (open failure, no answer).
    std::string why;
    for (const auto& line : host_->logTail())
        if (line.find("ERROR") != std::string::npos || line.find("cannot") != std::string::npos) why = line;
    char seconds[32];
    // %g keeps the seconds short: 2.5 gives "2.5" and 10 gives "10".
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    throw KitError(ErrorKind::Timeout, "the kit did not connect within " + std::string(seconds) + " s on port '" +
                                           port_ + "'" + (why.empty() ? std::string() : " (" + why + ")"));
}

KitSession::~KitSession() { close(); }

// waiters_ is raised before blocking, so a measurement loop that holds the mutex sees a waiting
// call and lets it in at its next pause.
KitSession::CallLock::CallLock(KitSession& s) : session_(s) {
    ++s.waiters_;
    s.mutex_.lock();
    --s.waiters_;
}

KitSession::CallLock::~CallLock() { session_.mutex_.unlock(); }

// A measurement's loop between two of its 50 ms: a call waiting for the
// mutex gets it before the loop takes it again.
void KitSession::letWaitersIn() {
    // Sleeps in 1 ms steps for at most 50 ms, and stops as soon as no call waits.
    for (int i = 0; i < 50 && waiters_ > 0; ++i) std::this_thread::sleep_for(1ms);
}

void KitSession::close() {
    // Set before taking the lock, so a runUntil pass that holds the lock returns Stopped at its
    // next look and frees the mutex.
    closing_ = true;
    CallLock lock(*this);
    if (!core_) return;
    // A running measurement is ended without throwing, and its samples are left in pending_.
    if (run_) {
        run_->stop();
        settle();
        collect();  // kept for the measurement's caller
        finishMeasurement(false);
    }
    core_->shutdown();
    // The exclusive lock waits until no linkCounters() or waits() call is still using core_ before
    // core_ is destroyed.
    std::unique_lock life(lifetime_);
    core_.reset();
    closed_ = true;
}

AppCore& KitSession::core() {
    if (!core_) throw KitError(ErrorKind::General, "the Kit is closed");
    return *core_;
}

// Every call starts from the kit as it is now: the connection manager's
// waiting hand-offs (connect, disconnect) run first.
void KitSession::beginCall() {
    AppCore& c = core();
    // Drained first, so a disconnect waiting to be handed over is seen by the connection check
    // below.
    c.drainHandOffs();
    // Boxes from earlier calls are dropped, so failFromBoxes looks only at what this call raised.
    host_->forgetBoxes();
    if (!c.state().usbConnected) throw KitError(ErrorKind::Link, kDisconnectedText);
}

void KitSession::failFromBoxes(const std::string& fallback) {
    if (!core().state().usbConnected) throw KitError(ErrorKind::Link, kDisconnectedText);
    const auto boxes = host_->boxes();
    // With no box to go by, the fallback text is given as a refusal.
    if (boxes.empty()) throw KitError(ErrorKind::Refused, fallback);
    const std::string& text = boxes.back().text;
    throw KitError(isNoAnswerText(text) ? ErrorKind::Timeout : ErrorKind::Refused, text);
}

NamedValues KitSession::info() {
    CallLock lock(*this);
    beginCall();
    // A non-zero result is taken as the command failing.
    if (core_->commands().getFeatures() != 0) throw KitError(ErrorKind::Timeout, "Command GET FEATURES failed !");
    return featuresText(core_->device().snapshot().features);
}

std::string KitSession::mode() {
    CallLock lock(*this);
    beginCall();
    return core_->state().applicationMode ? "application" : "configure";
}

void KitSession::setMode(const std::string& mode) {
    if (mode != "application" && mode != "configure")
        throw KitError(ErrorKind::BadValue, "mode must be 'application' or 'configure', not '" + mode + "'");
    CallLock lock(*this);
    beginCall();
    if (!setApplicationMode(*core_, mode == "application")) failFromBoxes("the mode did not change");
}

std::string KitSession::interface() {
    CallLock lock(*this);
    beginCall();
    return core_->state().interfaceI2C ? "i2c" : "spi";
}

void KitSession::setInterface(const std::string& interface) {
    if (interface != "i2c" && interface != "spi")
        throw KitError(ErrorKind::BadValue, "interface must be 'i2c' or 'spi', not '" + interface + "'");
    CallLock lock(*this);
    beginCall();
    if (!setInterfaceI2C(*core_, interface == "i2c")) failFromBoxes("the interface did not change");
}

void KitSession::setSwitch(const std::string& name, bool closed) {
    const auto which = switchFromOptionName(name);
    if (!which)
        throw KitError(ErrorKind::BadValue,
                       "unknown switch '" + name + "'; use one of: " + std::string(kSwitchOptionNames));
    CallLock lock(*this);
    beginCall();
    if (!setBoardSwitch(*core_, *which, closed))
        failFromBoxes(std::string("could not set the ") + switchName(*which) + " switch");
}

std::vector<std::pair<std::string, bool>> KitSession::switches() {
    CallLock lock(*this);
    beginCall();
    std::vector<std::pair<std::string, bool>> out;
    for (auto which : {BoardSwitch::HrvConnect, BoardSwitch::HrvDischarge, BoardSwitch::LtsConnect,
                       BoardSwitch::LtsDischarge, BoardSwitch::StsDischarge})
        out.emplace_back(switchOptionName(which), core_->measurement().isClosed(which));
    return out;
}

std::vector<std::pair<std::string, int>> KitSession::readRegisters() {
    CallLock lock(*this);
    beginCall();
    if (!core_->transfers().readAll()) failFromBoxes("Read all EEPROM registers failed");
    std::vector<std::pair<std::string, int>> out;
    core_->registers().tree.walk([&out](const RegisterNode& n) {
        // Only level-2 nodes carry registers; the callback returns false so that every node is
        // visited.
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) out.emplace_back(r->name, r->value);
        return false;
    });
    return out;
}

int KitSession::setRegister(int address, int value, bool strict) {
    if (value < 0 || value > 255) throw KitError(ErrorKind::BadValue, "a register value is 0..255");
    CallLock lock(*this);
    beginCall();
    RegisterTree& tree = core_->registers().tree;
    const RegisterNode* node = findRegister(tree, address);
    if (!node) {
        char text[48];
        std::snprintf(text, sizeof text, "no register at address 0x%02X", static_cast<unsigned>(address) & 0xFFu);
        throw KitError(ErrorKind::UnknownName, text);
    }
    // spreadRegisterValue gives the value as the register's bitfields and bits would hold it. In
    // strict mode the dropped bits are reported: 0xFF kept as 0xF3 reports bits 0x0C.
    if (const int kept = spreadRegisterValue(*node, value).value; strict && kept != value) {
        char text[120];
        std::snprintf(text, sizeof text, "bits 0x%02X of %s belong to no bitfield or bit; its value would be 0x%02X",
                      static_cast<unsigned>(value & ~kept), node->registerData()->name.c_str(),
                      static_cast<unsigned>(kept));
        throw KitError(ErrorKind::BadValue, text);
    }
    // Without strict, the full value is passed on, and what the register then holds is returned,
    // which may differ from value.
    setRegisterValue(tree, address, value);
    return node->registerData()->value;
}

int KitSession::setRegister(const std::string& name, int value, bool strict) {
    int address = -1;
    {
        CallLock lock(*this);
        beginCall();
        core_->registers().tree.walk([&](const RegisterNode& n) {
            const auto* r = n.level == 2 ? n.registerData() : nullptr;
            if (r && r->name == name) address = r->address;
            // The callback returns true once the name is found.
            return address >= 0;
        });
    }
    if (address < 0) throw KitError(ErrorKind::UnknownName, "no register is called '" + name + "'");
    // The lock was dropped before this call because the address overload takes its own CallLock.
    return setRegister(address, value, strict);
}

std::vector<std::pair<std::string, int>> KitSession::fields() {
    CallLock lock(*this);
    beginCall();
    std::vector<std::pair<std::string, int>> out;
    core_->registers().tree.walk([&out](const RegisterNode& n) {
        if (const auto* f = n.bitFieldData()) out.emplace_back(f->name, f->value);
        if (const auto* b = n.bitData()) out.emplace_back(b->name, b->value);
        return false;
    });
    return out;
}

int KitSession::setField(const std::string& name, int value) {
    CallLock lock(*this);
    beginCall();
    RegisterTree& tree = core_->registers().tree;
    const RegisterNode* node = findBitField(tree, name);
    if (!node) node = findBit(tree, name);
    const MyRegisterData* reg = node && node->parent ? node->parent->registerData() : nullptr;
    if (!reg) throw KitError(ErrorKind::UnknownName, "no bitfield or bit is called '" + name + "'");
    int mask = 0, low = 0, largest = 1;
    if (const auto* f = node->bitFieldData()) {
        // For a bitfield the mask is its weight shifted to its lowest bit: weight 3 at bit 2 gives
        // mask 0x0C and values 0..3.
        low = std::clamp(f->lowestBit(), 0, 30);
        mask = (f->weight << low) & 0xFF;
        largest = f->weight;
    } else {
        // A single bit's weight is its mask, and its position is the count of trailing zeros:
        // weight 0x20 gives bit 5 and values 0..1.
        mask = node->bitData()->weight & 0xFF;
        low = mask ? std::countr_zero(static_cast<unsigned>(mask)) : 0;
    }
    if (value < 0 || value > largest)
        throw KitError(ErrorKind::BadValue, name + " takes 0.." + std::to_string(largest));
    // The register's other bits are kept: with the register at 0xFF, mask 0x0C and value 1, the
    // new value is 0xF7.
    setRegisterValue(tree, reg->address, (reg->value & ~mask) | ((value << low) & mask));
    // Returns the field's value as the tree holds it after the write.
    return node->bitFieldData() ? node->bitFieldData()->value : node->bitData()->value;
}

std::pair<int, std::vector<std::string>> KitSession::check() {
    CallLock lock(*this);
    beginCall();
    std::vector<std::string> lines;
    const int level = runRuleCheck(core_->registers().tree, core_->device().snapshot().features.hw_type,
                                   [&lines](const std::string& line, LogColour) { lines.push_back(line); });
    // The level is kept in the state as well as returned.
    core_->state().ruleCheckLevel = level;
    return {level, lines};
}

std::vector<std::pair<std::string, double>> KitSession::thresholds() {
    CallLock lock(*this);
    beginCall();
    // Levels from a tree the chip was never read into are made up of zeros.
    bool known = false;
    core_->registers().tree.walk([&known](const RegisterNode& n) {
        const auto* r = n.level == 2 ? n.registerData() : nullptr;
        // known turns true at a register whose value came from the chip or a file, and the
        // callback then returns true.
        known = r && (r->source == ValueSource::Chip || r->source == ValueSource::File);
        return known;
    });
    if (!known) throw KitError(ErrorKind::Refused, "read or load the registers first");
    // A copy is updated, so the stored levels stay as they are.
    auto levels = core_->registers().thresholdLevels;
    UpdateThresholdLevels(core_->registers().tree, levels);
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i = kFirstThresholdSeries; i < kFirstThresholdSeries + kThresholdSeries; ++i)
        out.emplace_back(kChartSeriesStyles[i].title, levels[i]);
    return out;
}

void KitSession::writeRegisters() {
    CallLock lock(*this);
    beginCall();
    if (!core_->transfers().writeAll()) failFromBoxes("Write all EEPROM registers failed");
}

void KitSession::loadConfig(const std::filesystem::path& file) {
    CallLock lock(*this);
    beginCall();
    if (core_->state().measuring)
        throw KitError(ErrorKind::Refused, "Please stop current measurements to load configuration.");
    const auto result = core_->loadConfiguration(file);
    if (result == AppCore::ConfigLoad::Applied) return;
    const auto boxes = host_->boxes();
    throw KitError(ErrorKind::File, boxes.empty() ? std::string(kInvalidConfigurationText) : boxes.back().text);
}

void KitSession::saveConfig(const std::filesystem::path& file) {
    CallLock lock(*this);
    beginCall();
    if (core_->state().measuring)
        throw KitError(ErrorKind::Refused, "Please stop current measurements to save configuration.");
    if (core_->registers().chipName == "UNDEFINED")
        throw KitError(ErrorKind::Refused, "No valid configuration to save available.");
    if (auto error = core_->saveConfiguration(file)) throw KitError(ErrorKind::File, *error);
}

// The conditions parsed against the levels known now, then armed; the
// recording's windows need an HDF5 file. Before anything starts.
void KitSession::armTriggers(const TriggerRequest& triggers, const RecordRequest& record) {
    {
        std::lock_guard lock(triggerMutex_);
        // Times from a previous run are cleared even when no trigger is armed, so triggerTimes()
        // reports only this run.
        triggerTimes_.clear();
    }
    if (triggers.conditions.empty()) {
        // Windows without a condition are refused before anything starts.
        if (triggers.windows) throw KitError(ErrorKind::BadValue, "pre_s and post_s need a trigger");
        return;
    }
    if (triggers.windows) {
        if (record.files.empty())
            throw KitError(ErrorKind::BadValue,
                           "pre_s and post_s keep the windows of a recording: give record=FILE.h5");
        for (const auto& file : record.files)
            if (auto problem = LiveTriggers::windowsProblem(file)) throw KitError(ErrorKind::BadValue, *problem);
    }
    const auto levels = core_->thresholdLevels();
    std::vector<analysis::TriggerCondition> conditions;
    for (const auto& text : triggers.conditions) {
        // Conditions are parsed against the threshold levels known at this moment; a usage error
        // is a bad value, and anything else is an unknown name.
        const auto c = analysis::parseTriggerCondition(text, levels.view());
        if (!c)
            throw KitError(c.usage ? ErrorKind::BadValue : ErrorKind::UnknownName,
                           "trigger " + quotedText(text) + ": " + c.error);
        conditions.push_back(*c);
    }
    analysis::TriggerOptions options;
    options.hysteresis = triggers.hysteresis;
    options.preS = triggers.preS;
    options.postS = triggers.postS;
    TriggerArming more;
    more.recordWindows = triggers.windows;
    // The callback appends each trigger's time under triggerMutex_, so triggerTimes() and
    // waitFor's check can read the times from another pass.
    auto error = core_->armTriggers(
        std::move(conditions), options,
        [this](const TriggerEvent& e) {
            std::lock_guard lock(triggerMutex_);
            triggerTimes_.push_back(e.trigger.timeS);
        },
        std::move(more));
    if (error) throw KitError(ErrorKind::BadValue, *error);
}

std::vector<double> KitSession::triggerTimes() const {
    std::lock_guard lock(triggerMutex_);
    return triggerTimes_;
}

void KitSession::startMeasurement(const std::string& rate, const RecordRequest& record,
                                  const TriggerRequest& triggers) {
    // One run per session: a second start is refused before anything is armed.
    if (run_) throw KitError(ErrorKind::General, "a measurement of this Kit is running already");
    const auto rateIndex = sampleRateIndexOf(rate);
    if (!rateIndex)
        throw KitError(ErrorKind::BadValue,
                       "rate must be one of " + std::string(kSampleRateNames) + ", not '" + rate + "'");
    // The format of every record file is checked from its name before triggers are armed or files
    // are opened.
    for (const auto& file : record.files)
        if (!recording::formatOf(file))
            throw KitError(ErrorKind::BadValue, "record: " + quotedPath(file) +
                                                    ": the format comes from the name; give " +
                                                    std::string(recording::kFormatChoices));
    armTriggers(triggers, record);
    // The rate first: a recording takes it from the state when it starts.
    core_->state().sampleRateIndex = *rateIndex;
    if (!record.files.empty())
        if (auto error =
                core_->startRecording(record.files, {record.overwrite, "(pass overwrite=True to replace it)"})) {
            // The triggers armed above are disarmed again when the recording cannot start.
            core_->disarmTriggers();
            throw KitError(ErrorKind::File, *error);
        }
    // Per-run state is reset before the run exists: samples are kept, the time origin comes from
    // the run's first sample, and no stop is pending.
    keepSamples_ = true;
    pending_ = {};
    firstSampleMs_.reset();
    stopRun_ = false;
    samplesSoFar_ = 0;
    run_ = std::make_unique<MeasurementRun>(*core_);
    // A failed start undoes the recording and the triggers, then throws from the boxes the start
    // raised.
    if (!run_->start()) {
        run_.reset();
        core_->stopRecording();
        core_->disarmTriggers();
        failFromBoxes("the measurement did not start");
    }
    if (!record.files.empty()) {
        // While a recording runs, stopRun_ is handed to guardRecording; runUntil returns Stopped
        // once it is set, and finishMeasurement releases it.
        guardRecording(&stopRun_);
        guarded_ = true;
    }
}

// The samples stored since the last call, column by column. They are copied
// out under the store's lock and converted after it.
void KitSession::collect() {
    std::vector<Sample> fresh;
    // take() empties the store as it hands the samples over, so between two passes the store holds
    // only what arrived since the last pass.
    core_->sampleStore().take(
        [&fresh](std::span<const Sample> samples, std::uint32_t) { fresh.assign(samples.begin(), samples.end()); });
    if (fresh.empty()) return;
    if (!keepSamples_) {
        // In a trigger wait only the count is kept, so memory does not grow.
        samplesSoFar_ += fresh.size();
        return;
    }
    if (!firstSampleMs_) firstSampleMs_ = fresh.front().timeMs;
    SampleColumns& c = pending_;
    const std::size_t n0 = c.size();
    const std::size_t n = n0 + fresh.size();
    c.timeS.resize(n);
    for (auto& v : c.volts) v.resize(n);
    for (auto& f : c.flags) f.resize(n);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const Sample& s = fresh[i];
        // Times are seconds from the run's first sample: a sample at 1000.96 ms after a first
        // sample at 1000.00 ms gives 0.00096 s.
        c.timeS[n0 + i] = (s.timeMs - *firstSampleMs_) / 1000.0;
        // Counts become volts at 5/32768 V per count, so 10923 counts give about 1.6667 V.
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch) c.volts[ch][n0 + i] = s.counts[ch] * kCountsToVolts;
        c.flags[0][n0 + i] = flagValue(s.counts[HRV_LOW]);
        c.flags[1][n0 + i] = flagValue(s.counts[BAT_LOW]);
    }
    samplesSoFar_ = n;
}

// After the board was told to stop, frames already on their way still come:
// until none came for 50 ms (at most 1 s).
void KitSession::settle() {
    auto last = core_->linkCounters().framesReceived;
    auto quietSince = std::chrono::steady_clock::now();
    const auto deadline = quietSince + 1s;
    // Ends after 50 ms with no new frame, or 1 s after it began even if frames keep coming; each
    // frame seen restarts the quiet time.
    for (auto now = quietSince; now < deadline && now - quietSince < 50ms; now = std::chrono::steady_clock::now()) {
        // The connection manager's hand-offs are run while waiting.
        core_->drainHandOffsFor(10ms);
        if (const auto frames = core_->linkCounters().framesReceived; frames != last) {
            last = frames;
            quietSince = std::chrono::steady_clock::now();
        }
    }
}

// The Stop button and the end of a recording. With `report`, a lost kit or a
// failed recording then becomes the error.
void KitSession::finishMeasurement(bool report) {
    // Connection loss and run loss are read before the run is stopped, as they stood when the
    // measurement ended.
    const bool lost = !core_->state().usbConnected;
    const std::optional<std::string> silent = run_->lost();
    run_->stop();
    std::optional<std::string> recordError = run_->recordingError();
    // An error from the running recording wins over one from stopping it.
    if (auto stopError = core_->stopRecording(); !recordError) recordError = stopError;
    core_->disarmTriggers();  // the last triggers told first
    run_.reset();
    if (guarded_) releaseRecording(&stopRun_);
    guarded_ = false;
    if (!report) return;
    // Errors are raised in the order lost kit, silent board, recording, so only the first that
    // applies is thrown.
    if (lost) throw KitError(ErrorKind::Link, std::string(kDisconnectedText) + " during the measurement");
    if (silent) throw KitError(ErrorKind::Link, *silent);
    if (recordError) throw KitError(ErrorKind::File, *recordError);
}

MeasureResult KitSession::measure(double seconds, const std::string& rate, const RecordRequest& record,
                                  const StopCheck& stop) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        throw KitError(ErrorKind::BadValue, "seconds must be a positive number");
    {
        CallLock lock(*this);
        beginCall();
        startMeasurement(rate, record);
        // Arrays are reserved for the expected count plus 2% and 1000: 10 s at 12,500 samples per
        // second reserves 128,500. Above 5e7, growth is left to the vectors.
        const double expected = seconds * samplesPerSecond(core_->state().sampleRateIndex) * 1.02 + 1000;
        if (expected < 5e7) {
            const auto n = static_cast<std::size_t>(expected);
            pending_.timeS.reserve(n);
            for (auto& v : pending_.volts) v.reserve(n);
            for (auto& f : pending_.flags) f.reserve(n);
        }
    }
    // The end is counted from after the start and outside the lock, because runUntil takes the
    // lock itself for each pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    return endRun(runUntil(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(end), stop));
}

void KitSession::start(const std::string& rate, const RecordRequest& record, const TriggerRequest& triggers) {
    CallLock lock(*this);
    beginCall();
    // Returns at once; run() drives the measurement afterwards.
    startMeasurement(rate, record, triggers);
}

WaitResult KitSession::waitFor(const std::string& condition, std::optional<double> timeout, double hysteresis,
                               const std::string& rate, const StopCheck& stop) {
    if (timeout && (!(*timeout >= 0) || !std::isfinite(*timeout)))
        throw KitError(ErrorKind::BadValue, "timeout must be a number of seconds from 0 up, or None");
    if (!(hysteresis >= 0) || !std::isfinite(hysteresis))
        throw KitError(ErrorKind::BadValue, "hysteresis must be a number of volts from 0 up");
    {
        CallLock lock(*this);
        beginCall();
        TriggerRequest request;
        request.conditions = {condition};
        request.hysteresis = hysteresis;
        startMeasurement(rate, {}, request);
        // While waiting, samples are only counted.
        keepSamples_ = false;  // however long it waits, memory stays put
    }
    auto until = std::chrono::steady_clock::time_point::max();
    if (timeout)
        until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*timeout));
    const auto triggered = [this] {
        std::lock_guard lock(triggerMutex_);
        return !triggerTimes_.empty();
    };
    const RunEnd end = runUntil(until, stop, triggered);
    endRun(end);  // throws for a kit lost on the way
    WaitResult result;
    result.interrupted = end == RunEnd::Interrupted;
    if (const auto times = triggerTimes(); !times.empty()) result.timeS = times.front();
    // A timeout without a trigger returns no time; ending for any other reason without a trigger
    // is an error.
    if (!result.timeS && !result.interrupted && end != RunEnd::Due)
        throw KitError(ErrorKind::General, "the measurement ended before a trigger");
    return result;
}

MeasureResult KitSession::run(std::optional<double> seconds, const StopCheck& stop) {
    if (seconds && (!(*seconds > 0) || !std::isfinite(*seconds)))
        throw KitError(ErrorKind::BadValue, "seconds must be a positive number");
    auto until = std::chrono::steady_clock::time_point::max();
    if (seconds)
        until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*seconds));
    return endRun(runUntil(until, stop));
}

KitSession::RunEnd KitSession::runUntil(std::chrono::steady_clock::time_point until, const StopCheck& stop,
                                        const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        {
            CallLock lock(*this);
            if (!core_ || !run_) return RunEnd::Ended;
            // runner_ records the thread driving the run, so a waitIdle call from that thread
            // returns at once.
            runner_ = std::this_thread::get_id();
            const auto now = Clock::now();
            // A pass steps until at most 50 ms ahead or until the end: with 120 ms left, the
            // passes cover 50, 50 and 20 ms.
            const auto stepsEnd = until - now < kLookEvery ? until : now + kLookEvery;
            // Stopped by another call (the mode set to configure), or the kit went away.
            bool going = core_->state().measuring;
            const auto finished = [&done] { return done && done(); };
            while (going && Clock::now() < stepsEnd && !finished()) going = run_->step() && core_->state().measuring;
            // Samples are collected before any decision, so samples up to the end of the pass are
            // kept whatever the outcome.
            collect();
            // The order of these checks decides the reason: a met condition counts as Due even
            // when the run ended in the same pass.
            if (finished()) return RunEnd::Due;
            if (!going) return RunEnd::Ended;
            if (stopRun_ || closing_) return RunEnd::Stopped;
            if (Clock::now() >= until) return RunEnd::Due;
        }
        // The stop check runs outside the lock, and waiting calls are let in before the next pass.
        if (stop()) return RunEnd::Interrupted;
        letWaitersIn();
    }
}

bool KitSession::waitIdle(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            CallLock lock(*this);
            // No run, or a call from the run's own thread, counts as idle; otherwise this polls
            // every 10 ms until the deadline.
            if (!run_ || runner_ == std::this_thread::get_id()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

MeasureResult KitSession::endRun(RunEnd end) {
    CallLock lock(*this);
    MeasureResult result;
    // An interrupted run is finished without reporting, so Ctrl+C returns the samples instead of
    // an error.
    result.interrupted = end == RunEnd::Interrupted;
    if (core_ && run_) {
        // The board stops first and what it had on its way is in, so that the
        // arrays end where the recordings end.
        run_->stop();
        settle();
        collect();
        finishMeasurement(!result.interrupted);
    }
    // pending_ is emptied for the next run after its columns are moved out.
    result.columns = std::move(pending_);
    pending_ = {};
    return result;
}

void KitSession::startStream(const std::string& rate, const RecordRequest& record) {
    CallLock lock(*this);
    beginCall();
    startMeasurement(rate, record);
    nextBlock_ = std::chrono::steady_clock::now();
}

MeasureResult KitSession::streamBlock(double seconds, const StopCheck& stop) {
    MeasureResult result;
    std::chrono::steady_clock::time_point until;
    {
        CallLock lock(*this);
        if (!run_) {
            result.ended = true;
            return result;
        }
        // Unlike beginCall, a disconnect does not throw here; runUntil and finishMeasurement find
        // it.
        core().drainHandOffs();
        host_->forgetBoxes();
        const auto block =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        // A caller that fell behind by more than a block starts a fresh cadence
        // instead of getting a burst of empty blocks.
        const auto now = std::chrono::steady_clock::now();
        // Blocks keep a fixed cadence: with nextBlock_ at 10.0 s and 0.5 s blocks, a call at 10.2
        // s ends at 10.5 s, while a call at 11.2 s restarts from now and ends at 11.7 s.
        if (nextBlock_ + block < now) nextBlock_ = now;
        nextBlock_ += block;
        until = nextBlock_;
    }
    const RunEnd end = runUntil(until, stop);
    CallLock lock(*this);
    // Samples are collected even when the block ends the run, so the last block carries them.
    if (core_ && run_) collect();
    result.columns = std::move(pending_);
    pending_ = {};
    // Interrupted ends the stream quietly, Ended or Stopped ends it with errors reported, and Due
    // leaves it running for the next block.
    if (end == RunEnd::Interrupted) {
        result.interrupted = true;
        if (run_) finishMeasurement(false);
    } else if (end != RunEnd::Due) {
        result.ended = true;
        if (run_) finishMeasurement(true);
    }
    return result;
}

void KitSession::stopStream() {
    CallLock lock(*this);
    if (!run_ || !core_) return;
    core_->drainHandOffs();
    // A lost kit was reported by the block that saw it; only the file is left to say.
    const bool lost = !core_->state().usbConnected;
    if (lost) {
        finishMeasurement(false);
        return;
    }
    finishMeasurement(true);
}

// Atomic counters: no call mutex, so they answer while a measurement runs.
LinkCounters KitSession::linkCounters() {
    // The shared lock keeps close() from destroying core_ during the read; after close, core()
    // throws.
    std::shared_lock life(lifetime_);
    return core().linkCounters();
}

WaitTally KitSession::waits() {
    std::shared_lock life(lifetime_);
    return core().commandsTally();
}

// Reads the host's log without the call mutex.
std::vector<std::string> KitSession::logTail() const { return host_->logTail(); }

}  // namespace voltaris::python

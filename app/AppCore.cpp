#include "app/AppCore.h"

#include <map>
#include <thread>

#include "Version.h"
#include "base/FileSafety.h"
#include "base/Format.h"
#include "registers/RuleCheck.h"
#include "registers/Thresholds.h"

namespace voltaris {

using namespace std::chrono_literals;

inline constexpr const char* kFirmwareWarning =
    "Newer ZOR Base Board Firmware available. To achieve full software functionality, please follow the steps of "
    "the Firmware Upgrade Guide.";

std::string configuredPort(const Settings& settings) { return settings.readString("Device", "Port", "auto"); }

std::vector<std::filesystem::path> ardSearchPath() {
    std::vector<std::filesystem::path> search;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return search;  // the load then says "ARD-File not found !"
    search.push_back(cwd);
    // Beside the running program's bin/: an install under a prefix chosen at
    // install time (or moved since) finds its own copy.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) search.push_back((exe.parent_path() / VOLTARIS_DATA_DIR_FROM_BIN).lexically_normal());
    search.emplace_back(VOLTARIS_INSTALLED_DATA_DIR);
    search.emplace_back(VOLTARIS_SOURCE_DATA_DIR);
    return search;
}

std::filesystem::path ardDirectory(const std::vector<std::filesystem::path>& search, const std::string& fileName) {
    if (search.empty()) return {};
    for (const auto& dir : search) {
        std::error_code ec;
        // Anything of that name counts, so a copy that cannot be read is
        // reported by the load instead of passed over for another one.
        if (std::filesystem::exists(dir / fileName, ec)) return dir;
    }
    return search.front();
}

AppCore::AppCore(Host& host, std::unique_ptr<UsbBridge> bridge, CoreOptions options)
    : host_(host),
      options_(std::move(options)),
      settings_(options_.settingsPath),
      log_(host, options_.verbose),
      handOff_([&host] { host.wakeUiThread(); }),
      bridge_(std::move(bridge)),
      commands_(link_, state_),
      store_(device_),
      receiver_(link_),
      measurement_(state_, commands_, store_, device_, settings_, log_, host_),
      transfers_(registers_, state_, commands_, device_, log_, host_),
      cyclic_(state_, commands_, store_, device_, host_),
      graphUpdate_([this](int chart, std::stop_token stop) {
          handOff_.run([this, chart] { host_.refreshChart(chart); }, std::move(stop));
      }) {
    measurement_.setOnMeasurementStart([this] {
        triggers_.measurementStarted();
        graphUpdate_.requestAxesReset();
    });
    measurement_.setOnMeasurementStop([this] { logBridgeCounters(); });
    link_.bridge = bridge_.get();
    link_.status = &status_;
    link_.device = &device_;
    receiver_.setAdcSink(&store_);
    commands_.setSamplePeriodSink([this](double ms) { store_.setSamplePeriodMs(ms); });
    commands_.setStsVoltageSource([this] { return registers_.stsVoltage; });
    commands_.setRegisterPairsSource([this] {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
        registers_.tree.walk([&pairs](const RegisterNode& n) {
            if (const auto* r = n.level == 2 ? n.registerData() : nullptr)
                pairs.emplace_back(static_cast<std::uint8_t>(r->address), static_cast<std::uint8_t>(r->value));
            return false;
        });
        return pairs;
    });
    connection_ = std::make_unique<ConnectionManager>(link_, commands_, receiver_, settings_,
                                                      static_cast<ConnectionEvents&>(*this), state_.registerPollEnabled,
                                                      options_.timings);
}

AppCore::~AppCore() { (void)shutdown(); }

void AppCore::start() {
    if (started_) return;
    started_ = true;
    state_.measuring = false;
    state_.usbConnected = false;
    state_.registerPollEnabled = false;
    state_.ruleCheckLevel = 0;
    measurement_.showAllPictures();
    host_.showMeasurementVisuals(false);
    log("QV6200 Voltaris started", LogColour::Fuchsia);
    receiver_.start();  // parked until the connection manager has opened the device
    std::this_thread::sleep_for(10ms);
    connection_->start();
    graphUpdate_.start();
    state_.recordFileName.clear();
}

std::optional<std::string> AppCore::shutdown() {
    if (shutDown_) return std::nullopt;
    shutDown_ = true;
    graphUpdate_.requestStop();
    if (started_) {
        // The board stops streaming before the receive thread is asked to end;
        // with no device open the write simply fails.
        commands_.setAdcConfig(0, 1);
        std::this_thread::sleep_for(300ms);
    }
    receiver_.requestStop();
    connection_->requestStop();
    handOff_.close();  // a worker waiting for the user-interface thread gives up
    // The connection manager first: it drives the receive thread (pause, purge,
    // resume) until its last step.
    connection_->join();
    receiver_.join();
    graphUpdate_.join();
    if (bridge_->isOpen()) bridge_->close();
    return stopRecording();
}

namespace {
// Chart series 11 to 19.
constexpr std::array<const char*, 9> kThresholdNames = {"v_bat_max_hi", "v_bat_max_lo", "v_apl_max_hi",
                                                        "v_apl_max_lo", "v_ulp_ldo",    "v_bat_min_hi_con",
                                                        "v_bat_min_lo", "v_cs_hi",      "v_bat_min_hi_dis"};

recording::WriterOptions writerOptions(const AppCore::RecordingOptions& options) {
    recording::WriterOptions w;
    w.overwrite = options.overwrite;
    w.overwriteHint = options.overwriteHint;
    return w;
}
}  // namespace

std::optional<std::string> AppCore::recordingProblem(std::span<const std::filesystem::path> files,
                                                     const RecordingOptions& options) {
    return recording::RecordingSession::check(files, writerOptions(options));
}

std::optional<std::string> AppCore::startRecording(std::span<const std::filesystem::path> files,
                                                   const RecordingOptions& options) {
    recording::WriterOptions w = writerOptions(options);
    const DeviceState device = device_.snapshot();
    recording::RecordingInfo& info = w.info;
    info.kitType = device.features.hw_type == 0x65   ? "QVKIT6202"
                   : device.features.hw_type == 0x55 ? "QVKIT6200"
                                                     : "unknown (" + hexText(device.features.hw_type, 2) + ")";
    info.firmware = fixedText(device.features.fw_version / 100.0, 2);
    info.programVersion = kVersion;
    // The rate chosen for the (next) measurement; a measurement at another rate is marked in the file.
    info.samplePeriodMs = state_.measuring              ? store_.samplePeriodMs()
                          : state_.sampleRateIndex == 0 ? 0.08
                          : state_.sampleRateIndex == 1 ? 0.16
                                                        : 0.32;
    // Which values were read from the chip: the others are the tree's
    // placeholders or were set since, and the file says so.
    std::map<std::string, bool, std::less<>> readByName;  // the last of a name, as the thresholds take it
    bool placeholders = false;
    registers_.tree.walk([&](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) {
            info.registers.emplace_back(static_cast<std::uint8_t>(r->address), static_cast<std::uint8_t>(r->value));
            info.registerRead.push_back(r->source == ValueSource::Chip);
            readByName[r->name] = r->source == ValueSource::Chip;
            placeholders = placeholders || r->source == ValueSource::NeverSet;
        }
        return false;
    });
    // A rule check of placeholders would report findings about no chip at all.
    if (placeholders)
        info.ruleCheckLevel = -1;
    else
        info.ruleCheckLevel =
            runRuleCheck(registers_.tree, device.features.hw_type,
                         [&info](const std::string& line, LogColour) { info.ruleCheckLines.push_back(line); });
    for (std::size_t i = 0; i < kThresholdNames.size(); ++i) {
        const int entry = static_cast<int>(11 + i);
        const std::string_view from = thresholdRegister(entry);
        const auto read = readByName.find(from);
        info.thresholdNames.emplace_back(kThresholdNames[i]);
        info.thresholdVolts.push_back(registers_.thresholdLevels[static_cast<std::size_t>(entry)]);
        info.thresholdRead.push_back(from.empty() || (read != readByName.end() && read->second));
    }
    w.droppedFrames = [this] { return receiver_.counters().framesDropped(); };
    if (auto error = recording_.start(files, w)) {
        log("ERROR: " + *error, LogColour::Red);
        return error;
    }
    csvInProgress_ = recording_.csvInProgressFile();
    recordingNames_.assign(files.begin(), files.end());
    state_.recordFileName = files.front().string();
    for (const auto& file : files)
        log("Saving measurement data to file " + file.string() + " started", LogColour::Fuchsia);
    return std::nullopt;
}

std::optional<std::string> AppCore::stopRecording() {
    if (!recording()) return std::nullopt;
    // Every trigger found so far is in the file as an event.
    triggers_.deliver();
    // Before the stop, so that a file that keeps the log's lines has this one too.
    for (const auto& file : recordingNames_)
        log("Saving measurement data to file " + file.string() + " stopped", LogColour::Fuchsia);
    auto error = recording_.stop();
    if (error) log("ERROR: " + *error, LogColour::Red);
    state_.recordFileName.clear();
    return error;
}

std::optional<std::string> AppCore::recordingFailure() {
    auto failure = recording_.pollFailure();
    if (failure) {
        log("ERROR: " + *failure, LogColour::Red);
        for (const auto& file : recordingNames_)
            log("Saving measurement data to file " + file.string() + " stopped", LogColour::Fuchsia);
        state_.recordFileName.clear();
    }
    return failure;
}

std::optional<std::string> AppCore::armTriggers(std::vector<analysis::TriggerCondition> conditions,
                                                analysis::TriggerOptions options,
                                                std::function<void(const TriggerEvent&)> onTrigger,
                                                TriggerArming more) {
    if (more.recordWindows)
        for (const auto& file : recording_.files())
            if (auto problem = LiveTriggers::windowsProblem(file)) return problem;
    return triggers_.arm(std::move(conditions), options, std::move(onTrigger), std::move(more));
}

analysis::RecordingThresholds AppCore::thresholdLevels() const {
    auto levels = registers_.thresholdLevels;
    UpdateThresholdLevels(registers_.tree, levels);
    // A level made of placeholders is no level: only the fixed ones and
    // those of registers read from the chip or loaded from a file count.
    std::map<std::string, bool, std::less<>> knownByName;  // the last of a name, as the thresholds take it
    registers_.tree.walk([&knownByName](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr)
            knownByName[r->name] = r->source == ValueSource::Chip || r->source == ValueSource::File;
        return false;
    });
    analysis::RecordingThresholds out;
    for (std::size_t i = 0; i < kThresholdNames.size(); ++i) {
        const int entry = static_cast<int>(11 + i);
        const std::string_view from = thresholdRegister(entry);
        const auto known = knownByName.find(from);
        if (!from.empty() && (known == knownByName.end() || !known->second)) continue;
        out.names.emplace_back(kThresholdNames[i]);
        out.volts.push_back(levels[static_cast<std::size_t>(entry)]);
    }
    return out;
}

std::vector<std::string> AppCore::thresholdLevelNames() {
    return std::vector<std::string>(kThresholdNames.begin(), kThresholdNames.end());
}

bool AppCore::registersKnown() const {
    bool known = false;
    registers_.tree.walk([&known](const RegisterNode& n) {
        const auto* r = n.level == 2 ? n.registerData() : nullptr;
        known = r && (r->source == ValueSource::Chip || r->source == ValueSource::File);
        return known;
    });
    return known;
}

void AppCore::logTimeStamp() { log("******************** USER TIME STAMP ********************", LogColour::Fuchsia); }

void AppCore::logCleared() { log("Activity log cleared by user", LogColour::Fuchsia); }

bool AppCore::runOnUiThread(std::function<void()> fn, std::stop_token stop) {
    return handOff_.run(std::move(fn), std::move(stop));
}

void AppCore::initSequenceClick() {
    commands_.initSequence();
    log("QV6200 initialized", LogColour::Green);
}

void AppCore::onBoardNotAnswering() { log("ERROR: USB connected but board not answering.", LogColour::Red); }

void AppCore::rebuildRegisterTree() {
    const std::uint8_t hwType = device_.snapshot().features.hw_type;
    const std::string file = ardFileName(hwType);
    auto search = ardSearchPath();
    if (!options_.dataDirectory.empty() && !search.empty()) search.insert(search.begin() + 1, options_.dataDirectory);
    voltaris::rebuildRegisterTree(
        registers_, hwType, file.empty() ? std::filesystem::path{} : ardDirectory(search, file),
        [this](const std::string& text) { host_.showMessage(text, kApplicationTitle, MessageIcon::None); });
    host_.showKitVariant(hwType == 0x65);
    host_.showRegisterTree();
}

namespace {
// A configuration file's bench settings go through the Measure page's handlers.
class MeasurePageToggles final : public BenchToggles {
public:
    explicit MeasurePageToggles(MeasurementControl& m) : m_(m) {}
    void toggleMode() override { m_.toggleMode(); }
    void toggleInterface() override { m_.toggleInterface(); }
    void toggleSwitch(BoardSwitch which) override { m_.toggleSwitch(which); }

private:
    MeasurementControl& m_;
};
}  // namespace

std::optional<std::string> AppCore::saveConfiguration(const std::filesystem::path& file) {
    // Never onto a device, FIFO or folder, nor over a file made read-only.
    if (const OutputTarget out = checkOutput(file); !out.ok())
        return "Cannot save the configuration to " + quotedPath(file) + ": " + out.problem;
    const ConfigurationSource source{
        registers_, device_.snapshot().features.hw_type, state_, {host_.chartChannels(1), host_.chartChannels(2)}};
    if (auto error = voltaris::saveConfiguration(file, source)) return error;
    log("File " + file.string() + " saved", LogColour::Green);
    return std::nullopt;
}

AppCore::ConfigLoad AppCore::loadConfiguration(const std::filesystem::path& file) {
    MeasurePageToggles toggles(measurement_);
    const ConfigurationTarget target{
        registers_.tree, device_.snapshot().features.hw_type,
        state_,          toggles,
        host_,           [this](const std::string& text, LogColour colour) { log(text, colour); }};
    const ConfigLoad result = voltaris::loadConfiguration(file, target);
    // The chart's threshold lines follow the tree, whatever changed it.
    UpdateThresholdLevels(registers_.tree, registers_.thresholdLevels);
    // Its findings say what the loaded values mean; after a refused file they
    // are those of the values kept.
    if (result != ConfigLoad::Stopped) transfers_.runRuleCheck();
    return result;
}

void AppCore::applyConfigurationBench(const ConfigurationFile& file) {
    MeasurePageToggles toggles(measurement_);
    file.applyBench(state_, toggles, host_);
}

bool AppCore::editRegister(RegisterNode& node, const ValueChooser& choose) {
    const std::optional<int> level =
        editRegisterNode(registers_.tree, node, choose, device_.snapshot().features.hw_type,
                         [this](const std::string& text, LogColour colour) { log_.append(text, colour); });
    if (level) state_.ruleCheckLevel = *level;
    UpdateThresholdLevels(registers_.tree, registers_.thresholdLevels);
    return level.has_value();
}

void AppCore::onConnected() {
    rebuildRegisterTree();
    // What the link runs on: a latency timer left at the bridge's 16 ms default
    // makes the cyclic 10 ms waits fail, so the engineer should see it. Before
    // "USB connected", which stays the status line's text.
    const auto latency = bridge_->latencyTimerMs();
    log("USB bridge: " + bridge_->describe() + ", latency timer " +
            (latency ? std::to_string(*latency) + " ms" : std::string("not readable")),
        LogColour::Fuchsia);
    log("USB connected", LogColour::Fuchsia);
    state_.usbConnected = true;
    if (!state_.applicationMode) state_.registerPollEnabled = true;
    host_.connectionChanged(true);
}

std::string bridgeCountersText(const BridgeCounters& c) {
    return std::to_string(c.chipOverruns) + " chip overruns, " + std::to_string(c.queueOverflowBytes) +
           " bytes over the queue, " + std::to_string(c.readTimeouts) + " read timeouts";
}

void AppCore::logBridgeCounters() {
    const BridgeCounters c = bridge_->counters();
    log("Bridge: " + bridgeCountersText(c), c == BridgeCounters{} ? LogColour::Fuchsia : LogColour::Red);
}

void AppCore::onDisconnected() {
    state_.usbConnected = false;
    state_.measuring = false;
    const bool measuring = measurement_.measureButtonDown();
    measurement_.stopOnDisconnect();  // logs the bridge's counters when it stops one
    for (std::uint8_t id : {COMMAND_GET_HRV_STATUS, COMMAND_ADC_MAIN_DATA_SINGLE, COMMAND_GET_REGISTERS})
        status_.set(id, CommandStatus::Aborted);
    // The receive thread is paused by now, so these are the connection's last.
    const LinkCounters c = receiver_.counters();
    log("Link: " + std::to_string(c.framesReceived) + " frames received, " + std::to_string(c.framesDropped()) +
            " frames dropped (header " + std::to_string(c.droppedHeader) + ", payload " +
            std::to_string(c.droppedPayload) + ", end byte " + std::to_string(c.droppedEndByte) + ", length " +
            std::to_string(c.droppedLength) + "), " + std::to_string(c.bytesSkipped) + " bytes skipped",
        LogColour::Fuchsia);
    if (!measuring) logBridgeCounters();
    log("USB disconnected", LogColour::Fuchsia);
    host_.connectionChanged(false);
    host_.showMeasurementVisuals(false);
    host_.showCyclicStatus(unknownRegisterLabels());
}

void AppCore::showFirmwareWarning() { host_.showMessage(kFirmwareWarning, "QVKIT6200 Firmware", MessageIcon::Warning); }

void AppCore::reportOpenFailure(const std::string& reason) { log(reason, LogColour::Red); }

}  // namespace voltaris

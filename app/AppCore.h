#pragma once
// The main window's behaviour without the window: application state, settings,
// activity log, the device link and its threads, start-up and shutdown in
// their fixed order. The GUI, the CLI and the tests each drive one AppCore
// through their own Host.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Offline.h"
#include "analysis/Trigger.h"
#include "app/GraphUpdate.h"
#include "app/HandOff.h"
#include "app/LiveTriggers.h"
#include "base/ActivityLog.h"
#include "base/AppState.h"
#include "base/Host.h"
#include "base/Settings.h"
#include "config/Configuration.h"
#include "link/CommandStatus.h"
#include "link/Commands.h"
#include "link/ConnectionManager.h"
#include "link/DeviceState.h"
#include "link/ReceiveThread.h"
#include "measure/CyclicDisplay.h"
#include "measure/MeasurementControl.h"
#include "measure/SampleStore.h"
#include "recording/Session.h"
#include "registers/Ard.h"
#include "registers/Editing.h"
#include "registers/Transfers.h"
#include "wire/UsbBridge.h"

namespace voltaris {

inline constexpr const char* kMainWindowCaption = "QV6200 Voltaris 2.01";

// The port choice when none is given on the command line: [Device] Port, else "auto".
std::string configuredPort(const Settings& settings);

// "O chip overruns, Q bytes over the queue, T read timeouts".
std::string bridgeCountersText(const BridgeCounters& c);

// Where a kit's register description is looked for: the working directory
// first, then share/voltaris beside the program's bin/, then the folder
// Voltaris was configured to install its data in, then the source tree's copy
// (for a build that is run where it was built).
std::vector<std::filesystem::path> ardSearchPath();
// The first folder of `search` that holds `fileName`, readable or not; the
// first folder when none does (the load then says so), empty when `search` is.
std::filesystem::path ardDirectory(const std::vector<std::filesystem::path>& search, const std::string& fileName);

struct CoreOptions {
    bool verbose = false;
    std::filesystem::path settingsPath = "./settings.ini";
    // Searched for register descriptions right after the working directory:
    // the Python module's share/voltaris, as the program's is beside its bin/.
    std::filesystem::path dataDirectory;
    LinkTimings timings;
};

struct RecordingOptions {
    bool overwrite = false;     // an existing non-empty file may be replaced
    std::string overwriteHint;  // how the front end allows that, for its refusal
};

class AppCore : private ConnectionEvents {
public:
    AppCore(Host& host, std::unique_ptr<UsbBridge> bridge, CoreOptions options = {});
    ~AppCore() override;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Start-up after the window exists: state defaults, "QV6200 Voltaris started",
    // the receive thread (suspended), 10 ms, the connection manager.
    void start();
    // The close sequence: timer already stopped by the caller, stop command to the
    // board, 300 ms, stop requests, join the workers, finish an open recording.
    // Safe to call twice. Returns what went wrong finishing the recording
    // (the text names the in-progress file that keeps its data), once.
    std::optional<std::string> shutdown();
    bool isShutDown() const { return shutDown_; }

    // User-interface thread: run the workers' waiting hand-offs.
    void drainHandOffs() { handOff_.drain(); }
    bool drainHandOffsFor(std::chrono::milliseconds timeout) { return handOff_.drainFor(timeout); }

    // User-interface thread.
    void log(const std::string& text, LogColour colour) { log_.append(text, colour); }
    void logTimeStamp();  // the Time Stamp button
    void logCleared();    // after the front end emptied its log view

    AppState& state() { return state_; }
    const Settings& settings() const { return settings_; }
    Commands& commands() { return commands_; }
    WaitTally commandsTally() const { return commands_.waitTally(); }
    const DeviceStateStore& device() const { return device_; }
    CommandStatusTable& commandStatus() { return status_; }
    ReceiveThread& receiver() { return receiver_; }
    // The receive path's counters of the current (or last) connection; any thread.
    LinkCounters linkCounters() const { return receiver_.counters(); }
    // Bytes the bridge lost below the frame parser, since the program started.
    BridgeCounters bridgeCounters() const { return bridge_->counters(); }
    SampleStore& sampleStore() { return store_; }
    MeasurementControl& measurement() { return measurement_; }
    RegisterModel& registers() { return registers_; }
    RegisterTransfers& transfers() { return transfers_; }
    // Reads the description of the connected kit (or shows the empty tree).
    void rebuildRegisterTree();
    // TreeView1DblClick on a node: a bitfield or bit is edited (choose shows
    // the value dialog) and the rule check runs, setting the level; any other
    // node changes nothing. True when the rule check ran.
    bool editRegister(RegisterNode& node, const ValueChooser& choose);
    // Recording every sample the board sends into one or more files, each in
    // the format its name asks for (.csv, .h5 / .hdf5; recording/Session.h),
    // user-interface thread, across measurement stops and starts. An HDF5 file
    // carries the kit, the registers, the rule check and the thresholds as
    // they are at the start, and the activity log's lines while it runs. Each
    // returns nothing on success, else the text to show (also logged in red).
    // Refused at once, creating nothing, when a name has no known format or a
    // file cannot be written or may not be replaced.
    using RecordingOptions = voltaris::RecordingOptions;
    std::optional<std::string> startRecording(std::span<const std::filesystem::path> files,
                                              const RecordingOptions& options = {});
    std::optional<std::string> startRecording(const std::filesystem::path& file, const RecordingOptions& options = {}) {
        return startRecording(std::span(&file, 1), options);
    }
    // What startRecording would refuse, creating nothing: for the checks before a measurement.
    static std::optional<std::string> recordingProblem(std::span<const std::filesystem::path> files,
                                                       const RecordingOptions& options = {});
    // Finishes every file; nothing to do when not recording.
    std::optional<std::string> stopRecording();
    bool recording() const { return recording_.recording(); }
    const recording::RecordingSession& recordingSession() const { return recording_; }
    // Where the current or last CSV recording's lines were written until its
    // stop; still there after a stop only when its rename failed.
    const std::filesystem::path& recordingInProgressFile() const { return csvInProgress_; }
    // Never blocks; for the 300 ms timer. A write failure (full disk) since the
    // last call: the recording has ended, each file keeping the samples written before.
    std::optional<std::string> recordingFailure();
    // Live triggers (app/LiveTriggers.h), user-interface thread. Any of the
    // conditions triggers; each trigger is logged (and so stored as an event
    // in a recording) and handed to onTrigger on the user-interface thread,
    // in order. Replaces what was armed; nothing on success, else why not.
    std::optional<std::string> armTriggers(std::vector<analysis::TriggerCondition> conditions,
                                           analysis::TriggerOptions options,
                                           std::function<void(const TriggerEvent&)> onTrigger) {
        return armTriggers(std::move(conditions), options, std::move(onTrigger), TriggerArming{});
    }
    // The same with a recording that keeps only the windows, or a callback
    // on the receive thread.
    std::optional<std::string> armTriggers(std::vector<analysis::TriggerCondition> conditions,
                                           analysis::TriggerOptions options,
                                           std::function<void(const TriggerEvent&)> onTrigger, TriggerArming more);
    void disarmTriggers() { triggers_.disarm(); }
    // Single mode disarms after its trigger and re-arms later; the
    // detectors go on following the samples meanwhile.
    void setTriggersArmed(bool armed) { triggers_.setArmed(armed); }
    std::uint64_t triggerCount() const { return triggers_.count(); }
    // Stop-after reached: N triggers, then post seconds of samples.
    bool triggersFinished() const { return triggers_.finished(); }
    bool triggersActive() const { return triggers_.active(); }
    // The threshold levels a trigger's level may name (v_cs_hi, ...), as the
    // register tree's values give them now: the fixed ones, and those whose
    // register was read from the chip or loaded from a file.
    analysis::RecordingThresholds thresholdLevels() const;
    // Every level's name, known or not.
    static std::vector<std::string> thresholdLevelNames();
    // The tree holds values read from the chip or loaded from a file (the
    // threshold levels are else made of placeholders).
    bool registersKnown() const;
    // Configuration files (format in config/README.md), user-interface thread.
    // The front end checks first that no measurement runs and that a register
    // description is loaded, and stops its timer around the file work.
    //
    // The Save button's file work: nothing on success (logs "File <path> saved"),
    // else the text to show, which names the file and the reason; the file is
    // then as it was before.
    std::optional<std::string> saveConfiguration(const std::filesystem::path& file);
    // Refused ("Invalid configuration file") and Stopped (a bad number) have
    // shown their box through the Host.
    using ConfigLoad = voltaris::ConfigLoad;
    // The Open button's file work: the load, then the rule check unless Stopped.
    ConfigLoad loadConfiguration(const std::filesystem::path& file);
    // A checked file's [Options] and charts, as its load replays them.
    void applyConfigurationBench(const ConfigurationFile& file);
    // TimerCyclicTimer; the front end's 300 ms timer calls it.
    CyclicStatus timerCyclic() { return cyclic_.tick(); }
    void initSequenceClick();  // the Init button
    ConnectionManager& connection() { return *connection_; }
    GraphUpdate& graphUpdate() { return graphUpdate_; }
    UsbBridge& bridge() { return *bridge_; }
    Host& host() { return host_; }

private:
    // Hand-offs of the connection manager; they run on the user-interface thread.
    bool runOnUiThread(std::function<void()> fn, std::stop_token stop) override;
    void onBoardNotAnswering() override;
    void onConnected() override;
    void onDisconnected() override;
    void logBridgeCounters();
    void showFirmwareWarning() override;
    void reportOpenFailure(const std::string& reason) override;

    Host& host_;
    CoreOptions options_;
    Settings settings_;
    ActivityLog log_;
    HandOff handOff_;
    AppState state_;
    std::unique_ptr<UsbBridge> bridge_;
    CommandStatusTable status_;
    DeviceStateStore device_;
    LinkContext link_;
    Commands commands_;
    SampleStore store_;
    // The owner of the store's frame hook: triggers first, then the recording.
    LiveTriggers triggers_{store_, log_, [this](std::function<void()> fn) { handOff_.post(std::move(fn)); }};
    recording::RecordingSession recording_{
        store_, log_, [this](recording::RecordingSession::FrameHook hook) { triggers_.setRecording(std::move(hook)); }};
    std::filesystem::path csvInProgress_;
    std::vector<std::filesystem::path> recordingNames_;  // as the user gave them, for the log
    ReceiveThread receiver_;
    MeasurementControl measurement_;
    RegisterModel registers_;
    RegisterTransfers transfers_;
    CyclicDisplay cyclic_;
    std::unique_ptr<ConnectionManager> connection_;
    GraphUpdate graphUpdate_;
    bool started_ = false;
    bool shutDown_ = false;
};

}  // namespace voltaris

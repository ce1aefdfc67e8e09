// The whole window's memory over a long measurement: the main window, offscreen,
// against the simulated kit in fast-forward, measuring at 12.5 ksps with a
// recording on (the Record box, a .h5 name) while the Visualize page
// refreshes its charts, one of them zoomed into an early span (which reads the
// recording once the store has thinned that span out). The kit runs `--speed`
// times real time in this process, behind its emulated bridge chip, as
// `--port sim` does; what the window cannot take in time overruns the chip and
// shows in the counters.
//
// Every tenth of the run (every kit hour on runs of ten hours or more) it
// notes the resident memory and the recording's sample count, printed to
// stderr as it goes; the counters give memory at the start of measuring, at
// the end and at most, the slope over the second half in MB per kit hour, and
// the samples recorded against those the kit sent.
//
//   bench_window_memory [--kit-hours H] [--speed N] [benchmark flags]
//   VOLTARIS_BENCH_24H=1 makes the default 24 kit hours (else 10 kit minutes).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "TempDir.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/PlotWidget.h"
#include "gui/VisualizePage.h"
#include "measure/ChartData.h"
#include "recording/Reader.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace std::chrono_literals;

namespace {

constexpr double kSamplesPerSecond = 12'500;
constexpr double kSamplesPerHour = kSamplesPerSecond * 3600;

struct RunOptions {
    double kitHours = 10.0 / 60;
    double speed = 60;
};

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// What malloc has handed out and not had back, of the resident memory.
double heapInUseMb() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

struct Point {
    double kitHours;
    double wallS;
    double rssMb;
    double heapMb;
    std::uint64_t recorded;
    std::uint64_t sent;
    std::uint32_t storeCount;
    std::uint32_t keepEvery;
};

// Least-squares slope of rss over kit hours, for the points at or past `fromHours`.
double slope(const std::vector<Point>& points, double fromHours) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Point& p : points)
        if (p.kitHours >= fromHours) {
            n += 1;
            sx += p.kitHours;
            sy += p.rssMb;
            sxx += p.kitHours * p.kitHours;
            sxy += p.kitHours * p.rssMb;
        }
    const double d = n * sxx - sx * sx;
    return n >= 2 && d > 0 ? (n * sxy - sx * sy) / d : 0;
}

// Plays the event loop until `done` or `timeout` of wall time; true when done.
bool playUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents();
    }
    return true;
}

template <class T>
T* child(QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

// Answers the Record box's save dialog as a user does: the .h5 filter, the
// folder, the name typed, Save.
void chooseInNextDialog(const QFileInfo& file, int tries = 1000) {
    QTimer::singleShot(20, [file, tries] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (d) {
            for (const QString& f : d->nameFilters())
                if (f.contains(QLatin1String("*.h5"))) {
                    d->selectNameFilter(f);
                    emit d->filterSelected(f);
                }
            d->setDirectory(file.absolutePath());
            // Typed, as selectFile() leaves a name edit that has the focus alone.
            if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(file.fileName());
            if (d->selectedFiles().value(0) == file.absoluteFilePath()) {
                static_cast<QDialog*>(d)->accept();
                return;
            }
        }
        if (tries > 0) chooseInNextDialog(file, tries - 1);
    });
}

void BM_WindowMemory(benchmark::State& state, RunOptions o) {
    for (auto _ : state) {
        const test::TempDir dir;
        auto kit = std::make_shared<sim::SimKit>(sim::KitType::Qvkit6200, sim::SimClock(o.speed));
        CoreOptions options;
        options.settingsPath = dir.path() / "settings.ini";  // not there: the defaults
        options.timings.settleAfterOpen = 20ms;
        auto window = std::make_unique<MainWindow>(std::make_unique<sim::SimBridge>(kit, true), options);
        window->show();
        child<QTabWidget>(*window, "PageControl1")->setCurrentWidget(child<QWidget>(*window, "TabSheetVisualize"));
        if (!playUntil([&] { return window->core().state().usbConnected; }, 10s)) {
            state.SkipWithError("the simulated kit did not connect");
            return;
        }
        // Six measured channels and three threshold lines on each chart, as a user would look.
        ChartChannels shown{};
        for (std::size_t s : {0, 1, 2, 3, 4, 7, 11, 13, 18}) shown[s] = true;
        for (int graph : {1, 2}) window->setChartChannels(graph, shown);
        child<QAction>(*window, "ActionEnvelope2")->setChecked(true);
        child<QComboBox>(*window, "ComboBoxSampeRate")->setCurrentIndex(0);  // 12.5 ksps

        const auto file = dir.path() / "day.h5";
        chooseInNextDialog(QFileInfo(QString::fromStdString(file.string())));
        child<QCheckBox>(*window, "CheckBoxRecord")->click();
        if (window->core().recordingSession().hdf5File().empty()) {
            state.SkipWithError("the HDF5 recording did not start");
            return;
        }

        const sim::LinkTally before = kit->tally();
        const double rssStart = residentMb();
        QElapsedTimer wall;
        wall.start();
        child<QToolButton>(*window, "SpeedButtonMeasureStart")->click();
        if (!window->core().state().measuring) {
            state.SkipWithError("the measurement did not start");
            return;
        }

        const double step = o.kitHours >= 10 ? 1.0 : o.kitHours / 10;
        std::vector<Point> points;
        const auto note = [&](double hours) {
            const Point p{hours,
                          static_cast<double>(wall.elapsed()) / 1000,
                          residentMb(),
                          heapInUseMb(),
                          window->core().recordingSession().samplesWritten(),
                          kit->tally().samplesSent - before.samplesSent,
                          window->core().sampleStore().count(),
                          window->core().sampleStore().keepEvery()};
            points.push_back(p);
            std::fprintf(stderr,
                         "%8.3f kit h %8.1f s wall %8.1f MB rss %8.1f MB heap %12llu recorded %12llu sent %8u stored "
                         "(1 in %u)\n",
                         p.kitHours, p.wallS, p.rssMb, p.heapMb, static_cast<unsigned long long>(p.recorded),
                         static_cast<unsigned long long>(p.sent), p.storeCount, p.keepEvery);
        };
        std::fprintf(stderr, "speed %g, %g kit hours, rss before measuring %.1f MB\n", o.speed, o.kitHours, rssStart);
        note(0);
        const auto kitHoursNow = [&] {
            return static_cast<double>(kit->tally().samplesSent - before.samplesSent) / kSamplesPerHour;
        };
        bool zoomed = false;
        double nextNote = step;
        double rssMax = rssStart;
        playUntil(
            [&] {
                const double h = kitHoursNow();
                rssMax = std::max(rssMax, residentMb());
                // Chart 2 zoomed into two seconds after the first minute, as a
                // user looks back at an event while the measurement runs on.
                if (!zoomed && h * 3600 > 70) {
                    window->visualizePage().chart(2)->setXRange(60'000, 62'000);
                    zoomed = true;
                }
                if (h >= nextNote - 1e-9) {
                    note(h);
                    nextNote += step;
                }
                return h >= o.kitHours || !window->core().state().measuring;
            },
            std::chrono::milliseconds(static_cast<long long>(o.kitHours * 3600 / o.speed * 4000) + 60'000));
        const double wallS = static_cast<double>(wall.elapsed()) / 1000;
        const double hoursDone = kitHoursNow();
        if (points.back().kitHours < hoursDone - 1e-9) note(hoursDone);
        const double rssEnd = points.back().rssMb;
        for (const Point& p : points) rssMax = std::max(rssMax, p.rssMb);

        // Stop, let the window take the last frames, then untick the box (the file is closed).
        child<QToolButton>(*window, "SpeedButtonMeasureStart")->click();
        std::uint64_t lastFrames = ~0ull;
        playUntil(
            [&] {
                const std::uint64_t frames = window->core().linkCounters().framesReceived;
                const bool still = frames == lastFrames;
                lastFrames = frames;
                QThread::msleep(100);
                return still && kit->idle() && kit->available() == 0;
            },
            30s);
        child<QCheckBox>(*window, "CheckBoxRecord")->click();
        const double rssStopped = residentMb();
        std::fprintf(stderr, "stopped, the recording closed: %.1f MB rss\n", rssStopped);

        const sim::LinkTally after = kit->tally();
        const LinkCounters link = window->core().linkCounters();
        const BridgeCounters bridge = window->core().bridgeCounters();
        std::string error;
        const auto reader = recording::Reader::open(file, error);
        const double inFile = reader ? static_cast<double>(reader->sampleCount()) : -1;
        if (!reader) std::fprintf(stderr, "cannot read the recording: %s\n", error.c_str());
        const double fileMb =
            static_cast<double>(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0) / (1 << 20);

        state.counters["rss_start_MB"] = rssStart;
        state.counters["rss_end_MB"] = rssEnd;
        state.counters["rss_max_MB"] = rssMax;
        state.counters["rss_stopped_MB"] = rssStopped;
        state.counters["slope_MB_per_kit_h"] = slope(points, hoursDone / 2);
        state.counters["kit_hours"] = hoursDone;
        state.counters["speed"] = hoursDone * 3600 / wallS;
        state.counters["samples_sent"] = static_cast<double>(after.samplesSent - before.samplesSent);
        state.counters["samples_in_file"] = inFile;
        state.counters["samples_lost"] = static_cast<double>(after.samplesSent - before.samplesSent) - inFile;
        state.counters["frames_dropped"] = static_cast<double>(link.framesDropped());
        state.counters["bytes_lost"] = static_cast<double>(bridge.chipOverruns + bridge.queueOverflowBytes);
        state.counters["file_MB"] = fileMb;
        std::fprintf(stderr,
                     "file %.1f MB, %.0f samples in it of %llu sent; %llu frames dropped, %llu + %llu bytes lost in "
                     "the chip and the driver queue\n",
                     fileMb, inFile, static_cast<unsigned long long>(after.samplesSent - before.samplesSent),
                     static_cast<unsigned long long>(link.framesDropped()),
                     static_cast<unsigned long long>(bridge.chipOverruns),
                     static_cast<unsigned long long>(bridge.queueOverflowBytes));
        window->close();
        window.reset();
    }
}

// Takes --kit-hours and --speed off the command line; the rest is the benchmark library's.
RunOptions parseOptions(int& argc, char** argv) {
    RunOptions o;
    if (const char* day = std::getenv("VOLTARIS_BENCH_24H"); day && std::string(day) == "1") o.kitHours = 24;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--kit-hours" || a == "--speed") && i + 1 < argc) {
            (a == "--speed" ? o.speed : o.kitHours) = std::strtod(argv[++i], nullptr);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const RunOptions o = parseOptions(argc, argv);
    if (!(o.kitHours > 0) || !(o.speed > 0)) {
        std::fputs("bench_window_memory: --kit-hours and --speed take positive numbers\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    const test::HabitsSandbox habits;
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    applyLook(app);
    benchmark::RegisterBenchmark("BM_WindowMemory", BM_WindowMemory, o)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

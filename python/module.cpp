// voltaris._voltaris: the bindings of KitSession. Every call lets go of the
// interpreter while the kit works and takes it back for a moment every 10 ms
// step to run the signal handlers, so Ctrl+C ends a wait and other Python
// threads run meanwhile. Arrays are numpy's, owning the vectors C++ filled.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include "Version.h"
#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "base/Format.h"
#include "link/usb_bridge/FtdiApi.h"
#include "link/usb_bridge/KitDiscovery.h"
#include "python/ArrayCache.h"
#include "python/KitSession.h"
#include "python/PythonHost.h"
#include "recording/Channels.h"
#include "recording/FlagCounts.h"
#include "recording/Reader.h"
#include "recording/Recover.h"
#include "wire/UsbBridge.h"

namespace py = pybind11;
using namespace voltaris::python;

namespace {

constexpr const char* kModuleName = "voltaris._voltaris";

// The activity log's colours as logging's levels: red is what went wrong,
// navy the rule check's and the editing's detail.
int logLevel(voltaris::LogColour colour) {
    // The values are Python logging's standard levels (40 ERROR, 20 INFO, 10 DEBUG); any colour
    // not named here is logged at INFO, so a new colour needs its own case to be logged otherwise.
    switch (colour) {
        case voltaris::LogColour::Red:
            return 40;  // ERROR
        case voltaris::LogColour::Navy:
        case voltaris::LogColour::Grey:
            return 10;  // DEBUG
        default:
            return 20;  // INFO
    }
}

// The kits' log lines to logging.getLogger("voltaris"), the interpreter held.
void flushLog() {
    // The queue is drained here, with the interpreter held; when it is empty the call returns
    // before importing logging, which keeps the stop check cheap on its 10 ms steps.
    auto lines = takeLogLines();
    if (lines.empty()) return;
    try {
        // The logger is looked up by name on every flush, so handlers the program attaches to
        // "voltaris" later still get the lines.
        py::object logger = py::module_::import("logging").attr("getLogger")("voltaris");
        for (const auto& line : lines) {
            py::dict extra;
            extra["port"] = line.port;
            // The text goes in as an argument to "%s", so a percent sign inside a kit's line is
            // never read as a format directive; the port rides in `extra`, so a formatter can show
            // it as record.port.
            logger.attr("log")(logLevel(line.colour), "%s", line.text, py::arg("extra") = extra);
        }
    } catch (py::error_already_set& e) {
        // A failing log handler must not replace the call's own result or exception, so its error
        // is reported through Python's unraisable hook and dropped.
        e.discard_as_unraisable("voltaris logging");
    }
}

// The stop check of one call: runs the signal handlers with the interpreter
// held, and keeps their exception (KeyboardInterrupt) for after the call.
class Interrupt {
public:
    // The returned closure captures `this`, so the Interrupt must outlive every call of the check;
    // released() keeps it on its stack for the whole call.
    StopCheck check() {
        return [this] {
            // Once an exception is kept, later checks answer true without taking the interpreter
            // again, so the kit's unwinding does not wait for the interpreter lock.
            if (error_) return true;
            // The check runs on the thread that let go of the interpreter, so it must take it back
            // before touching logging or the signal handlers.
            py::gil_scoped_acquire hold;
            flushLog();
            // A nonzero result means a handler raised, e.g. KeyboardInterrupt for Ctrl+C; zero
            // means the kit may go on.
            if (PyErr_CheckSignals() == 0) return false;
            // Default-constructing error_already_set fetches and clears the pending Python error,
            // so nothing stays set while the kit unwinds without the interpreter.
            error_.emplace();  // fetches the handler's exception
            return true;
        };
    }
    void rethrow() {
        // This is only called after the interpreter is held again, so the kept exception is raised
        // into Python from the calling thread.
        if (error_) throw *error_;
    }

private:
    std::optional<py::error_already_set> error_;
};

// Calls running without the interpreter, process-wide as the interpreter is.
// Its end must wait for them: a thread that takes the interpreter back while
// it is being finalized is ended by pthread_exit, whose unwinding through the
// noexcept release guard aborts the process.
class CallsInFlight {
public:
    // Counts the current thread as inside a call for as long as the object lives; released() makes
    // one before it lets go of the interpreter.
    class Entered {
    public:
        explicit Entered(CallsInFlight& calls) : calls_(calls) {
            std::lock_guard lock(calls_.mutex_);
            // The count is per thread, so a thread that enters twice is only removed when both
            // entries have left.
            ++calls_.threads_[std::this_thread::get_id()];
        }
        ~Entered() {
            {
                std::lock_guard lock(calls_.mutex_);
                const auto it = calls_.threads_.find(std::this_thread::get_id());
                // The entry was made by the constructor, so `it` is valid; erasing it at zero
                // keeps the map to threads that are really inside, which the empty test in
                // waitForOthers needs.
                if (--it->second == 0) calls_.threads_.erase(it);
            }
            // The notify comes after the lock is dropped, so a woken waiter can take the mutex at
            // once.
            calls_.done_.notify_all();
        }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        CallsInFlight& calls_;
    };
    // Until no other thread is inside a call, or the time is up.
    bool waitForOthers(double seconds) {
        // The caller may itself be counted (_wait_for_calls runs inside released()), so a map
        // holding only its own thread also counts as done.
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        // Returns the predicate's last value: false when the time ran out with another thread
        // still inside.
        return done_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return threads_.empty() || (threads_.size() == 1 && threads_.begin()->first == self);
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::thread::id, int> threads_;  // calls deep, by thread
};
// One counter for the whole process, shared by every Kit and Recording call, since the interpreter
// they release is shared too.
CallsInFlight callsInFlight;

// Runs f(stopCheck) without the interpreter; an interrupt wins over the
// error it caused. Counted until the interpreter is held again.
template <class F>
auto released(F&& f) {
    // Declared first so it is destroyed last: the thread stays counted until the interpreter is
    // held again and the result or exception is on its way out.
    const CallsInFlight::Entered entered(callsInFlight);
    Interrupt interrupt;
    using Result = std::invoke_result_t<F, const StopCheck&>;
    std::exception_ptr failure;
    // The stop check is made while the interpreter is still held and passed to f by reference; it
    // stays valid because `interrupt` outlives the call.
    const StopCheck stop = interrupt.check();
    // `std::optional<void>` cannot exist, so a void f gets its own branch.
    if constexpr (std::is_void_v<Result>) {
        {
            // The exception is caught inside the released scope and kept, so the interpreter is
            // held again before anything is thrown, and a kept interrupt can be raised in its
            // place.
            py::gil_scoped_release free;
            try {
                f(stop);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Lines logged during a failing call reach logging before the exception does.
        flushLog();
        // The interrupt wins: a measurement stopped by Ctrl+C that then fails with a link error
        // raises KeyboardInterrupt, not the link error.
        interrupt.rethrow();
        if (failure) std::rethrow_exception(failure);
    } else {
        // An optional because Result need not be default-constructible; it is filled only when f
        // returned normally.
        std::optional<Result> result;
        {
            py::gil_scoped_release free;
            try {
                result.emplace(f(stop));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        flushLog();
        interrupt.rethrow();
        if (failure) std::rethrow_exception(failure);
        // Reached only when no failure was kept, so `result` holds f's value here.
        return std::move(*result);
    }
}

// A numpy array that owns the vector's buffer: no copy.
template <class T>
py::array_t<T> owningArray(std::vector<T>&& values) {
    // An empty vector gets a plain zero-length array, so no heap vector or capsule is made for
    // nothing.
    if (values.empty()) return py::array_t<T>(0);
    // The vector moves to the heap so its buffer stays put for the array's life; the capsule
    // deletes it when numpy frees the array.
    auto* heap = new std::vector<T>(std::move(values));
    py::capsule owner(heap, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // With the capsule as base, pybind11 wraps the buffer instead of copying it.
    return py::array_t<T>(static_cast<py::ssize_t>(heap->size()), heap->data(), owner);
}

// A buffer from ArrayCache and the size it was handed out with.
struct CachedBuffer {
    void* data;
    std::size_t size;
    // The capsule's destructor: the buffer goes back with the size the cache handed out, which may
    // be more than was asked for.
    static void handBack(void* p) {
        const auto* b = static_cast<CachedBuffer*>(p);
        ArrayCache::instance().give(b->data, b->size);
        delete b;
    }
};

// An uninitialised array of n values for a read to fill; a large one in memory
// kept from earlier reads' arrays.
template <class T>
py::array_t<T> readArray(py::ssize_t n, std::size_t minBytes = ArrayCache::kMinBytes) {
    // For example 125,000 doubles come to 1,000,000 bytes; `n` is taken as a row count that is
    // never negative.
    const auto bytes = static_cast<std::size_t>(n) * sizeof(T);
    // Small arrays come from numpy's own allocation; only arrays of at least `minBytes` reuse
    // cached memory.
    if (bytes < minBytes) return py::array_t<T>(n);
    std::size_t size = 0;
    // `size` receives the true size of the block handed out, which handBack must give back.
    void* data = ArrayCache::instance().take(bytes, size);
    // An empty answer from the cache is treated as out of memory, which pybind11 raises in Python
    // as MemoryError.
    if (!data) throw std::bad_alloc();
    // Handed back should the capsule not come about; then the capsule owns it.
    std::unique_ptr<CachedBuffer, void (*)(void*)> buffer(new CachedBuffer{data, size}, &CachedBuffer::handBack);
    py::capsule owner(buffer.get(), &CachedBuffer::handBack);
    buffer.release();
    // The contents are left uninitialised: the caller must fill every element before Python can
    // see the array, as readRows does through readInto.
    return py::array_t<T>(n, static_cast<T*>(data), owner);
}

// The order must match SampleColumns::volts, since toDict names volts[ch] by this list's position
// ch.
constexpr std::array<const char*, 8> kVoltageNames = {"VHRV",  "VSTS",  "VLTS",  "VSUP",
                                                      "VAUX0", "VAUX1", "VAUX2", "VAPP"};

// record= takes one file or a list of them.
using RecordArgument = std::variant<std::filesystem::path, std::vector<std::filesystem::path>>;
// trigger= takes one condition or a list of them.
using TriggerArgument = std::variant<std::string, std::vector<std::string>>;

// start()'s trigger arguments; the conditions are parsed by the kit.
TriggerRequest triggerRequest(const std::optional<TriggerArgument>& trigger, double hysteresis,
                              std::optional<double> preS, std::optional<double> postS) {
    TriggerRequest t;
    if (trigger) {
        // A single condition becomes a list of one.
        if (const auto* one = std::get_if<std::string>(&*trigger))
            t.conditions = {*one};
        else
            t.conditions = std::get<std::vector<std::string>>(*trigger);
        // An empty list is refused; no trigger at all (None) leaves the conditions empty.
        if (t.conditions.empty()) throw KitError(ErrorKind::BadValue, "trigger is a condition or a list of them");
    }
    // `!(*v >= 0)` refuses negatives and NaN, and isfinite refuses infinity; for example pre_s=-1
    // raises ValueError, while None becomes 0.
    const auto seconds = [](std::optional<double> v, const char* name) {
        if (v && (!(*v >= 0) || !std::isfinite(*v)))
            throw KitError(ErrorKind::BadValue, std::string(name) + " must be a number of seconds from 0 up");
        return v.value_or(0);
    };
    // The same test for hysteresis, which has no None: 0.0 is its default.
    if (!(hysteresis >= 0) || !std::isfinite(hysteresis))
        throw KitError(ErrorKind::BadValue, "hysteresis must be a number of volts from 0 up");
    t.hysteresis = hysteresis;
    t.preS = seconds(preS, "pre_s");
    t.postS = seconds(postS, "post_s");
    // The windows are on when either length was given, even as 0, so pre_s=0 asks for windows
    // while None does not.
    t.windows = preS.has_value() || postS.has_value();
    return t;
}
RecordRequest recordRequest(const std::optional<RecordArgument>& record, bool overwrite) {
    // `overwrite` is kept even without files; with record=None the file list stays empty.
    RecordRequest r;
    r.overwrite = overwrite;
    if (record) {
        if (const auto* one = std::get_if<std::filesystem::path>(&*record)) {
            r.files.push_back(*one);
        } else {
            r.files = std::get<std::vector<std::filesystem::path>>(*record);
        }
    }
    return r;
}

py::dict toDict(SampleColumns&& c) {
    py::dict out;
    // Every vector is moved into numpy, so `c` is left emptied; flags[0] is HRV_LOW and flags[1]
    // BAT_LOW.
    out["time_s"] = owningArray(std::move(c.timeS));
    for (std::size_t ch = 0; ch < kVoltageNames.size(); ++ch)
        out[kVoltageNames[ch]] = owningArray(std::move(c.volts[ch]));
    out["HRV_LOW"] = owningArray(std::move(c.flags[0]));
    out["BAT_LOW"] = owningArray(std::move(c.flags[1]));
    return out;
}

// A recording opened from Python; close() lets go of the file before the
// object goes. A read holds its own reference (taken under the interpreter's
// lock), so a close() from another thread meanwhile frees the reader only
// once that read is done.
struct OpenRecording {
    // Null once close() has run; every read goes through get().
    std::shared_ptr<const voltaris::recording::Reader> reader;

    // A copy of the shared pointer, taken with the interpreter held: the caller's reference keeps
    // the reader alive through a close() from another thread.
    std::shared_ptr<const voltaris::recording::Reader> get() const {
        if (!reader) throw KitError(ErrorKind::General, "the recording is closed");
        return reader;
    }
    // The last reference may be this one: its HDF5 close runs without the interpreter.
    void close() {
        // Moving out makes `reader` null at once, so later reads raise; if a read elsewhere still
        // holds a copy, reset() only drops a count and the file is let go when that read ends.
        auto last = std::move(reader);
        released([&](const StopCheck&) { last.reset(); });
    }
};

// start_s and end_s as a span: NaN or a reversed one is a caller's mistake.
double spanEnd(double start, std::optional<double> end) {
    // No end means infinity, so the span runs to the last sample.
    const double to = end.value_or(std::numeric_limits<double>::infinity());
    // Infinity is allowed here, NaN is not; for example start_s=2, end_s=1 raises "end_s (1) is
    // before start_s (2)".
    if (std::isnan(start) || std::isnan(to)) throw KitError(ErrorKind::BadValue, "start_s and end_s must be numbers");
    if (to < start)
        throw KitError(ErrorKind::BadValue, "end_s (" + voltaris::decimalText(to) + ") is before start_s (" +
                                                voltaris::decimalText(start) + ")");
    return to;
}

// "no samples between 2 s and 3 s", as voltaris-cli says it.
KitError noSamples(double start, std::optional<double> end) {
    // With no end the text says "the end" instead of a number.
    return KitError(ErrorKind::General, "no samples between " + voltaris::decimalText(start) + " s and " +
                                            (end ? voltaris::decimalText(*end) + " s" : std::string("the end")));
}

bool isFlagChannel(const std::string& name) { return name == "HRV_LOW" || name == "BAT_LOW"; }

// The flags' codes, told beside every call that returns them.
constexpr const char* kFlagCodes =
    "HRV_LOW and BAT_LOW are codes (uint8): 0 clear, 1 set, 2 undetermined (the supply at or below 0.9 V, where "
    "the chip's status says nothing).";

using voltaris::recording::Reader;

// Indexes into channelNames() of the channels asked for (None: all).
std::vector<int> channelIndexes(const Reader& reader, const std::optional<std::vector<std::string>>& channels) {
    // The indexes returned are positions in this list, the reader's store order.
    const auto& names = reader.channelNames();
    std::vector<int> wanted;
    // With None every channel is asked for, in store order.
    if (!channels) {
        for (std::size_t i = 0; i < names.size(); ++i) wanted.push_back(static_cast<int>(i));
        return wanted;
    }
    for (const auto& name : *channels) {
        // A name asked for twice gives two indexes; readRows then fills two arrays under one key,
        // and the dict keeps the later one.
        const auto it = std::find(names.begin(), names.end(), name);
        // UnknownName becomes KeyError through translate().
        if (it == names.end()) throw KitError(ErrorKind::UnknownName, "no channel is called '" + name + "'");
        wanted.push_back(static_cast<int>(it - names.begin()));
    }
    return wanted;
}

// An analysis's failure as the Python error its kind calls for.
template <class T>
KitError analysisError(const voltaris::analysis::Parsed<T>& result) {
    // Usage mistakes become ValueError, texts that begin "reading " become FileError, and every
    // other failure becomes KeyError.
    if (result.usage) return KitError(ErrorKind::BadValue, result.error);
    if (result.error.rfind("reading ", 0) == 0) return KitError(ErrorKind::File, result.error);
    return KitError(ErrorKind::UnknownName, result.error);
}

// A number as a level's or a capacitance's text, every digit kept.
std::string exactText(double v) {
    // %.17g keeps enough digits for the text to read back as the same double; 0.5 stays "0.5" and
    // 2.0 becomes "2". Thirty-two bytes hold the longest such text.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}
// A level given as volts or as a threshold name.
std::string levelText(const py::handle& level) {
    // A str passes unchanged as a threshold name; anything that converts to float, int and numpy
    // numbers included, becomes exact volts.
    if (py::isinstance<py::str>(level)) return level.cast<std::string>();
    try {
        return exactText(level.cast<double>());
    } catch (const py::cast_error&) {
        throw KitError(ErrorKind::BadValue,
                       "a level is volts or a threshold name, not " + py::repr(level).cast<std::string>());
    }
}

// The span as Recording.stats() checks it, then the core's own checks.
voltaris::analysis::OfflineSpan offlineSpan(const Reader& reader, double start, std::optional<double> end) {
    // The rows are only looked up to refuse an empty or wrong span early; the span passed on keeps
    // `end` as given, None included.
    const auto [first, last] = reader.rowsBetween(start, spanEnd(start, end));
    if (first >= last) throw noSamples(start, end);
    return {start, end};
}

py::object crossingArray(const std::vector<voltaris::analysis::Crossing>& found) {
    // numpy.zeros gives the structured array its length and dtype; each field is then assigned
    // from a whole array.
    py::module_ np = py::module_::import("numpy");
    py::list fields;
    fields.append(py::make_tuple("time_s", "<f8"));
    fields.append(py::make_tuple("rising", "?"));
    py::object out = np.attr("zeros")(found.size(), np.attr("dtype")(fields));
    std::vector<double> times;
    // std::vector<bool> has no contiguous buffer to hand over, so `rising` reaches numpy through a
    // Python list instead of owningArray.
    std::vector<bool> rising;
    for (const auto& c : found) {
        times.push_back(c.timeS);
        rising.push_back(c.rising);
    }
    out[py::str("time_s")] = owningArray(std::move(times));
    out[py::str("rising")] = py::array(py::cast(rising));
    return out;
}

py::dict figuresDict(const voltaris::analysis::Figures& f) {
    using voltaris::recording::channelInfo;
    // Keys are the channels' names from channelInfo, not their enum values.
    const auto name = [](voltaris::Channel c) { return py::str(std::string(channelInfo(c).name)); };
    // NaN stands for a figure that could not be worked out, such as a slope below two times, and
    // becomes None.
    const auto orNone = [](double v) -> py::object {
        return std::isnan(v) ? py::object(py::none()) : py::object(py::float_(v));
    };
    py::dict out, voltages, energies, flags;
    py::list charges, lines;
    out["samples"] = f.samples;
    out["first_s"] = f.firstS;
    out["last_s"] = f.lastS;
    for (const auto& v : f.voltages) {
        py::dict one;
        one["first"] = v.first;
        one["last"] = v.last;
        one["slope"] = orNone(v.slope);
        voltages[name(v.channel)] = one;
    }
    for (const auto& e : f.energies) {
        py::dict one;
        one["farads"] = e.farads;
        one["first_j"] = e.firstJ;
        one["last_j"] = e.lastJ;
        one["change_j"] = e.changeJ;
        one["mean_power_w"] = orNone(e.meanPowerW);
        energies[name(e.channel)] = one;
    }
    for (const auto& g : f.flags) {
        py::dict one;
        // Percent to share: 25% becomes 0.25.
        one["set"] = g.setPercent() / 100;
        one["undetermined"] = g.undeterminedPercent() / 100;
        one["rising_edges"] = g.risingEdges;
        flags[name(g.channel)] = one;
    }
    for (const auto& c : f.charges) {
        py::dict one;
        one["channel"] = name(c.spec.channel);
        one["from_v"] = c.spec.fromV;
        one["to_v"] = c.spec.toV;
        // reached() guards the optional start and end, so a charge level never reached gives None
        // in all three places.
        one["seconds"] = c.reached() ? py::object(py::float_(c.seconds())) : py::none();
        one["start_s"] = c.reached() ? py::object(py::float_(*c.startS)) : py::none();
        one["end_s"] = c.reached() ? py::object(py::float_(*c.endS)) : py::none();
        charges.append(one);
    }
    // measureLines turns the same figures into the text lines the command-line tool prints.
    for (const auto& line : voltaris::analysis::measureLines(f)) lines.append(line);
    out["voltages"] = voltages;
    out["energies"] = energies;
    out["flags"] = flags;
    out["charges"] = charges;
    out["lines"] = lines;
    return out;
}

// Recording.measures()'s capacitance and charge arguments as the CLI's texts.
std::vector<std::string> capacitanceTexts(const py::object& capacitance) {
    std::vector<std::string> out;
    // None means no capacitances at all.
    if (capacitance.is_none()) return out;
    if (!py::isinstance<py::dict>(capacitance))
        throw KitError(ErrorKind::BadValue, "capacitance is a dict {channel: farads}");
    // Keys go through str(), values through float; the dict's order is kept. For example {"VSTS":
    // 0.5} becomes "VSTS=0.5".
    for (const auto& [ch, farads] : capacitance.cast<py::dict>()) {
        double f = 0;
        try {
            f = farads.cast<double>();
        } catch (const py::cast_error&) {
            throw KitError(ErrorKind::BadValue, "a capacitance is farads, not " + py::repr(farads).cast<std::string>());
        }
        // A cast that fails is reported with the value's repr instead of pybind11's own error.
        out.push_back(py::str(ch).cast<std::string>() + "=" + exactText(f));
    }
    return out;
}
std::vector<std::string> chargeTexts(const py::object& charge) {
    std::vector<std::string> out;
    if (charge.is_none()) return out;
    // A bare str or tuple is iterable, so it is refused first; otherwise a text would be walked
    // character by character.
    if (py::isinstance<py::str>(charge) || py::isinstance<py::tuple>(charge))
        throw KitError(ErrorKind::BadValue, "charge is a list of \"CH=A:B\" texts or (channel, a, b) tuples");
    for (const auto& item : charge) {
        // A text item is passed on as it is, for the analysis to parse.
        if (py::isinstance<py::str>(item)) {
            out.push_back(item.cast<std::string>());
        } else if (py::isinstance<py::tuple>(item) && py::len(item) == 3) {
            const auto t = item.cast<py::tuple>();
            // A tuple of three is rebuilt as text: ("VSTS", 2.0, "v_cs_hi") becomes
            // "VSTS=2:v_cs_hi".
            out.push_back(py::str(t[0]).cast<std::string>() + "=" + levelText(t[1]) + ":" + levelText(t[2]));
        } else {
            throw KitError(ErrorKind::BadValue,
                           "a charge is \"CH=A:B\" or (channel, a, b), not " + py::repr(item).cast<std::string>());
        }
    }
    return out;
}

// Rows [first, last) as read() returns them: numpy's own arrays, filled in
// place without the interpreter. Arrays of `minCached` bytes or more come
// from ArrayCache.
py::dict readRows(const Reader& reader, std::uint64_t first, std::uint64_t last, const std::vector<int>& wanted,
                  std::size_t minCached = ArrayCache::kMinBytes) {
    using voltaris::recording::ColumnOut;
    // Callers have checked that first < last, so the difference is a positive row count.
    const auto n = static_cast<py::ssize_t>(last - first);
    const auto& names = reader.channelNames();
    py::dict out;
    std::vector<ColumnOut> columns;
    // The time column is always read, whatever the channel selection; it becomes the first
    // ColumnOut.
    py::array_t<double> time = readArray<double>(n, minCached);
    out["time_s"] = time;
    // mutable_data() points into the array, which `out` keeps alive, so the pointer stays valid
    // through the read without the interpreter.
    columns.push_back({ColumnOut::As::Seconds, 0, time.mutable_data()});
    for (int ch : wanted) {
        const std::string& name = names[static_cast<std::size_t>(ch)];
        // Flag channels are read as uint8 codes, every other channel as float64 volts.
        if (isFlagChannel(name)) {
            auto a = readArray<std::uint8_t>(n, minCached);
            columns.push_back({ColumnOut::As::FlagCode, ch, a.mutable_data()});
            out[py::str(name)] = a;
        } else {
            auto a = readArray<double>(n, minCached);
            columns.push_back({ColumnOut::As::Volts, ch, a.mutable_data()});
            out[py::str(name)] = a;
        }
    }
    // Called once every array of this read has been taken from the cache, before the long read.
    ArrayCache::instance().settle();
    // The read runs without the interpreter and without the stop check, so it is not cut short;
    // readInto's false becomes FileError.
    if (!released([&](const StopCheck&) { return reader.readInto(first, last - first, columns); }))
        throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
    return out;
}

// How many rows of [first, last) have each flag code (recording/FlagCounts.h):
// a mean of the summaries cannot tell set from undetermined.
std::array<std::array<std::uint64_t, 3>, 2> flagCounts(const Reader& reader, std::uint64_t first, std::uint64_t last,
                                                       const StopCheck& stop) {
    // countFlags goes on while the callback answers true; the row numbers it passes are ignored,
    // and only the stop check decides.
    const auto counts =
        voltaris::recording::countFlags(reader, first, last, [&stop](std::uint64_t, std::uint64_t) { return !stop(); });
    std::array<std::array<std::uint64_t, 3>, 2> out{};
    // No counts means either an interrupt or a read error; stop() is asked again to tell them
    // apart, and after an interrupt it answers true without taking the interpreter.
    if (!counts) {
        // Zeros are returned on an interrupt; released() then raises the kept KeyboardInterrupt,
        // so they are never used.
        if (stop()) return out;  // the interrupt is raised on the way out
        throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
    }
    // At most two flags are copied, in the order clear, set, undetermined; a flag the counts lack
    // stays all zero.
    for (std::size_t f = 0; f < 2 && f < counts->size(); ++f)
        out[f] = {(*counts)[f].clear, (*counts)[f].set, (*counts)[f].undetermined};
    return out;
}

// The marks as a numpy structured array (row, time_s, kind, value).
py::object markArray(const Reader& reader) {
    const auto& marks = reader.marks();
    py::module_ np = py::module_::import("numpy");
    py::list fields;
    fields.append(py::make_tuple("row", "<i8"));
    fields.append(py::make_tuple("time_s", "<f8"));
    fields.append(py::make_tuple("kind", "<i4"));
    fields.append(py::make_tuple("value", "<i8"));
    // Same pattern as crossingArray: a structured array of the right length, then one whole array
    // assigned to each field.
    py::object out = np.attr("zeros")(marks.size(), np.attr("dtype")(fields));
    std::vector<std::int64_t> rows, values;
    std::vector<double> times;
    std::vector<std::int32_t> kinds;
    for (const auto& mark : marks) {
        // Row numbers are cast to int64 to match the field's "<i8" dtype.
        rows.push_back(static_cast<std::int64_t>(mark.row));
        times.push_back(mark.timeS);
        kinds.push_back(static_cast<std::int32_t>(mark.kind));
        values.push_back(mark.value);
    }
    out[py::str("row")] = owningArray(std::move(rows));
    out[py::str("time_s")] = owningArray(std::move(times));
    out[py::str("kind")] = owningArray(std::move(kinds));
    out[py::str("value")] = owningArray(std::move(values));
    return out;
}

// The attributes with their types: numbers as int or float, lists of numbers
// as numpy arrays, texts as str and lists of texts as list[str].
py::dict attributeDict(const Reader& reader) {
    using voltaris::recording::Attribute;
    py::dict out;
    for (const auto& a : reader.attributes()) {
        py::object value;
        switch (a.kind) {
            case Attribute::Kind::Text:
                // Only a scalar attribute holding exactly one value becomes a Python scalar;
                // otherwise a list of str or a numpy array. The vectors are copied because the
                // reader keeps its own.
                value = a.scalar && a.texts.size() == 1 ? py::object(py::str(a.texts[0])) : py::cast(a.texts);
                break;
            case Attribute::Kind::Integer:
                value = a.scalar && a.integers.size() == 1 ? py::object(py::int_(a.integers[0]))
                                                           : py::object(owningArray(std::vector(a.integers)));
                break;
            case Attribute::Kind::Float:
                value = a.scalar && a.floats.size() == 1 ? py::object(py::float_(a.floats[0]))
                                                         : py::object(owningArray(std::vector(a.floats)));
                break;
        }
        out[py::str(a.name)] = value;
    }
    return out;
}

// Recording.iter_blocks(): block k holds the rows with k * block_s <= time_s
// < (k + 1) * block_s, the last one every row to the end; a block without
// rows (inside a gap) is left out. Each step asks the Recording for its
// reader, so a close() ends the loop with an error.
struct RecordingBlocks {
    // The Python Recording is kept, not its reader, so a close() between steps takes effect and
    // the iterator keeps the Recording object alive.
    py::object recording;
    double blockS = 10;
    std::vector<int> wanted;
    // The block number, not a row; it can jump ahead over a gap.
    std::uint64_t next = 0;  // block number
    bool done = false;

    // Runs with the interpreter held, as __next__; each call returns the next block that has rows
    // or raises StopIteration.
    py::dict step();
};

py::dict RecordingBlocks::step() {
    // The loop goes on past blocks that turn out empty, so one call returns at most one block.
    while (!done) {
        // `held` keeps the reader alive through this step's reads, even when another thread closes
        // the Recording meanwhile.
        const auto held = recording.cast<const OpenRecording&>().get();
        const Reader& reader = *held;
        // For example with block_s 10 and next 3 the block is [30, 40).
        const double from = static_cast<double>(next) * blockS;
        const double to = static_cast<double>(next + 1) * blockS;
        // The block whose end passes the duration is the last and reads to infinity, so the final
        // sample is included. With a duration of 35 s and block_s 10, block 3 (to 40) reads [30,
        // end); with exactly 30 s block 2 ends at 30 and is not last, so block 3 takes the final
        // sample. A NaN duration ends at once.
        done = !(to <= reader.durationS());
        // Finding the rows can touch the file, so it runs without the interpreter.
        const auto span = released([&](const StopCheck&) {
            return reader.rowsFrom(from, done ? std::numeric_limits<double>::infinity() : to);
        });
        const std::uint64_t first = span.first, last = span.second;  // captured below (clang 14: no bindings)
        // next moves on before any return, so the next call starts from the following block. The
        // cache threshold for blocks is 512 << 10 = 524,288 bytes: a 10 s block at 12,500
        // samples/s, 1,000,000 bytes a float64 column, comes from the cache.
        ++next;
        // Smaller arrays from the cache too: each block's memory is then the
        // one before the last's, not fresh memory the kernel must clear.
        if (first < last) return readRows(reader, first, last, wanted, std::size_t{512} << 10);
        // No rows at or past the block's start: when this was the last block the loop ends, else
        // it goes on to the next.
        if (first >= reader.sampleCount()) continue;
        // A gap: on to the block of the next row rather than through every empty one.
        double t = 0;
        // Room for one value: the time of row `first`, the first row after the gap.
        const voltaris::recording::ColumnOut column{voltaris::recording::ColumnOut::As::Seconds, 0, &t};
        // One row of one column, passed as a span of one ColumnOut.
        if (!released([&](const StopCheck&) { return reader.readInto(first, 1, {&column, 1}); }))
            throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
        // Jumps to the block holding that row: after an empty block 3 with block_s 10, a row at t
        // = 127.3 gives floor 12, so next becomes 12. max() keeps the number from going back.
        next = std::max(next, static_cast<std::uint64_t>(std::floor(t / blockS)));
    }
    // Raised as Python's StopIteration; once `done` is set, every later call raises it too.
    throw py::stop_iteration();
}

// Where the register descriptions are, after the working directory: data/
// beside this module in a wheel, else share/voltaris of the prefix it is
// installed under (PREFIX/lib/python3*/dist-packages/voltaris/_voltaris....so).
std::filesystem::path installedDataDirectory() {
    Dl_info info{};
    // dladdr on a function of this module gives the shared library's own file; on failure the path
    // is empty.
    if (dladdr(reinterpret_cast<void*>(&installedDataDirectory), &info) == 0 || !info.dli_fname) return {};
    const std::filesystem::path module = std::filesystem::absolute(info.dli_fname);
    std::error_code error;
    // The error_code overload makes a directory that cannot be checked count as absent instead of
    // throwing.
    if (std::filesystem::is_directory(module.parent_path() / "data", error)) return module.parent_path() / "data";
    // Four levels up from the module's directory (voltaris, dist-packages, python3*, lib) is
    // PREFIX; lexically_normal folds the ".." away. Whether the directory exists is not checked.
    return (module.parent_path() / "../../../../share/voltaris").lexically_normal();
}

// Closing joins the kit's threads and waits 300 ms for the board to stop:
// without the interpreter, unless it is going away.
struct SessionDeleter {
    void operator()(KitSession* session) const {
        // gil_scoped_release needs this thread to hold the interpreter, which PyGILState_Check
        // tests; while the interpreter is finalizing it is not let go, since a thread taking it
        // back then is ended.
        if (Py_IsInitialized() && !_Py_IsFinalizing() && PyGILState_Check()) {
            py::gil_scoped_release free;
            delete session;
        } else {
            delete session;
        }
    }
};

using KitHolder = std::unique_ptr<KitSession, SessionDeleter>;

// The module is already in sys.modules once loaded, so this is a lookup of the attributes
// newException set.
py::object exceptionType(const char* name) { return py::module_::import(kModuleName).attr(name); }

// pybind11 calls this for each C++ exception leaving a binding; any type other than KitError
// leaves this function again and goes on to the next translator.
void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const KitError& e) {
        // Timeout becomes LinkTimeout, which is also a LinkError and a TimeoutError, so `except
        // ConnectionError` catches it too.
        switch (e.kind()) {
            case ErrorKind::UnknownName:
                PyErr_SetString(PyExc_KeyError, e.what());
                return;
            case ErrorKind::BadValue:
                PyErr_SetString(PyExc_ValueError, e.what());
                return;
            case ErrorKind::Link:
                PyErr_SetString(exceptionType("LinkError").ptr(), e.what());
                return;
            case ErrorKind::Timeout:
                PyErr_SetString(exceptionType("LinkTimeout").ptr(), e.what());
                return;
            case ErrorKind::Refused:
                PyErr_SetString(exceptionType("Refused").ptr(), e.what());
                return;
            case ErrorKind::File:
                PyErr_SetString(exceptionType("FileError").ptr(), e.what());
                return;
            // General, and any kind not named above, falls through to the base voltaris.Error.
            case ErrorKind::General:
                break;
        }
        PyErr_SetString(exceptionType("Error").ptr(), e.what());
    }
}

// `bases`: one exception type or a tuple of them.
py::object newException(py::module_& m, const char* name, const char* doc, const py::object& bases) {
    // The public name "voltaris.X" is what tracebacks and repr show, not the binding module's.
    const std::string qualified = std::string("voltaris.") + name;
    // PyErr_NewExceptionWithDoc returns a new reference, hence reinterpret_steal; `bases` may be
    // one type or a tuple.
    auto type =
        py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr));
    // A null type leaves a Python error set, which error_already_set picks up.
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
}

// A docstring that gives inspect.signature() its text signature and the type
// stubs (stubgen reads the first line after it) their types, from one typed
// signature: signed("f", "(a: int, b: str = 'x') -> bool", doc) is
// "f(a, b='x')\n--\n\nf(a: int, b: str = 'x') -> bool\n\n" + doc.
std::string signedDoc(std::string_view name, std::string_view typed, std::string_view doc) {
    // `plain` gathers the untyped parameter list, starting with its "(".
    std::string plain = "(";
    int depth = 0;
    char quote = 0;
    std::string param;
    // Turns the parameter text gathered so far into its untyped form and appends it to `plain`.
    auto addParam = [&plain, &param] {
        // "name: type = default" -> "name=default"
        int d = 0;
        char q = 0;
        std::size_t colon = std::string::npos, equals = std::string::npos;
        // Finds the first ':' and '=' outside quotes and brackets: in "rate: Union[str, int] =
        // '3.125k'" the comma inside [] is skipped and the result is "rate='3.125k'".
        for (std::size_t i = 0; i < param.size(); ++i) {
            const char c = param[i];
            if (q) {
                // Inside quotes only the closing quote counts, so ':' or '=' in a default text is
                // not taken.
                if (c == q) q = 0;
            } else if (c == '\'' || c == '"') {
                q = c;
            } else if (c == '[' || c == '(') {
                ++d;
            } else if (c == ']' || c == ')') {
                --d;
            } else if (d == 0 && c == ':' && colon == std::string::npos) {
                colon = i;
            } else if (d == 0 && c == '=' && equals == std::string::npos) {
                equals = i;
            }
        }
        auto trim = [](std::string t) {
            const auto a = t.find_first_not_of(' ');
            const auto b = t.find_last_not_of(' ');
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        // A parameter with neither ':' nor '=' (such as self) keeps its whole trimmed text; npos
        // is the largest size, so min() picks whichever was found.
        std::string out = trim(param.substr(0, std::min(colon, equals)));
        // The default is kept as it was written, the type dropped.
        if (equals != std::string::npos) out += "=" + trim(param.substr(equals + 1));
        // A separator goes before every parameter but the first: a size over 1 means something
        // follows the "(".
        if (plain.size() > 1) plain += ", ";
        plain += out;
        param.clear();
    };
    // Starts at 1 to skip the opening "(" of `typed`.
    std::size_t i = 1;
    for (; i < typed.size(); ++i) {
        const char c = typed[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if (c == ']' || (c == ')' && depth > 0)) {
            // A ')' that closes a bracket inside a parameter only lowers the depth.
            --depth;
        } else if (c == ')') {
            // The ')' at depth 0 ends the list; the return annotation after it stays out of
            // `plain`, so "(self) -> None" gives "(self)".
            break;
        } else if (c == ',' && depth == 0) {
            // A top-level comma ends a parameter; `continue` keeps the comma out of the next one.
            addParam();
            continue;
        }
        param += c;
    }
    // The last parameter has no comma after it; "()" leaves nothing but spaces, so no parameter is
    // added.
    if (param.find_first_not_of(' ') != std::string::npos) addParam();
    plain += ")";
    std::string out(name);
    // CPython takes the first line up to "\n--\n\n" as the text signature for inspect.signature;
    // the typed line after it is left in the docstring.
    out += plain + "\n--\n\n";
    out += name;
    out += typed;
    out += "\n\n";
    out += doc;
    return out;
}

// The docstrings are handed to pybind11 as C strings that must outlive the module.
const char* keep(std::string text) {
    // Each text sits in its own heap string, so its c_str() keeps its address while the vector
    // grows; nothing is ever removed.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    return kept.back()->c_str();
}

const char* sig(std::string_view name, std::string_view typed, std::string_view doc) {
    return keep(signedDoc(name, typed, doc));
}

// "12.5k", "6.26k" (also "6.25k": the 160 us rate runs at 6,250 Hz) and
// "3.125k", or the samples per second: 12500, 6250, 3125.
std::string rateName(const py::object& rate) {
    // A text passes through as the rate's name, "6.25k" being renamed "6.26k".
    if (py::isinstance<py::str>(rate)) {
        auto text = rate.cast<std::string>();
        return text == "6.25k" ? "6.26k" : text;
    }
    double perSecond = 0;
    // Anything that is not a number leaves perSecond at 0, which matches no rate and reaches the
    // error with its repr.
    try {
        perSecond = rate.cast<double>();
    } catch (const py::cast_error&) {
    }
    // Exact comparisons: int 12500 and float 12500.0 match, 12499.9 does not.
    if (perSecond == 12500) return "12.5k";
    if (perSecond == 6250 || perSecond == 6260) return "6.26k";
    if (perSecond == 3125) return "3.125k";
    // Also reached by a str? No: every str returned above, so this error is only for numbers and
    // other objects.
    throw KitError(ErrorKind::BadValue, "rate must be one of 12.5k, 6.26k (6.25k), 3.125k or 12500, 6250, 3125, not " +
                                            py::repr(rate).cast<std::string>());
}

}  // namespace

// The module's init runs under Python's import lock, which the statics below rely on.
PYBIND11_MODULE(_voltaris, m) {
    m.doc() = "Bindings of the voltaris package; import voltaris instead.";
    m.attr("__version__") = voltaris::kVersion;

    // numpy and pybind11's numpy statics are set up here, under the import's
    // lock: set up by the first array instead, one thread held the
    // interpreter waiting for a static's guard while the thread inside it
    // waited for the interpreter during numpy's import.
    py::module_::import("numpy");
    py::detail::npy_api::get();
    py::array_t<double>(0);
    py::array_t<std::uint8_t>(0);
    // The array cache is created here too, at import, rather than at the first large read.
    ArrayCache::instance();

    // PyExc_* are borrowed references to built-in types, so they must not be stolen.
    auto builtin = [](PyObject* type) { return py::reinterpret_borrow<py::object>(type); };
    py::object error = newException(m, "Error",
                                    "Base of every error of a kit, its link or its files; the text says what "
                                    "happened, as the window or voltaris-cli says it.",
                                    builtin(PyExc_Exception));
    // A tuple of bases makes LinkError both a voltaris.Error and a ConnectionError.
    py::object linkError =
        newException(m, "LinkError",
                     "The kit is not there: it did not connect, was disconnected, or did not answer a command. Also a "
                     "ConnectionError.",
                     py::make_tuple(error, builtin(PyExc_ConnectionError)));
    newException(m, "LinkTimeout",
                 "The kit did not connect, or did not answer a command, in time: a LinkError that is also a "
                 "TimeoutError.",
                 py::make_tuple(linkError, builtin(PyExc_TimeoutError)));
    newException(m, "Refused",
                 "A guard of the program refused the request; the text is its message box, e.g. \"Register access "
                 "not possible while FATAL-ERROR active.\"",
                 error);
    newException(m, "FileError",
                 "A file could not be read or written, or is not valid; the text is voltaris-cli's, e.g. "
                 "\"Invalid configuration file\". Also an OSError.",
                 py::make_tuple(error, builtin(PyExc_OSError)));
    // Registered after the types exist, since translate() looks them up by name on the module.
    py::register_exception_translator(&translate);

    // From here on the docstrings carry their own signatures (sig()).
    py::options options;
    // pybind11's own signature line is turned off, so the first line of each sig() docstring is
    // the signature Python sees.
    options.disable_function_signatures();

    // The mark kinds are exported as plain ints, the same numbers markArray writes into the "kind"
    // field.
    m.attr("MARK_LOST_FRAMES") = static_cast<int>(voltaris::recording::MarkKind::LostFrames);
    m.attr("MARK_TIME_GAP") = static_cast<int>(voltaris::recording::MarkKind::TimeGap);
    m.attr("MARK_RATE_CHANGE") = static_cast<int>(voltaris::recording::MarkKind::RateChange);
    m.attr("MARK_RESTART") = static_cast<int>(voltaris::recording::MarkKind::Restart);

    py::class_<OpenRecording> recording(m, "Recording", R"doc(A recording read back: a Voltaris HDF5 recording
(measure(record="run.h5"), voltaris-cli measure --record; also one whose
program stopped without closing it, as far as it was flushed) or a CSV
recording (record="run.csv", voltaris-cli measure --record run.csv).

Open it with voltaris.open_recording(path). Times are seconds from the
recording's first sample, values volts; the flags HRV_LOW and BAT_LOW come
back as codes 0 clear, 1 set, 2 undetermined (uint8) as in Kit.measure().
Spans are half-open, [start_s, end_s): pieces that meet share no sample.
Reading lets other Python threads run.

    with voltaris.open_recording("run.h5") as rec:
        for block in rec.iter_blocks(10.0, ["VSTS"]):   # an hour in bounded memory
            print(block["time_s"][0], block["VSTS"].max())
)doc");
    // Every property goes through get(), so once closed each one raises voltaris.Error.
    recording.def_property_readonly(
        "duration_s", [](const OpenRecording& r) { return r.get()->durationS(); },
        "float: Seconds from the first sample to the last.");
    recording.def_property_readonly(
        "sample_count", [](const OpenRecording& r) { return r.get()->sampleCount(); }, "int: Number of samples.");
    recording.def_property_readonly(
        "channels", [](const OpenRecording& r) { return r.get()->channelNames(); },
        "list[str]: The channel names in store order: VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, "
        "BAT_LOW.");
    recording.def_property_readonly(
        "metadata",
        [](const OpenRecording& r) {
            // `held` keeps the reader alive while its metadata is walked under the interpreter.
            const auto held = r.get();
            py::dict out;
            for (const auto& [name, text] : held->metadata()) out[py::str(name)] = text;
            return out;
        },
        "dict[str, str]: The recording's metadata as texts, {name: text} in the file's order (lists joined with "
        "\", \", lists of texts with newlines). `attrs` has the same with their types.");
    recording.def_property_readonly(
        "attrs", [](const OpenRecording& r) { return attributeDict(*r.get()); },
        "dict[str, Union[int, float, str, list[str], numpy.ndarray]]: The recording's metadata with its types, in "
        "the file's order: numbers as int or float (\"sample_rate_hz\": 12500.0, \"rule_check_level\": 0), lists "
        "of numbers as numpy arrays (\"register_values\", \"threshold_volts\"), texts as str (\"kit_type\", "
        "\"start_utc\") and lists of texts as list[str] (\"channel_names\", \"rule_check_lines\"). A CSV "
        "recording has only {\"format\": \"csv\", \"file\": name}.");
    recording.def_property_readonly(
        "marks", [](const OpenRecording& r) { return markArray(*r.get()); },
        R"doc(numpy.ndarray: Where the samples are not one even stream, as a numpy structured array with the fields
row (int64, the first sample after the mark), time_s (float64), kind (int32) and value (int64):
kind 1 MARK_LOST_FRAMES (value: damaged frames the link dropped), 2 MARK_TIME_GAP (samples missing by
the board's time), 3 MARK_RATE_CHANGE (the new sample period in microseconds), 4 MARK_RESTART (the board's
time went back, a new measurement; times go on after it, value 0). Empty for CSV and for an even run, e.g.
rec.marks[rec.marks["kind"] == voltaris.MARK_TIME_GAP]["row"].)doc");
    recording.def_property_readonly(
        "events",
        [](const OpenRecording& r) {
            const auto held = r.get();
            py::list out;
            for (const auto& e : held->events()) out.append(py::make_tuple(e.timeS, e.text));
            return out;
        },
        "list[tuple[float, str]]: The activity log's lines while it recorded: [(time_s, text), ...] (empty for "
        "CSV).");
    recording.def_property_readonly(
        "unfinished", [](const OpenRecording& r) { return r.get()->unfinished(); },
        "bool: True for an HDF5 recording whose program stopped without closing it.");
    recording.def_property_readonly(
        "summaries_damaged", [](const OpenRecording& r) { return r.get()->summariesDamaged(); },
        "str: Why the file's summary levels disagree with its samples (a file edited by another tool), or \"\". "
        "stats() then works from the samples: right, but at their cost.");
    // One text shared by the docstrings of read() and iter_blocks().
    const std::string samplesDict =
        "{\"time_s\": seconds from the first sample (float64), \"VSTS\", ...: volts (float64), \"BAT_LOW\", ...: "
        "codes (uint8)}. ";
    recording.def(
        "read",
        [](const OpenRecording& r, double start, std::optional<double> end,
           const std::optional<std::vector<std::string>>& channels) {
            const auto held = r.get();
            // The channels are checked before the span, so an unknown name raises KeyError even
            // for an empty span.
            const auto wanted = channelIndexes(*held, channels);
            const double to = spanEnd(start, end);
            // rowsFrom gives the half-open [start_s, end_s) of the docstring; the lookup runs
            // without the interpreter.
            const auto [first, last] = released([&](const StopCheck&) { return held->rowsFrom(start, to); });
            // An empty span, one past the end included, is voltaris.Error rather than an empty
            // dict.
            if (first == last) throw noSamples(start, end);
            return readRows(*held, first, last, wanted);
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(), py::arg("channels") = py::none(),
        sig("read",
            "(self, start_s: float = 0.0, end_s: Optional[float] = None, channels: Optional[Sequence[str]] = None) -> "
            "dict[str, numpy.ndarray]",
            "Every sample with start_s <= time_s < end_s (None: to the end, the last sample included) of the "
            "channels asked for (None: all), as Kit.measure() returns them: " +
                samplesDict + kFlagCodes +
                " Pieces that meet, read(0, 10) and read(10, 20), share no sample. voltaris.Error when the span "
                "holds no sample (also one past the end), ValueError for NaN or end_s before start_s, KeyError for "
                "an unknown channel, FileError when the file cannot be read."));
    recording.def(
        "iter_blocks",
        [](const py::object& self, double blockS, const std::optional<std::vector<std::string>>& channels) {
            // !(blockS > 0) refuses zero, negatives and NaN; infinity is refused too, since block
            // bounds are multiples of it.
            if (!(blockS > 0) || std::isinf(blockS))
                throw KitError(ErrorKind::BadValue, "block_s must be a positive number of seconds");
            // Channels are checked now, so an unknown name fails at iter_blocks() and not at the
            // first step; `self` is kept so the iterator holds the Recording.
            RecordingBlocks blocks{self, blockS, channelIndexes(*self.cast<const OpenRecording&>().get(), channels)};
            return blocks;
        },
        py::arg("block_s") = 10.0, py::arg("channels") = py::none(),
        sig("iter_blocks",
            "(self, block_s: float = 10.0, channels: Optional[Sequence[str]] = None) -> "
            "Iterator[dict[str, numpy.ndarray]]",
            "The whole recording a block at a time, each as read() returns it: " + samplesDict + kFlagCodes +
                " Block k holds the samples with k * block_s <= time_s < (k + 1) * block_s, the last one every "
                "sample to the end, so the blocks together hold every sample once (sample_count in all); a "
                "block without samples (inside a time gap) is left out. Only one block is in memory at a time "
                "unless the loop keeps them: an hour at 12.5 ksps reads in about 10 MB a block. KeyError for an "
                "unknown channel, ValueError for a block_s that is not a positive number."));
    recording.def(
        "to_dataframe",
        [](const OpenRecording& r, double start, std::optional<double> end,
           const std::optional<std::vector<std::string>>& channels) {
            py::object pandas;
            // pandas is imported only here, so the module works without it.
            try {
                pandas = py::module_::import("pandas");
            } catch (py::error_already_set& e) {
                // Only an ImportError is replaced; any other import failure propagates as it is.
                if (!e.matches(PyExc_ImportError)) throw;
                // The new ImportError gets the original as its __cause__, and error_already_set
                // then raises what is set.
                py::raise_from(e, PyExc_ImportError,
                               "Recording.to_dataframe() needs pandas, which is not installed (apt-get install "
                               "python3-pandas, or pip install pandas); Recording.read() gives the same columns as "
                               "numpy arrays");
                throw py::error_already_set();
            }
            const auto held = r.get();
            const auto wanted = channelIndexes(*held, channels);
            const double to = spanEnd(start, end);
            const auto [first, last] = released([&](const StopCheck&) { return held->rowsFrom(start, to); });
            if (first == last) throw noSamples(start, end);
            py::dict columns = readRows(*held, first, last, wanted);
            // time_s is popped out so it becomes the index instead of a column; the other keys
            // become columns in the dict's order.
            py::object time = columns.attr("pop")("time_s");
            return pandas.attr("DataFrame")(columns,
                                            py::arg("index") = pandas.attr("Index")(time, py::arg("name") = "time_s"));
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(), py::arg("channels") = py::none(),
        sig("to_dataframe",
            "(self, start_s: float = 0.0, end_s: Optional[float] = None, channels: Optional[Sequence[str]] = None) -> "
            "Any",
            std::string(
                "read(start_s, end_s, channels) as a pandas DataFrame: one column a channel (volts, float64; ") +
                kFlagCodes +
                "), indexed by time_s, seconds from the first sample. pandas is optional: ImportError, saying so, "
                "where it is not installed. The same errors as read()."));
    recording.def(
        "stats",
        [](const OpenRecording& r, double start, std::optional<double> end) {
            const auto held = r.get();
            const auto& reader = *held;
            const double to = spanEnd(start, end);
            // The figures and the flag counts share one release of the interpreter; rowsBetween
            // gives the span with both ends included, as the docstring says.
            auto [stats, flags] = released([&](const StopCheck& stop) {
                auto figures = reader.stats(start, to);
                const auto [first, last] = reader.rowsBetween(start, to);
                return std::make_pair(std::move(figures), flagCounts(reader, first, last, stop));
            });
            // An empty optional means the file could not be read, not an empty span.
            if (!stats) throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
            if (stats->samples == 0) throw noSamples(start, end);
            py::dict out;
            // `flag` walks `flags` in the order flag channels appear in stats->channels, which
            // must be the order flagCounts counts them in: HRV_LOW, then BAT_LOW.
            std::size_t flag = 0;
            for (const auto& c : stats->channels) {
                py::dict one;
                if (isFlagChannel(c.name)) {
                    const auto& n = flags[flag++];
                    // Shares of all counted rows: with 6 clear, 3 set and 1 undetermined, set is
                    // 0.3 and undetermined 0.1; with no rows counted both are 0.
                    const double all = static_cast<double>(n[0] + n[1] + n[2]);
                    one["set"] = all > 0 ? static_cast<double>(n[1]) / all : 0.0;
                    one["undetermined"] = all > 0 ? static_cast<double>(n[2]) / all : 0.0;
                } else {
                    one["min"] = c.min;
                    one["mean"] = c.mean;
                    one["max"] = c.max;
                    one["std"] = c.std;
                }
                out[py::str(c.name)] = one;
            }
            return out;
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(),
        sig("stats", "(self, start_s: float = 0.0, end_s: Optional[float] = None) -> dict[str, dict[str, float]]",
            "Figures of every channel between start_s and end_s (None: the end), both ends included. The "
            "voltages: {\"min\", \"mean\", \"max\", \"std\"} in volts; long spans come from the summary levels "
            "(min and max stay exact). The flags HRV_LOW and BAT_LOW (codes 0 clear, 1 set, 2 undetermined): "
            "{\"set\", \"undetermined\"}, the share (0 to 1) of the span's samples with the flag set and with it "
            "undetermined (the supply at or below 0.9 V), counted from the samples; at one rate that is the "
            "share of the time. voltaris.Error when the span holds no sample, ValueError for NaN or end_s before "
            "start_s."));
    recording.def(
        "crossings",
        [](const OpenRecording& r, const std::string& channel, const py::object& level, double hysteresis, double start,
           std::optional<double> end) {
            const auto held = r.get();
            // The span is checked before the level, so an empty span raises voltaris.Error first.
            const auto span = offlineSpan(*held, start, end);
            // The level is turned into text with the interpreter held, as it reads a Python
            // object.
            const std::string levelName = levelText(level);
            auto found = released([&](const StopCheck& stop) {
                // The analysis goes on while its callback answers true, the opposite of the stop
                // check.
                return voltaris::analysis::recordingCrossings(*held, channel, levelName, hysteresis, span,
                                                              [&stop] { return !stop(); });
            });
            // An empty Parsed result carries the error; analysisError picks its Python type.
            if (!found) throw analysisError(found);
            return crossingArray(*found);
        },
        py::arg("channel"), py::arg("level"), py::arg("hysteresis") = 0.0, py::arg("start_s") = 0.0,
        py::arg("end_s") = py::none(),
        sig("crossings",
            "(self, channel: str, level: Union[float, str], hysteresis: float = 0.0, start_s: float = 0.0, end_s: "
            "Optional[float] = None) -> numpy.ndarray",
            "Every crossing of level (volts, or a threshold name of the recording such as \"v_cs_hi\") by channel "
            "between start_s and end_s (None: the end), as voltaris-cli crossings finds them: a structured array "
            "(time_s float64, seconds from the first sample; rising bool). The span's first sample, and the "
            "first after a marked gap, set the state and are no crossing; with hysteresis H the state flips to "
            "above at level + H/2 and to below at level - H/2 (with 0: below level). KeyError for an unknown "
            "channel or level name, ValueError for a malformed level, a negative hysteresis, NaN or end_s before "
            "start_s, voltaris.Error when the span holds no sample."));
    recording.def(
        "measures",
        [](const OpenRecording& r, double start, std::optional<double> end, const py::object& capacitance,
           const py::object& charge) {
            const auto held = r.get();
            const auto span = offlineSpan(*held, start, end);
            // The Python arguments become the same texts the command line takes, and measureSetup
            // parses them before any sample is read.
            const auto setup =
                voltaris::analysis::measureSetup(*held, capacitanceTexts(capacitance), chargeTexts(charge));
            if (!setup) throw analysisError(setup);
            // The figures are worked out without the interpreter; Ctrl+C ends them through the
            // stop check.
            auto figures = released([&](const StopCheck& stop) {
                return voltaris::analysis::recordingMeasures(*held, *setup, span, [&stop] { return !stop(); });
            });
            if (!figures) throw analysisError(figures);
            return figuresDict(*figures);
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(), py::arg("capacitance") = py::none(),
        py::arg("charge") = py::none(),
        sig("measures",
            "(self, start_s: float = 0.0, end_s: Optional[float] = None, capacitance: Optional[dict[str, float]] = "
            "None, charge: Optional[list[Union[str, tuple[str, Union[float, str], Union[float, str]]]]] = None) -> "
            "dict[str, Any]",
            "The figures of voltaris-cli measures between start_s and end_s (None: the end): {\"samples\", "
            "\"first_s\", \"last_s\", \"voltages\": {channel: {\"first\", \"last\", \"slope\"}} (volts, V/s; slope "
            "None below two times), \"energies\": {channel: {\"farads\", \"first_j\", \"last_j\", \"change_j\", "
            "\"mean_power_w\"}} for each channel of capacitance ({channel: farads}; 1/2 C V^2 of the first and "
            "last samples), \"flags\": {flag: {\"set\", \"undetermined\", \"rising_edges\"}} (shares 0 to 1 of the "
            "samples), \"charges\": [{\"channel\", \"from_v\", \"to_v\", \"seconds\", \"start_s\", \"end_s\"}] for "
            "each of charge (\"CH=A:B\" or (channel, a, b), a and b volts or threshold names; None where not "
            "reached), \"lines\": the lines voltaris-cli prints}. Errors as crossings()."));
    recording.def(
        "close", [](OpenRecording& r) { r.close(); },
        sig("close", "(self) -> None",
            "Lets go of the file (once a read running in another thread is done); later reads raise "
            "voltaris.Error."));
    recording.def(
        "__enter__", [](py::object self) { return self; }, sig("__enter__", "(self) -> Recording", ""));
    recording.def(
        "__exit__", [](OpenRecording& r, const py::object&, const py::object&, const py::object&) { r.close(); },
        sig("__exit__", "(self, kind: object, value: object, traceback: object) -> None", "Closes the recording."));
    recording.def(
        "__repr__",
        [](const OpenRecording& r) {
            // Reads `reader` directly instead of through get(), so a closed recording still has a
            // repr.
            return "<voltaris.Recording " + (r.reader ? r.reader->file().string() : std::string("closed")) + ">";
        },
        sig("__repr__", "(self) -> str", ""));
    // Only __iter__ and __next__ are bound, so Python can use the object in a for loop but not
    // make one.
    py::class_<RecordingBlocks>(m, "RecordingBlocks", "The iterator of Recording.iter_blocks().")
        .def(
            "__iter__", [](py::object self) { return self; }, sig("__iter__", "(self) -> RecordingBlocks", ""))
        .def("__next__", &RecordingBlocks::step,
             sig("__next__", "(self) -> dict[str, numpy.ndarray]", "The next block; StopIteration after the last."));
    m.def(
        "open_recording",
        [](const std::filesystem::path& file) {
            // Opening touches the file, so it runs without the interpreter; the OpenRecording is
            // moved out of released().
            return released([&](const StopCheck&) {
                std::string why;
                OpenRecording r{voltaris::recording::Reader::open(file, why)};
                // `why` is filled by open() when it fails and becomes the FileError's text.
                if (!r.reader) throw KitError(ErrorKind::File, why);
                return r;
            });
        },
        py::arg("path"),
        sig("open_recording", "(path: Union[str, os.PathLike[str]]) -> Recording",
            "Opens a recording for reading: a Voltaris HDF5 recording (.h5) or a CSV recording. Returns a "
            "voltaris.Recording; FileError when the file cannot be read or is neither kind."));
    m.def(
        "_wait_for_calls",
        [](double seconds) { return released([&](const StopCheck&) { return callsInFlight.waitForOthers(seconds); }); },
        py::arg("seconds"),
        sig("_wait_for_calls", "(seconds: float) -> bool",
            "Waits until no call of another thread runs without the interpreter; False when one still does after "
            "`seconds`."));
    m.def(
        "recover",
        [](const std::filesystem::path& file) {
            return released([&](const StopCheck&) {
                voltaris::recording::RecoverResult result;
                // recover() returns a reason only when it failed; no reason means `result` is
                // filled.
                if (auto why = voltaris::recording::recover(file, result)) throw KitError(ErrorKind::File, *why);
                return result;
            });
        },
        py::arg("path"),
        sig("recover", "(path: Union[str, os.PathLike[str]]) -> Recovered",
            "Finishes an HDF5 recording whose program stopped without closing it (killed, crashed, power lost), as "
            "`voltaris-cli recover` does: what was saved becomes a closed file that every HDF5 reader opens. Returns "
            "what it holds (samples, duration_s, was_complete: nothing was to be done). FileError when it cannot; "
            "the file is then as it was. Not while the file is open in this process."));
    py::class_<voltaris::recording::RecoverResult>(m, "Recovered", "What voltaris.recover() made of a recording.")
        .def_readonly("samples", &voltaris::recording::RecoverResult::samples, "int: Samples the file holds.")
        .def_readonly("duration_s", &voltaris::recording::RecoverResult::durationS,
                      "float: Seconds from its first sample to its last.")
        .def_readonly("was_complete", &voltaris::recording::RecoverResult::wasComplete,
                      "bool: True when the file had been closed properly: nothing was changed.")
        .def("__repr__", [](const voltaris::recording::RecoverResult& r) {
            return "<voltaris.Recovered samples=" + std::to_string(r.samples) + (r.wasComplete ? " was_complete" : "") +
                   ">";
        });

    m.def(
        "_list_kits",
        [] {
            // Listing scans devices, so it runs without the interpreter.
            const auto kits = released([](const StopCheck&) {
                const voltaris::SystemRoots roots;
                // libusb only where sysfs shows no USB at all, as voltaris-cli list does.
                const auto onLibusb = voltaris::sysfsShowsUsb(roots) ? std::vector<voltaris::FtdiUsbDevice>{}
                                                                     : voltaris::makeLibFtdiApi()->findAll();
                // The list is built from sysfs, plus whatever libusb found when sysfs showed no
                // USB.
                return voltaris::listKits(roots, voltaris::kDeviceDescription, onLibusb);
            });
            py::list out;
            for (const auto& k : kits) {
                // The line's last column, after the quoted description.
                const auto at = k.line.rfind("\"  ");
                // The state column begins three characters after the quote and two spaces; a line
                // without them gives an empty state.
                out.append(py::make_tuple(k.port, k.serialNumber,
                                          at == std::string::npos ? std::string() : k.line.substr(at + 3)));
            }
            return out;
        },
        sig("_list_kits", "() -> list[tuple[str, str, str]]", "The kits plugged in: (port, serial, state) each."));

    py::class_<KitSession, KitHolder> kit(m, "Kit",
                                          R"doc(A QVKIT6200 or QVKIT6202 kit on its USB link, or the simulated one.

Kit(port=None, timeout=5.0, verbose=False) opens the port and waits up to
`timeout` seconds for the kit to answer. `port` takes what voltaris-cli's
--port takes: "auto" (the kit's USB bridge, by libftdi1 or as a serial
port), "ftdi", "serial:/dev/ttyUSB0", "SN:FT5ABC12" (voltaris.list_kits()),
"sim" or "sim:6202" (the simulated QVKIT6200 or QVKIT6202, in this
process). None means [Device] Port of ./settings.ini, else "auto".

Every operation goes through the same handlers as the window's buttons, with
their guards, commands and waits; questions the window would ask are answered
yes, as voltaris-cli answers them. A refused request raises voltaris.Refused
with the message box's text, a kit that is gone or silent raises
voltaris.LinkError (LinkTimeout when it did not answer in time), a file
voltaris.FileError. Waits let other Python threads run, and Ctrl+C ends them
(KeyboardInterrupt; a measurement is stopped first). Any thread may call:
while a measurement runs, link_counters(), waits(), log() and closed answer
at once, the other calls within 50 ms.

The activity log goes to logging.getLogger("voltaris"): red lines as ERROR,
the rule check's and the editing's navy lines as DEBUG, the others INFO.

Use it as a context manager, or call close():

    with voltaris.Kit("sim") as kit:
        kit.mode = "application"
        data = kit.measure(2.0, "12.5k")
)doc");
    kit.def(py::init([](const std::optional<std::string>& port, double timeout, bool verbose) {
                // The data directory is found before the interpreter is let go and handed to the
                // session.
                const std::filesystem::path data = installedDataDirectory();
                return released([&](const StopCheck& stop) {
                    // The connect wait runs without the interpreter, with the stop check, so
                    // Ctrl+C ends it; the KitHolder makes SessionDeleter free the session.
                    return KitHolder(new KitSession(port.value_or(""), timeout, verbose, data, stop));
                });
            }),
            py::arg("port") = py::none(), py::arg("timeout") = 5.0, py::arg("verbose") = false,
            sig("__init__", "(self, port: Optional[str] = None, timeout: float = 5.0, verbose: bool = False) -> None",
                "Opens the port and waits for the kit; raises LinkTimeout when it does not connect in time. With "
                "verbose=True every activity-log line is also mirrored to standard error."));
    kit.def(
        "close", [](KitSession& s) { released([&](const StopCheck&) { s.close(); }); },
        sig("close", "(self) -> None",
            "Stops a running measurement (also one in another thread, which then returns what it has, its "
            "recording finished), sends the board its stop command and closes the link. Further calls raise "
            "voltaris.Error; closing twice does nothing."));
    kit.def(
        "__enter__", [](py::object self) { return self; }, sig("__enter__", "(self) -> Kit", ""));
    kit.def(
        "__exit__",
        [](KitSession& s, const py::object&, const py::object&, const py::object&) {
            released([&](const StopCheck&) { s.close(); });
            // False lets an exception of the with-block propagate.
            return false;
        },
        sig("__exit__", "(self, kind: object, value: object, traceback: object) -> bool",
            "Closes the kit (see close())."));
    // These two are bound directly and run with the interpreter held, so they answer at once.
    kit.def_property_readonly("closed", &KitSession::closed, "bool: True once close() has run.");
    kit.def_property_readonly("port", &KitSession::port, "str: The port the kit was opened on, e.g. \"sim:6202\".");
    kit.def(
        "__repr__",
        [](const KitSession& s) {
            return "<voltaris.Kit port='" + s.port() + "'" + (s.closed() ? " closed" : "") + ">";
        },
        sig("__repr__", "(self) -> str", ""));
    kit.def(
        "info",
        [](KitSession& s) {
            const auto values = released([&](const StopCheck&) { return s.info(); });
            py::dict out;
            for (const auto& [name, value] : values) out[py::str(name)] = value;
            return out;
        },
        sig("info", "(self) -> dict[str, str]",
            "The board's features, as `voltaris-cli info` prints them: {name: text}, e.g. {\"hw_type\": \"0x55\", "
            "...}."));
    kit.def_property(
        "mode", [](KitSession& s) { return released([&](const StopCheck&) { return s.mode(); }); },
        [](KitSession& s, const std::string& mode) { released([&](const StopCheck&) { s.setMode(mode); }); },
        "str: The chip's operating mode, \"application\" or \"configure\". Setting it runs the mode changeover: "
        "configure mode stops a measurement and puts the switches in their configure positions.");
    kit.def_property(
        "interface", [](KitSession& s) { return released([&](const StopCheck&) { return s.interface(); }); },
        [](KitSession& s, const std::string& interface) {
            released([&](const StopCheck&) { s.setInterface(interface); });
        },
        "str: The chip's configuration interface, \"i2c\" or \"spi\". SPI to I2C runs the Init sequence. Refused "
        "while a measurement runs.");
    kit.def(
        "switch",
        [](KitSession& s, const std::string& name, bool closed) {
            released([&](const StopCheck&) { s.setSwitch(name, closed); });
        },
        py::arg("name"), py::arg("closed") = true,
        sig("switch", "(self, name: str, closed: bool = True) -> None",
            "Opens or closes a board switch by its --switch name: \"hrv-connect\", \"hrv-discharge\", "
            "\"lts-connect\", \"lts-discharge\", \"sts-discharge\". Raises Refused when the switch's interlock "
            "keeps it (in configure mode the switches are locked)."));
    kit.def(
        "switches",
        [](KitSession& s) {
            const auto states = released([&](const StopCheck&) { return s.switches(); });
            py::dict out;
            for (const auto& [name, closed] : states) out[py::str(name)] = closed;
            return out;
        },
        sig("switches", "(self) -> dict[str, bool]", "The five board switches: {name: closed}."));
    kit.def(
        "read_registers",
        [](KitSession& s) {
            const auto values = released([&](const StopCheck&) { return s.readRegisters(); });
            py::dict out;
            // Only the first value under a name is kept, so a name repeated in the tree keeps its
            // first value, in tree order.
            for (const auto& [name, value] : values)
                if (!out.contains(name)) out[py::str(name)] = value;
            return out;
        },
        sig("read_registers", "(self) -> dict[str, int]",
            "Reads all EEPROM registers of the chip into the register tree (configure mode only, else Refused), "
            "then returns every register of the tree: {name: value}, in tree order."));
    kit.def(
        "set_register",
        [](KitSession& s, const py::object& reg, int value, bool strict) {
            // A str is a register name; anything else is cast to an int address, both set with the
            // interpreter let go.
            if (py::isinstance<py::str>(reg)) {
                const auto name = reg.cast<std::string>();
                return released([&](const StopCheck&) { return s.setRegister(name, value, strict); });
            }
            const int address = reg.cast<int>();
            return released([&](const StopCheck&) { return s.setRegister(address, value, strict); });
        },
        py::arg("register"), py::arg("value"), py::arg("strict") = false,
        sig("set_register", "(self, register: Union[str, int], value: int, strict: bool = False) -> int",
            "Sets a register of the tree, by name (\"reg_v_bat_max_hi\") or address (0x40, the same register), "
            "to value (0..255) and returns the register's value after spreading it over its bitfields and bits "
            "(bits that belong to none read back 0; with strict=True such bits raise ValueError instead). Nothing "
            "is sent to the chip: write_registers() does that. KeyError for an unknown register."));
    kit.def(
        "fields",
        [](KitSession& s) {
            const auto values = released([&](const StopCheck&) { return s.fields(); });
            py::dict out;
            for (const auto& [name, value] : values)
                if (!out.contains(name)) out[py::str(name)] = value;
            return out;
        },
        sig("fields", "(self) -> dict[str, int]",
            "Every bitfield and single bit of the register tree: {name: value}, in tree order, e.g. "
            "{\"v_bat_max_hi\": 55, ...}."));
    kit.def(
        "set_field",
        [](KitSession& s, const std::string& name, int value) {
            return released([&](const StopCheck&) { return s.setField(name, value); });
        },
        py::arg("name"), py::arg("value"),
        sig("set_field", "(self, name: str, value: int) -> int",
            "Sets a bitfield or single bit of the tree by name to value (0 .. its largest value, 0 or 1 for a bit); "
            "the other bits of its register keep theirs. Returns the field's value. Nothing is sent to the chip. "
            "KeyError for an unknown name, ValueError for a value it cannot hold."));
    kit.def(
        "check",
        [](KitSession& s) {
            // The rule check's level and lines come back as a pair and leave as a tuple.
            auto [level, lines] = released([&](const StopCheck&) { return s.check(); });
            return py::make_tuple(level, py::cast(lines));
        },
        sig("check", "(self) -> tuple[int, list[str]]",
            "Runs the rule check on the register tree: (level, lines), level 0 none, 1 WARNING, 2 ERROR, 3 FATAL, "
            "and the lines as `voltaris-cli tree --check` prints them."));
    kit.def(
        "thresholds",
        [](KitSession& s) {
            const auto levels = released([&](const StopCheck&) { return s.thresholds(); });
            py::dict out;
            for (const auto& [name, volts] : levels) out[py::str(name)] = volts;
            return out;
        },
        sig("thresholds", "(self) -> dict[str, float]",
            "The threshold levels the charts draw, from the register tree's values now: {\"v_bat_max_hi\": volts, "
            "\"v_bat_max_lo\", \"v_apl_max_hi\", \"v_apl_max_lo\", \"v_ulp_ldo\", \"v_bat_min_hi_con\", "
            "\"v_bat_min_lo\", \"v_cs_hi\", \"v_bat_min_hi_dis\"}. Refused until the registers were read "
            "(read_registers(), configure mode) or loaded (load_config())."));
    kit.def(
        "write_registers", [](KitSession& s) { released([&](const StopCheck&) { s.writeRegisters(); }); },
        sig("write_registers", "(self) -> None",
            "Writes all EEPROM registers of the tree to the chip, after the rule check. Raises Refused with the "
            "message box's text (FATAL finding, application mode, a write the board reported failed) or "
            "LinkError when the board does not answer."));
    kit.def(
        "load_config",
        [](KitSession& s, const std::filesystem::path& file) {
            released([&](const StopCheck&) { s.loadConfig(file); });
        },
        py::arg("file"),
        sig("load_config", "(self, file: Union[str, os.PathLike[str]]) -> None",
            "Loads a configuration file (*.qv6200cfg) as the window's Open does: registers into the tree, mode, "
            "interface and switches replayed on the kit, then the rule check. FileError when it is refused."));
    kit.def(
        "save_config",
        [](KitSession& s, const std::filesystem::path& file) {
            released([&](const StopCheck&) { s.saveConfig(file); });
        },
        py::arg("file"),
        sig("save_config", "(self, file: Union[str, os.PathLike[str]]) -> None",
            "Saves the tree, mode, interface and switches as the window's Save does (the file is updated in place "
            "through a file beside it). FileError when it cannot be written."));
    kit.def(
        "measure",
        [](KitSession& s, double seconds, const py::object& rate, const std::optional<RecordArgument>& record,
           bool overwrite) {
            // The rate and the files are checked with the interpreter held, so a bad value raises
            // before anything is sent to the kit.
            const std::string name = rateName(rate);
            const RecordRequest request = recordRequest(record, overwrite);
            // The stop check is handed to measure(), so Ctrl+C stops the measurement, which then
            // ends and the KeyboardInterrupt is raised.
            auto result = released([&](const StopCheck& stop) { return s.measure(seconds, name, request, stop); });
            // The columns are moved into numpy arrays, not copied.
            return toDict(std::move(result.columns));
        },
        py::arg("seconds"), py::arg("rate") = "3.125k", py::arg("record") = py::none(), py::arg("overwrite") = false,
        sig("measure",
            "(self, seconds: float, rate: Union[str, int] = '3.125k', record: Optional[Union[str, os.PathLike[str], "
            "list[Union[str, os.PathLike[str]]]]] = None, overwrite: bool = False) -> "
            "dict[str, numpy.ndarray]",
            R"doc(Measures for `seconds` as the Measure page's button does (application mode;
it puts the switches into their measuring positions) at `rate` "12.5k",
"6.26k" (also "6.25k": it runs at 6,250 Hz) or "3.125k", or 12500, 6250,
3125 samples per second, and returns every sample:

    {"time_s": seconds from the first sample (float64),
     "VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP": volts (float64),
     "HRV_LOW", "BAT_LOW": 0 clear, 1 set, 2 undetermined (supply below 0.9 V) (uint8)}

With record=FILE (or a list of files) every sample also goes into each file
as it arrives, in the format its name asks for: .csv (CSV) or .h5 / .hdf5
(HDF5), as voltaris-cli measure --record writes them; any other name raises
ValueError before anything is measured. An existing file is refused
(FileError) unless overwrite=True. voltaris.open_recording() reads both. The
same as start(rate, record, duration_s=seconds).wait(), in this thread. Ctrl+C
stops the measurement and raises KeyboardInterrupt; close() from another
thread stops it and it returns what it has; a kit lost on the way raises
LinkError.)doc"));
    kit.def(
        "_start",
        [](KitSession& s, const py::object& rate, const std::optional<RecordArgument>& record, bool overwrite,
           const std::optional<TriggerArgument>& trigger, double hysteresis, std::optional<double> preS,
           std::optional<double> postS) {
            const std::string name = rateName(rate);
            const RecordRequest request = recordRequest(record, overwrite);
            // The triggers are checked too before start(), so a bad hysteresis or window raises
            // before the kit runs.
            const TriggerRequest triggers = triggerRequest(trigger, hysteresis, preS, postS);
            released([&](const StopCheck&) { s.start(name, request, triggers); });
        },
        py::arg("rate"), py::arg("record") = py::none(), py::arg("overwrite") = false, py::arg("trigger") = py::none(),
        py::arg("hysteresis") = 0.0, py::arg("pre_s") = py::none(), py::arg("post_s") = py::none(),
        sig("_start",
            "(self, rate: Union[str, int], record: Optional[Union[str, os.PathLike[str], list[Union[str, "
            "os.PathLike[str]]]]] = None, overwrite: bool = False, trigger: Optional[Union[str, list[str]]] = None, "
            "hysteresis: float = 0.0, pre_s: Optional[float] = None, post_s: Optional[float] = None) -> None",
            "Starts the measurement of start()."));
    // Read with the interpreter held and not through released(), so it answers at once.
    kit.def_property_readonly(
        "_trigger_times", [](KitSession& s) { return s.triggerTimes(); },
        "list[float]: The running (or last) measurement's trigger times so far.");
    kit.def(
        "wait_for",
        [](KitSession& s, const std::string& condition, std::optional<double> timeout, const py::object& rate,
           double hysteresis) {
            const std::string name = rateName(rate);
            const WaitResult result =
                released([&](const StopCheck& stop) { return s.waitFor(condition, timeout, hysteresis, name, stop); });
            // An empty time means nothing triggered within the timeout.
            if (!result.timeS) {
                // The built-in TimeoutError is set directly, not LinkTimeout, since the kit
                // answered and only the condition never held.
                PyErr_SetString(PyExc_TimeoutError, ("no trigger " + condition + " within " +
                                                     voltaris::decimalText(timeout.value_or(0)) + " s")
                                                        .c_str());
                throw py::error_already_set();
            }
            return *result.timeS;
        },
        py::arg("condition"), py::arg("timeout") = py::none(), py::arg("rate") = "3.125k", py::arg("hysteresis") = 0.0,
        sig("wait_for",
            "(self, condition: str, timeout: Optional[float] = None, rate: Union[str, int] = '3.125k', "
            "hysteresis: float = 0.0) -> float",
            R"doc(Measures at `rate` until `condition` triggers, then stops, and returns the
trigger's time in seconds from the measurement's first sample.

`condition` is "CH>L" (a rising crossing of L) or "CH<L" (a falling one),
as voltaris-cli measure --trigger takes it: L is volts or the name of a
threshold level known now (thresholds(); "v_cs_hi" always). `hysteresis`
in volts: rising at L + H/2 or more, falling at L - H/2 or less (with 0:
below L). The first sample sets the state and is no trigger.

    kit.wait_for("VSUP<2.0", timeout=60)   # the first brown-out

Raises TimeoutError when nothing triggered within `timeout` seconds (None:
waits as long as it takes), ValueError for a malformed condition, KeyError
for an unknown channel or level. Keeps no samples, so it may wait for days;
Ctrl+C stops it and raises KeyboardInterrupt.)doc"));
    kit.def(
        "_run",
        [](KitSession& s, std::optional<double> seconds) {
            // run() gets the stop check, so Ctrl+C ends the wait.
            auto result = released([&](const StopCheck& stop) { return s.run(seconds, stop); });
            return toDict(std::move(result.columns));
        },
        py::arg("seconds") = py::none(),
        sig("_run", "(self, seconds: Optional[float] = None) -> dict[str, numpy.ndarray]",
            "Runs the measurement of start() until it ends and returns its samples."));
    // Called with the interpreter held and not through released(): it only asks the measurement to
    // end.
    kit.def(
        "_stop_run", [](KitSession& s) { s.requestStop(); },
        sig("_stop_run", "(self) -> None", "Asks the running measurement to end, without waiting."));
    // Waits without the interpreter, so the measuring thread can take it back meanwhile.
    kit.def(
        "_wait_idle",
        [](KitSession& s, double seconds) { return released([&](const StopCheck&) { return s.waitIdle(seconds); }); },
        py::arg("seconds"),
        sig("_wait_idle", "(self, seconds: float) -> bool",
            "Waits until no measurement of another thread runs; False when one still does after `seconds`."));
    // Bound directly, so it is read with the interpreter held.
    kit.def_property_readonly("_samples_so_far", &KitSession::samplesSoFar,
                              "int: Samples the running measurement collected so far.");
    kit.def(
        "_stream_start",
        [](KitSession& s, const py::object& rate, const std::optional<RecordArgument>& record, bool overwrite) {
            const std::string name = rateName(rate);
            const RecordRequest request = recordRequest(record, overwrite);
            released([&](const StopCheck&) { s.startStream(name, request); });
        },
        py::arg("rate"), py::arg("record") = py::none(), py::arg("overwrite") = false,
        sig("_stream_start",
            "(self, rate: Union[str, int], record: Optional[Union[str, os.PathLike[str], list[Union[str, "
            "os.PathLike[str]]]]] = None, overwrite: bool = False) -> None",
            "Starts the measurement of stream()."));
    kit.def(
        "_stream_block",
        [](KitSession& s, double seconds) {
            // Each block's wait gets the stop check, so Ctrl+C ends a stream between or inside
            // blocks.
            auto result = released([&](const StopCheck& stop) { return s.streamBlock(seconds, stop); });
            // `ended` tells Python that this block was the last.
            return py::make_tuple(toDict(std::move(result.columns)), result.ended);
        },
        py::arg("seconds"),
        sig("_stream_block", "(self, seconds: float) -> tuple[dict[str, numpy.ndarray], bool]",
            "The next block of stream(): (samples, ended)."));
    kit.def(
        "_stream_stop", [](KitSession& s) { released([&](const StopCheck&) { s.stopStream(); }); },
        sig("_stream_stop", "(self) -> None", "Ends the measurement of stream()."));
    kit.def(
        "link_counters",
        [](KitSession& s) {
            const auto c = released([&](const StopCheck&) { return s.linkCounters(); });
            py::dict out;
            out["frames_received"] = c.framesReceived;
            // frames_dropped is worked out from the counters, unlike the other entries read
            // directly.
            out["frames_dropped"] = c.framesDropped();
            out["dropped_header"] = c.droppedHeader;
            out["dropped_payload"] = c.droppedPayload;
            out["dropped_end_byte"] = c.droppedEndByte;
            out["dropped_length"] = c.droppedLength;
            out["bytes_skipped"] = c.bytesSkipped;
            return out;
        },
        sig("link_counters", "(self) -> dict[str, int]",
            "What the receive path made of the link's bytes since the kit connected, as `voltaris-cli measure` "
            "ends: {\"frames_received\", \"frames_dropped\" (with \"dropped_header\", \"dropped_payload\", "
            "\"dropped_end_byte\", \"dropped_length\"), \"bytes_skipped\"}. On a sound link nothing is dropped or "
            "skipped. Answers at once, also while a measurement runs."));
    kit.def(
        "waits",
        [](KitSession& s) {
            const auto t = released([&](const StopCheck&) { return s.waits(); });
            py::dict out;
            out["answered"] = t.answered;
            out["late"] = t.late;
            return out;
        },
        sig("waits", "(self) -> dict[str, int]",
            "The command waits so far: {\"answered\": in time, \"late\": answered after the wait gave up}."));
    // Bound directly, with the interpreter held, so it answers at once, also during a measurement.
    kit.def("log", &KitSession::logTail,
            sig("log", "(self) -> list[str]",
                "The last activity-log lines (up to 50), oldest first, each with its time stamp."));
}

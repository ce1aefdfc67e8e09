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
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "Version.h"
#include "python/ArrayCache.h"
#include "python/KitSession.h"
#include "recording/Reader.h"

namespace py = pybind11;
using namespace voltaris::python;

namespace {

constexpr const char* kModuleName = "voltaris._voltaris";

// The stop check of one call: runs the signal handlers with the interpreter
// held, and keeps their exception (KeyboardInterrupt) for after the call.
class Interrupt {
public:
    StopCheck check() {
        return [this] {
            if (error_) return true;
            py::gil_scoped_acquire hold;
            if (PyErr_CheckSignals() == 0) return false;
            error_.emplace();  // fetches the handler's exception
            return true;
        };
    }
    void rethrow() {
        if (error_) throw *error_;
    }

private:
    std::optional<py::error_already_set> error_;
};

// Runs f(stopCheck) without the interpreter; an interrupt wins over the
// error it caused.
template <class F>
auto released(F&& f) {
    Interrupt interrupt;
    using Result = std::invoke_result_t<F, const StopCheck&>;
    std::exception_ptr failure;
    const StopCheck stop = interrupt.check();
    if constexpr (std::is_void_v<Result>) {
        {
            py::gil_scoped_release free;
            try {
                f(stop);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        interrupt.rethrow();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        {
            py::gil_scoped_release free;
            try {
                result.emplace(f(stop));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        interrupt.rethrow();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// A numpy array that owns the vector's buffer: no copy.
template <class T>
py::array_t<T> owningArray(std::vector<T>&& values) {
    if (values.empty()) return py::array_t<T>(0);
    auto* heap = new std::vector<T>(std::move(values));
    py::capsule owner(heap, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(heap->size()), heap->data(), owner);
}

// A buffer from ArrayCache and the size it was handed out with.
struct CachedBuffer {
    void* data;
    std::size_t size;
    static void handBack(void* p) {
        const auto* b = static_cast<CachedBuffer*>(p);
        ArrayCache::instance().give(b->data, b->size);
        delete b;
    }
};

// An uninitialised array of n values for a read to fill; a large one in memory
// kept from earlier reads' arrays.
template <class T>
py::array_t<T> readArray(py::ssize_t n) {
    const auto bytes = static_cast<std::size_t>(n) * sizeof(T);
    if (bytes < ArrayCache::kMinBytes) return py::array_t<T>(n);
    std::size_t size = 0;
    void* data = ArrayCache::instance().take(bytes, size);
    if (!data) throw std::bad_alloc();
    // Handed back should the capsule not come about; then the capsule owns it.
    std::unique_ptr<CachedBuffer, void (*)(void*)> buffer(new CachedBuffer{data, size}, &CachedBuffer::handBack);
    py::capsule owner(buffer.get(), &CachedBuffer::handBack);
    buffer.release();
    return py::array_t<T>(n, static_cast<T*>(data), owner);
}

constexpr std::array<const char*, 8> kVoltageNames = {"VHRV",  "VSTS",  "VLTS",  "VSUP",
                                                      "VAUX0", "VAUX1", "VAUX2", "VAPP"};

// record= takes one file or a list of them.
using RecordArgument = std::variant<std::filesystem::path, std::vector<std::filesystem::path>>;
RecordRequest recordRequest(const std::optional<RecordArgument>& record, bool overwrite) {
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
    out["time_s"] = owningArray(std::move(c.timeS));
    for (std::size_t ch = 0; ch < kVoltageNames.size(); ++ch)
        out[kVoltageNames[ch]] = owningArray(std::move(c.volts[ch]));
    out["HRV_LOW"] = owningArray(std::move(c.flags[0]));
    out["BAT_LOW"] = owningArray(std::move(c.flags[1]));
    return out;
}

// A recording opened from Python; close() lets go of the file before the
// object goes.
struct OpenRecording {
    std::unique_ptr<voltaris::recording::Reader> reader;

    const voltaris::recording::Reader& get() const {
        if (!reader) throw KitError(ErrorKind::General, "the recording is closed");
        return *reader;
    }
};

bool isFlagChannel(const std::string& name) { return name == "HRV_LOW" || name == "BAT_LOW"; }

// share/voltaris of the prefix this module is installed under
// (PREFIX/lib/python3/dist-packages/voltaris/_voltaris....so).
std::filesystem::path installedDataDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&installedDataDirectory), &info) == 0 || !info.dli_fname) return {};
    const std::filesystem::path module = std::filesystem::absolute(info.dli_fname);
    return (module.parent_path() / "../../../../share/voltaris").lexically_normal();
}

// Closing joins the kit's threads and waits 300 ms for the board to stop:
// without the interpreter, unless it is going away.
struct SessionDeleter {
    void operator()(KitSession* session) const {
        if (Py_IsInitialized() && !_Py_IsFinalizing() && PyGILState_Check()) {
            py::gil_scoped_release free;
            delete session;
        } else {
            delete session;
        }
    }
};

using KitHolder = std::unique_ptr<KitSession, SessionDeleter>;

py::object exceptionType(const char* name) { return py::module_::import(kModuleName).attr(name); }

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const KitError& e) {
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
            case ErrorKind::Refused:
                PyErr_SetString(exceptionType("Refused").ptr(), e.what());
                return;
            case ErrorKind::File:
                PyErr_SetString(exceptionType("FileError").ptr(), e.what());
                return;
            case ErrorKind::General:
                break;
        }
        PyErr_SetString(exceptionType("Error").ptr(), e.what());
    }
}

py::object newException(py::module_& m, const char* name, const char* doc, PyObject* base) {
    const std::string qualified = std::string("voltaris.") + name;
    auto type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr));
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
}

}  // namespace

PYBIND11_MODULE(_voltaris, m) {
    m.doc() = "Bindings of the voltaris package; import voltaris instead.";
    m.attr("__version__") = voltaris::kVersion;

    py::object error = newException(m, "Error",
                                    "Base of every error of a kit, its link or its files; the text says what "
                                    "happened, as the window or voltaris-cli says it.",
                                    PyExc_Exception);
    newException(m, "LinkError",
                 "The kit is not there: it did not connect, was disconnected, or did not answer a command.",
                 error.ptr());
    newException(m, "Refused",
                 "A guard of the program refused the request; the text is its message box, e.g. \"Register access "
                 "not possible while FATAL-ERROR active.\"",
                 error.ptr());
    newException(m, "FileError",
                 "A file could not be read or written, or is not valid; the text is voltaris-cli's, e.g. "
                 "\"Invalid configuration file\".",
                 error.ptr());
    py::register_exception_translator(&translate);

    py::class_<OpenRecording> recording(m, "Recording", R"doc(A recording read back: a Voltaris HDF5 recording
(measure(record="run.h5"), voltaris-cli measure --record; also one whose
program stopped without closing it, as far as it was flushed) or a CSV
recording (record="run.csv", voltaris-cli measure --record run.csv).

Open it with voltaris.open_recording(path). Times are seconds from the
recording's first sample, values volts; the flags HRV_LOW and BAT_LOW come
back as 0 / 1 / 2 (uint8) as in Kit.measure(). Reading lets other Python
threads run.
)doc");
    recording.def_property_readonly(
        "duration_s", [](const OpenRecording& r) { return r.get().durationS(); },
        "Seconds from the first sample to the last.");
    recording.def_property_readonly(
        "sample_count", [](const OpenRecording& r) { return r.get().sampleCount(); }, "Number of samples.");
    recording.def_property_readonly(
        "channels", [](const OpenRecording& r) { return r.get().channelNames(); },
        "The channel names in store order: VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, BAT_LOW.");
    recording.def_property_readonly(
        "metadata",
        [](const OpenRecording& r) {
            py::dict out;
            for (const auto& [name, text] : r.get().metadata()) out[py::str(name)] = text;
            return out;
        },
        "The recording's metadata, {name: text} in the file's order (kit, firmware, registers, rule check, "
        "thresholds, ... as the recording holds them; empty for CSV).");
    recording.def_property_readonly(
        "events",
        [](const OpenRecording& r) {
            py::list out;
            for (const auto& e : r.get().events()) out.append(py::make_tuple(e.timeS, e.text));
            return out;
        },
        "The activity log's lines while it recorded: [(time_s, text), ...] (empty for CSV).");
    recording.def_property_readonly(
        "unfinished", [](const OpenRecording& r) { return r.get().unfinished(); },
        "True for an HDF5 recording whose program stopped without closing it.");
    recording.def(
        "read",
        [](const OpenRecording& r, double start, std::optional<double> end,
           const std::optional<std::vector<std::string>>& channels) {
            const auto& reader = r.get();
            const auto& names = reader.channelNames();
            std::vector<int> wanted;
            if (channels) {
                for (const auto& name : *channels) {
                    const auto it = std::find(names.begin(), names.end(), name);
                    if (it == names.end())
                        throw KitError(ErrorKind::UnknownName, "no channel is called '" + name + "'");
                    wanted.push_back(static_cast<int>(it - names.begin()));
                }
            } else {
                for (std::size_t i = 0; i < names.size(); ++i) wanted.push_back(static_cast<int>(i));
            }
            const double to = end.value_or(std::numeric_limits<double>::infinity());
            const auto [first, last] = released([&](const StopCheck&) { return reader.rowsBetween(start, to); });
            const auto n = static_cast<py::ssize_t>(last - first);
            // numpy's own arrays, filled in place without the interpreter.
            using voltaris::recording::ColumnOut;
            py::dict out;
            std::vector<ColumnOut> columns;
            py::array_t<double> time = readArray<double>(n);
            out["time_s"] = time;
            columns.push_back({ColumnOut::As::Seconds, 0, time.mutable_data()});
            for (int ch : wanted) {
                const std::string& name = names[static_cast<std::size_t>(ch)];
                if (isFlagChannel(name)) {
                    auto a = readArray<std::uint8_t>(n);
                    columns.push_back({ColumnOut::As::FlagCode, ch, a.mutable_data()});
                    out[py::str(name)] = a;
                } else {
                    auto a = readArray<double>(n);
                    columns.push_back({ColumnOut::As::Volts, ch, a.mutable_data()});
                    out[py::str(name)] = a;
                }
            }
            ArrayCache::instance().settle();
            if (!released([&](const StopCheck&) { return reader.readInto(first, last - first, columns); }))
                throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
            return out;
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(), py::arg("channels") = py::none(),
        "Every sample between start_s and end_s (None: the end) of the channels asked for (None: all), as "
        "Kit.measure() returns them: {\"time_s\": ..., \"VSTS\": ..., \"BAT_LOW\": ...}. KeyError for an unknown "
        "channel, FileError when the file cannot be read.");
    recording.def(
        "stats",
        [](const OpenRecording& r, double start, std::optional<double> end) {
            const auto& reader = r.get();
            const double to = end.value_or(std::numeric_limits<double>::infinity());
            auto stats = released([&](const StopCheck&) { return reader.stats(start, to); });
            if (!stats) throw KitError(ErrorKind::File, "cannot read " + reader.file().string());
            py::dict out;
            for (const auto& c : stats->channels) {
                py::dict one;
                one["min"] = c.min;
                one["mean"] = c.mean;
                one["max"] = c.max;
                one["std"] = c.std;
                out[py::str(c.name)] = one;
            }
            return out;
        },
        py::arg("start_s") = 0.0, py::arg("end_s") = py::none(),
        "Minimum, mean, maximum and standard deviation of every channel between start_s and end_s (None: the "
        "end), in volts: {channel: {\"min\", \"mean\", \"max\", \"std\"}}. Long spans come from the summary "
        "levels (min and max stay exact).");
    recording.def(
        "close", [](OpenRecording& r) { released([&](const StopCheck&) { r.reader.reset(); }); },
        "Lets go of the file; later reads raise voltaris.Error.");
    recording.def("__enter__", [](py::object self) { return self; });
    recording.def("__exit__", [](OpenRecording& r, const py::object&, const py::object&, const py::object&) {
        released([&](const StopCheck&) { r.reader.reset(); });
        return false;
    });
    recording.def("__repr__", [](const OpenRecording& r) {
        return "<voltaris.Recording " + (r.reader ? r.reader->file().string() : std::string("closed")) + ">";
    });
    m.def(
        "open_recording",
        [](const std::filesystem::path& file) {
            return released([&](const StopCheck&) {
                std::string why;
                OpenRecording r{voltaris::recording::Reader::open(file, why)};
                if (!r.reader) throw KitError(ErrorKind::File, why);
                return r;
            });
        },
        py::arg("path"),
        "Opens a recording for reading: a Voltaris HDF5 recording (.h5) or a CSV recording. Returns a "
        "voltaris.Recording; FileError when the file cannot be read or is neither kind.");

    py::class_<KitSession, KitHolder> kit(m, "Kit",
                                          R"doc(A QVKIT6200 or QVKIT6202 kit on its USB link, or the simulated one.

Kit(port=None, timeout=5.0, verbose=False) opens the port and waits up to
`timeout` seconds for the kit to answer. `port` takes what voltaris-cli's
--port takes: "auto" (the kit's USB bridge, by libftdi1 or as a serial
port), "ftdi", "serial:/dev/ttyUSB0", "sim" or "sim:6202" (the simulated
QVKIT6200 or QVKIT6202, in this process). None means [Device] Port of
./settings.ini, else "auto".

Every operation goes through the same handlers as the window's buttons, with
their guards, commands and waits; questions the window would ask are answered
yes, as voltaris-cli answers them. A refused request raises voltaris.Refused
with the message box's text, a kit that is gone or silent raises
voltaris.LinkError, a file voltaris.FileError. Waits let other Python threads
run, and Ctrl+C ends them (KeyboardInterrupt; a measurement is stopped first).

Use it as a context manager, or call close():

    with voltaris.Kit("sim") as kit:
        kit.mode = "application"
        data = kit.measure(2.0, "12.5k")
)doc");
    kit.def(py::init([](const std::optional<std::string>& port, double timeout, bool verbose) {
                const std::filesystem::path data = installedDataDirectory();
                return released([&](const StopCheck& stop) {
                    return KitHolder(new KitSession(port.value_or(""), timeout, verbose, data, stop));
                });
            }),
            py::arg("port") = py::none(), py::arg("timeout") = 5.0, py::arg("verbose") = false,
            "Opens the port and waits for the kit; raises LinkError when it does not connect in time. With "
            "verbose=True every activity-log line is mirrored to standard error.");
    kit.def(
        "close", [](KitSession& s) { released([&](const StopCheck&) { s.close(); }); },
        "Stops a running measurement, sends the board its stop command and closes the link. Further calls raise "
        "voltaris.Error; closing twice does nothing.");
    kit.def("__enter__", [](py::object self) { return self; });
    kit.def(
        "__exit__",
        [](KitSession& s, const py::object&, const py::object&, const py::object&) {
            released([&](const StopCheck&) { s.close(); });
            return false;
        },
        "Closes the kit (see close()).");
    kit.def_property_readonly("closed", &KitSession::closed, "True once close() has run.");
    kit.def_property_readonly("port", &KitSession::port, "The port the kit was opened on, e.g. \"sim:6202\".");
    kit.def("__repr__", [](const KitSession& s) {
        return "<voltaris.Kit port='" + s.port() + "'" + (s.closed() ? " closed" : "") + ">";
    });
    kit.def(
        "info",
        [](KitSession& s) {
            const auto values = released([&](const StopCheck&) { return s.info(); });
            py::dict out;
            for (const auto& [name, value] : values) out[py::str(name)] = value;
            return out;
        },
        "The board's features, as `voltaris-cli info` prints them: {name: text}, e.g. {\"hw_type\": \"0x55\", ...}.");
    kit.def_property(
        "mode", [](KitSession& s) { return released([&](const StopCheck&) { return s.mode(); }); },
        [](KitSession& s, const std::string& mode) { released([&](const StopCheck&) { s.setMode(mode); }); },
        "The chip's operating mode, \"application\" or \"configure\". Setting it runs the mode changeover: "
        "configure mode stops a measurement and puts the switches in their configure positions.");
    kit.def_property(
        "interface", [](KitSession& s) { return released([&](const StopCheck&) { return s.interface(); }); },
        [](KitSession& s, const std::string& interface) {
            released([&](const StopCheck&) { s.setInterface(interface); });
        },
        "The chip's configuration interface, \"i2c\" or \"spi\". SPI to I2C runs the Init sequence. Refused while "
        "a measurement runs.");
    kit.def(
        "switch",
        [](KitSession& s, const std::string& name, bool closed) {
            released([&](const StopCheck&) { s.setSwitch(name, closed); });
        },
        py::arg("name"), py::arg("closed") = true,
        "Opens or closes a board switch by its --switch name: \"hrv-connect\", \"hrv-discharge\", "
        "\"lts-connect\", \"lts-discharge\", \"sts-discharge\". Raises Refused when the switch's interlock keeps "
        "it (in configure mode the switches are locked).");
    kit.def(
        "switches",
        [](KitSession& s) {
            const auto states = released([&](const StopCheck&) { return s.switches(); });
            py::dict out;
            for (const auto& [name, closed] : states) out[py::str(name)] = closed;
            return out;
        },
        "The five board switches: {name: closed}.");
    kit.def(
        "read_registers",
        [](KitSession& s) {
            const auto values = released([&](const StopCheck&) { return s.readRegisters(); });
            py::dict out;
            for (const auto& [name, value] : values)
                if (!out.contains(name)) out[py::str(name)] = value;
            return out;
        },
        "Reads all EEPROM registers of the chip into the register tree (configure mode only, else Refused), "
        "then returns every register of the tree: {name: value}, in tree order.");
    kit.def(
        "set_register",
        [](KitSession& s, const py::object& reg, int value) {
            if (py::isinstance<py::str>(reg)) {
                const auto name = reg.cast<std::string>();
                return released([&](const StopCheck&) { return s.setRegister(name, value); });
            }
            const int address = reg.cast<int>();
            return released([&](const StopCheck&) { return s.setRegister(address, value); });
        },
        py::arg("register"), py::arg("value"),
        "Sets a register of the tree, by name (\"reg_v_bat_max_hi\") or address (0x4A), to value (0..255) and "
        "returns the register's value after spreading it over its bitfields and bits (bits that belong to none "
        "read back 0). Nothing is sent to the chip: write_registers() does that. KeyError for an unknown "
        "register.");
    kit.def(
        "check",
        [](KitSession& s) {
            auto [level, lines] = released([&](const StopCheck&) { return s.check(); });
            return py::make_tuple(level, py::cast(lines));
        },
        "Runs the rule check on the register tree: (level, lines), level 0 none, 1 WARNING, 2 ERROR, 3 FATAL, "
        "and the lines as `voltaris-cli tree --check` prints them.");
    kit.def(
        "thresholds",
        [](KitSession& s) {
            const auto levels = released([&](const StopCheck&) { return s.thresholds(); });
            py::dict out;
            for (const auto& [name, volts] : levels) out[py::str(name)] = volts;
            return out;
        },
        "The threshold levels the charts draw, from the register tree's values now: {\"v_bat_max_hi\": volts, "
        "\"v_bat_max_lo\", \"v_apl_max_hi\", \"v_apl_max_lo\", \"v_ulp_ldo\", \"v_bat_min_hi_con\", "
        "\"v_bat_min_lo\", \"v_cs_hi\", \"v_bat_min_hi_dis\"}. Read the registers first (configure mode).");
    kit.def(
        "write_registers", [](KitSession& s) { released([&](const StopCheck&) { s.writeRegisters(); }); },
        "Writes all EEPROM registers of the tree to the chip, after the rule check. Raises Refused with the "
        "message box's text (FATAL finding, application mode, a write the board reported failed) or LinkError "
        "when the board does not answer.");
    kit.def(
        "load_config",
        [](KitSession& s, const std::filesystem::path& file) {
            released([&](const StopCheck&) { s.loadConfig(file); });
        },
        py::arg("file"),
        "Loads a configuration file (*.qv6200cfg) as the window's Open does: registers into the tree, mode, "
        "interface and switches replayed on the kit, then the rule check. FileError when it is refused.");
    kit.def(
        "save_config",
        [](KitSession& s, const std::filesystem::path& file) {
            released([&](const StopCheck&) { s.saveConfig(file); });
        },
        py::arg("file"),
        "Saves the tree, mode, interface and switches as the window's Save does (the file is updated in place "
        "through a file beside it). FileError when it cannot be written.");
    kit.def(
        "measure",
        [](KitSession& s, double seconds, const std::string& rate, const std::optional<RecordArgument>& record,
           bool overwrite) {
            const RecordRequest request = recordRequest(record, overwrite);
            auto result = released([&](const StopCheck& stop) { return s.measure(seconds, rate, request, stop); });
            return toDict(std::move(result.columns));
        },
        py::arg("seconds"), py::arg("rate") = "3.125k", py::arg("record") = py::none(), py::arg("overwrite") = false,
        R"doc(Measures for `seconds` as the Measure page's button does (application mode;
it puts the switches into their measuring positions) at `rate` "12.5k",
"6.26k" or "3.125k" samples per second, and returns every sample:

    {"time_s": seconds from the first sample (float64),
     "VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP": volts (float64),
     "HRV_LOW", "BAT_LOW": 0 clear, 1 set, 2 undetermined (supply below 0.9 V) (uint8)}

With record=FILE (or a list of files) every sample also goes into each file
as it arrives, in the format its name asks for: .csv (CSV) or .h5 / .hdf5
(HDF5), as voltaris-cli measure --record writes them; any other name raises
ValueError before anything is measured. An existing file is refused
(FileError) unless overwrite=True. voltaris.open_recording() reads both. Ctrl+C stops the
measurement and raises KeyboardInterrupt; a kit lost on the way raises
LinkError.)doc");
    kit.def(
        "_stream_start",
        [](KitSession& s, const std::string& rate, const std::optional<RecordArgument>& record, bool overwrite) {
            const RecordRequest request = recordRequest(record, overwrite);
            released([&](const StopCheck&) { s.startStream(rate, request); });
        },
        py::arg("rate"), py::arg("record") = py::none(), py::arg("overwrite") = false,
        "Starts the measurement of stream().");
    kit.def(
        "_stream_block",
        [](KitSession& s, double seconds) {
            auto result = released([&](const StopCheck& stop) { return s.streamBlock(seconds, stop); });
            return py::make_tuple(toDict(std::move(result.columns)), result.ended);
        },
        py::arg("seconds"), "The next block of stream(): (samples, ended).");
    kit.def(
        "_stream_stop", [](KitSession& s) { released([&](const StopCheck&) { s.stopStream(); }); },
        "Ends the measurement of stream().");
    kit.def(
        "link_counters",
        [](KitSession& s) {
            const auto c = released([&](const StopCheck&) { return s.linkCounters(); });
            py::dict out;
            out["frames_received"] = c.framesReceived;
            out["frames_dropped"] = c.framesDropped();
            out["dropped_header"] = c.droppedHeader;
            out["dropped_payload"] = c.droppedPayload;
            out["dropped_end_byte"] = c.droppedEndByte;
            out["dropped_length"] = c.droppedLength;
            out["bytes_skipped"] = c.bytesSkipped;
            return out;
        },
        "What the receive path made of the link's bytes since the kit connected, as `voltaris-cli measure` ends: "
        "{\"frames_received\", \"frames_dropped\" (with \"dropped_header\", \"dropped_payload\", "
        "\"dropped_end_byte\", \"dropped_length\"), \"bytes_skipped\"}. On a sound link nothing is dropped or "
        "skipped.");
    kit.def(
        "waits",
        [](KitSession& s) {
            const auto t = released([&](const StopCheck&) { return s.waits(); });
            py::dict out;
            out["answered"] = t.answered;
            out["late"] = t.late;
            return out;
        },
        "The command waits so far: {\"answered\": in time, \"late\": answered after the wait gave up}.");
    kit.def("log", &KitSession::logTail,
            "The last activity-log lines (up to 50), oldest first, each with its time stamp.");
}

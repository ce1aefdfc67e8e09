// The executables end to end: voltaris-cli (and the window, when built) over
// the serial backend against qvkit-sim on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Process.h"
#include "TempDir.h"
#include "Version.h"
#include "recording/CsvWriter.h"

using namespace std::chrono_literals;
using voltaris::test::Process;
using voltaris::test::TempDir;

namespace {

// The first line qvkit-sim traces for a connecting program, written as the trace writes frames:
// hex bytes separated by spaces.
const std::string kFeaturesRequest = "22 44 66 88 01 02 00 56 C8 00 9D AA";
// setAdcConfig(0, 1) at the default "3.125 ksps".
const std::string kStopRequest = "22 44 66 88 14 05 00 44 00 00 01 00 06 52 AA";

// Reads text lines; a missing file gives an empty vector, which the polling loops below rely on.
std::vector<std::string> lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs one qvkit-sim process with a trace of the frames it receives; pty is the first line the
// simulator prints, the serial path a program connects to.
struct SimulatedKit {
    std::filesystem::path trace;
    std::unique_ptr<Process> sim;
    std::string pty;

    // `tag` tells apart the kits of one test.
    explicit SimulatedKit(std::vector<std::string> extra = {}, const std::string& tag = "") {
        // The process id, test name and tag keep traces of parallel test runs and of the two kits
        // in one test apart.
        trace = std::filesystem::temp_directory_path() /
                ("voltaris-trace-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + tag);
        // Removes a trace left by an earlier run, so only this run's frames are read.
        std::filesystem::remove(trace);
        // Extra arguments go after the trace option, so each test can pick the kit type, noise or
        // muting.
        std::vector<std::string> argv = {QVKIT_SIM_PATH, "--trace", trace.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = std::make_unique<Process>(argv);
        // Blocks until the simulator prints its first line; an empty result means it failed to
        // start, which callers check.
        pty = sim->readLine();
    }
    ~SimulatedKit() { std::filesystem::remove(trace); }
};

// Same byte-for-byte reader as in the measurement tests; a missing file reads as empty.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Checks a recording's text: the header, then whole lines of eleven fields in
// time order. Returns the number of sample lines.
std::size_t checkRecording(const std::string& text) {
    // A recording starts with the exact record header and ends with a complete CRLF line.
    EXPECT_EQ(text.substr(0, voltaris::recording::kRecordHeader.size()), voltaris::recording::kRecordHeader);
    EXPECT_TRUE(text.ends_with("\r\n"));
    double last = -1e300;
    std::size_t lines = 0;
    std::size_t at = voltaris::recording::kRecordHeader.size();
    // Walks CRLF-terminated lines after the header; a trailing fragment without CRLF is not
    // counted.
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
        const std::string line = text.substr(at, end - at);
        // Ten commas means eleven fields; any space or bare newline inside a line is a formatting
        // fault, and the check stops at the first bad line.
        if (std::count(line.begin(), line.end(), ',') != 10 || line.find_first_of(" \n") != std::string::npos) {
            ADD_FAILURE() << "line " << lines + 2 << ": " << line;
            break;
        }
        // stod reads the leading time field and stops at the first comma.
        const double t = std::stod(line);
        // Written as !(t > last) so a NaN time fails as well.
        if (!(t > last)) {
            ADD_FAILURE() << "line " << lines + 2 << " goes back in time: " << line;
            break;
        }
        last = t;
    }
    return lines;
}

// The counters from the last two lines measure and watch print, parsed by lastLinkLine.
struct LinkLine {
    std::uint64_t received = 0, dropped = 0, skipped = 0;
    std::uint64_t chipOverruns = 0, queueOverflow = 0, readTimeouts = 0;  // the bridge's
};

// The numbers of the lines `measure` and `watch` end with; a failure when
// those are not it.
LinkLine lastLinkLine(const std::string& out) {
    // The pattern must match the end of the output: without multiline mode $ matches only at the
    // very end, so these three lines have to be the last ones printed, in this order.
    static const std::regex kLine(
        R"((?:^|\n)waits: \d+ answered in time, \d+ late\nlink: (\d+) frames received, (\d+) frames dropped, (\d+) bytes skipped\n)"
        R"(bridge: (\d+) chip overruns, (\d+) bytes over the queue, (\d+) read timeouts\n$)");
    std::smatch m;
    if (!std::regex_search(out, m, kLine)) {
        ADD_FAILURE() << "no link and bridge lines at the end of\n" << out;
        // Returns zeros after the failure so the caller's own checks still run.
        return {};
    }
    // Groups 1 to 3 come from the link line and 4 to 6 from the bridge line, in the order of
    // LinkLine's fields.
    return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]),
            std::stoull(m[4]), std::stoull(m[5]), std::stoull(m[6])};
}

#ifdef VOLTARIS_GUI_PATH
// The window program offscreen, remembering its habits in a folder of the
// test's instead of the user's ~/.config.
struct WindowEnvironment {
    // Removed with the environment, taking anything the window wrote with it.
    TempDir config;
    WindowEnvironment() {
        // The offscreen platform needs no display; XDG_CONFIG_HOME sends the window's settings
        // into the test's folder.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    // Only XDG_CONFIG_HOME is unset; QT_QPA_PLATFORM stays set for later window runs. Copying is
    // deleted so the variable is unset once.
    ~WindowEnvironment() { unsetenv("XDG_CONFIG_HOME"); }
    WindowEnvironment(const WindowEnvironment&) = delete;
    WindowEnvironment& operator=(const WindowEnvironment&) = delete;
};
#endif

}  // namespace

// --version prints the name and the version of project() and ends the
// program: the window program with a kit at hand and --verbose says nothing
// else, so it neither opened its window nor connected.
TEST(Programs, EachProgramPrintsItsVersion) {
    struct Case {
        std::vector<std::string> argv;
        std::string name;
    };
    // The window case is added only when the window program is built.
    std::vector<Case> cases = {{{VOLTARIS_CLI_PATH, "--version"}, "voltaris-cli"},
                               {{QVKIT_SIM_PATH, "--version"}, "qvkit-sim"}};
#ifdef VOLTARIS_GUI_PATH
    // Declared before the window's Process so the environment is in place when it starts.
    const WindowEnvironment window;
    cases.push_back({{VOLTARIS_GUI_PATH, "--verbose", "--port", "sim", "--version"}, "voltaris"});
#endif
    for (const auto& c : cases) {
        Process p(c.argv);
        // Waits up to 10 s; a hang fails here instead of blocking the test run.
        ASSERT_EQ(p.wait(std::chrono::milliseconds(10000)), 0) << c.name << ": " << p.err();
        // Exactly one line, the program name, a space and the version.
        EXPECT_EQ(p.out(), c.name + " " + voltaris::kVersion + "\n");
        EXPECT_EQ(p.err(), "") << c.name;
    }
#ifdef VOLTARIS_GUI_PATH
    EXPECT_TRUE(std::filesystem::is_empty(window.config.path()));  // nothing remembered either
#endif
}

// info over a real serial path: the command prints the kit's identity fields, and the trace shows
// the features request first and the stop request last.
TEST(Programs, CliInfoOverTheSerialBackend) {
    SimulatedKit kit;
    ASSERT_FALSE(kit.pty.empty());
    // The serial backend on the simulator's pseudo-terminal.
    Process cli({VOLTARIS_CLI_PATH, "--port", "serial:" + kit.pty, "info"});
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_EQ(cli.out(),
              "hw_type: 0x55\nhw_version: 0x01\nfw_version: 1.05\ncapability: 0x1234\nreserved: 0x506304102\n");
    const auto sent = lines(kit.trace);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), kFeaturesRequest);
    // The CLI stops the ADC as its last frame before exiting.
    EXPECT_EQ(sent.back(), kStopRequest);
}

TEST(Programs, CliStatusPrintsTheStatusFields) {
    // Uses the "sim:6202" port, with no qvkit-sim process involved.
    Process cli({VOLTARIS_CLI_PATH, "--port", "sim:6202", "status"});
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    // Fields are checked by prefix; those with full values are fixed for this kit, the others only
    // need to be present.
    for (const char* field : {"vbus: 0x", "error_comm: 0x0000", "error_sys: 0x0000", "mode: 0x03", "interface: 0x00",
                              "val: 0x", "main_rate: 0x", "statpins: 0x", "i2c_address: 0x"})
        EXPECT_NE(cli.out().find(field), std::string::npos) << field << " in\n" << cli.out();
}

// Usage errors are 64 in every command, before any kit is looked for; a
// number or name the user gave is quoted, cut to 40 characters.
TEST(Programs, CliExitCodes) {
    TempDir dir;
    // A valid but minimal configuration file for the check case that names another kit.
    const std::string file = dir.write("a.qv6200cfg", "[Global]\nHWType=0x55\n").string();
    // 100 characters, long enough to test the 40-character cut.
    const std::string longText(100, '7');
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string stderrHas;
    };
    // Each case gives arguments, the expected exit code and a text stderr must contain; the last
    // case is a runtime failure and exits 1, not 64.
    const Case cases[] = {
        {{"--port", "usb3", "info"}, 64, "auto, ftdi, serial:PATH, sim, sim:6202"},
        {{"info", "--bogus"}, 64, "bogus"},
        {{}, 64, "subcommand"},
        {{"--port", "", "info"}, 64, "--port: must not be empty"},
        {{"--port", "sim", "measure", "--seconds", "nan"}, 64, "'nan' is not a number of seconds"},
        {{"--port", "sim", "measure", "--seconds", "inf"}, 64, "'inf' is not a number of seconds"},
        {{"--port", "sim", "measure", "--seconds", ""}, 64, "'' is not a number of seconds"},
        {{"--port", "sim", "measure", "--seconds", longText}, 64, "'" + longText.substr(0, 37) + "...' is not"},
        {{"--port", "sim", "--timeout", "-inf", "info"}, 64, "'-inf' is not a number of seconds"},
        {{"--port", "sim", "watch", "--seconds", "1e999"}, 64, "'1e999' is not a number of seconds"},
        {{"--port", "sim", "measure", "--seconds", "1", "--csv", ""}, 64, "--csv: must not be empty"},
        {{"--port", "sim", "measure", "--seconds", "1", "--record", "p.txt"},
         64,
         "--record 'p.txt': the format comes from the name; give a .csv (CSV) or .h5 / .hdf5 (HDF5) name"},
        {{"--port", "sim", "measure", "--seconds", "1", "--csv", "p.h5"}, 64, "--csv takes a .csv name, not 'p.h5'"},
        {{"--port", "sim", "read", "-o", ""}, 64, "--output: must not be empty"},
        {{"--port", "sim", "write", ""}, 64, "FILE: must not be empty"},
        {{"check", ""}, 64, "FILE: must not be empty"},
        {{"check", file, "--kit", "6201"}, 64, "6201"},
        {{"tree", "--ard", ""}, 64, "--ard: must not be empty"},
        {{"tree", "--set", "0x41=" + longText}, 64, "'0x41=" + longText.substr(0, 32) + "...' is not ADDR=VALUE"},
        {{"--port", "sim", "--switch", "hrv-connect=ajar", "info"}, 64, "'hrv-connect=ajar' is not NAME=open|closed"},
        {{"--port", "serial:/nonexistent/tty", "--timeout", "0.7", "info"}, 1, "did not connect"},
    };
    // Each case runs the CLI with only its own arguments after the program path.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process cli(argv);
        ASSERT_EQ(cli.wait(), c.code) << c.stderrHas << "\n" << cli.err();
        EXPECT_NE(cli.err().find(c.stderrHas), std::string::npos) << cli.err();
        // No 41-character run of the long input may appear, which proves the quote was cut.
        EXPECT_EQ(cli.err().find(longText.substr(0, 41)), std::string::npos) << cli.err();
        // A refused command prints nothing to standard output.
        EXPECT_EQ(cli.out(), "");
    }
    // The table is in --help, for a script's author.
    Process help({VOLTARIS_CLI_PATH, "--help"});
    ASSERT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("Exit status:\n  0      success\n"), std::string::npos) << help.out();
    EXPECT_NE(help.out().find("  64     usage error"), std::string::npos) << help.out();
}

// The register tree from the command line: with the board (read, set,
// write) and without one (the kit's description only).
TEST(Programs, CliTree) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* stdoutHas;  // "" when nothing is expected on standard output
        const char* stderrHas;
    };
    // Cases run in configure mode where registers can be read, plus two without a board that use
    // only the kit's description.
    const Case cases[] = {
        {{"--port", "sim", "--mode", "configure", "tree", "--read", "--check"},
         0,
         "      i2c_addr : 0x0E\nlevel: 0\n",
         ""},
        {{"--port", "sim:6202", "--mode", "configure", "tree", "--read", "--check"}, 0, "\nlevel: 0\n", ""},
        {{"--port", "sim", "--mode", "configure", "tree", "--read", "--set", "0x41=54", "--write", "--detail",
          "v_bat_max_lo"},
         0,
         "Register Value : 0x36\n",
         ""},
        {{"--port", "sim", "--mode", "configure", "tree", "--read", "--set", "0x41=0xFF", "--write"},
         1,
         "",
         "Register access not possible while FATAL-ERROR active.\n"
         "voltaris-cli: FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.\n"},
        // Registers the chip was not read for would be written as 0.
        {{"--port", "sim", "--mode", "configure", "tree", "--set", "0x41=54", "--write"}, 64, "", "needs --read"},
        {{"--port", "sim", "tree", "--read"}, 1, "", "Register access not possible while in application mode."},
        {{"tree", "--kit", "6202", "--detail", "unused_0x52f30"}, 0, "Bitfield Highest Bit : 3\n", ""},
        {{"tree", "--set", "0x41=256"}, 64, "", "ADDR=VALUE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process cli(argv);
        ASSERT_EQ(cli.wait(), c.code) << c.stdoutHas << c.stderrHas << "\n" << cli.err();
        // find("") returns 0, so an empty stdoutHas or stderrHas always passes.
        EXPECT_NE(cli.out().find(c.stdoutHas), std::string::npos) << cli.out();
        EXPECT_NE(cli.err().find(c.stderrHas), std::string::npos) << cli.err();
        // A refused transfer prints nothing on standard output.
        if (c.code == 1) {
            EXPECT_EQ(cli.out(), "");  // nothing after a refused transfer
        }
    }
}

// Configuration files from the command line: read into a file or onto
// standard output, written back and verified, refused, checked without a board.
TEST(Programs, CliConfigurationFiles) {
    TempDir dir;
    const auto file = dir.path() / "a.qv6200cfg";
    // Reads the simulator's registers into a file; this text is the baseline for the rest of the
    // test.
    Process read({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read", "-o", file.string()});
    ASSERT_EQ(read.wait(), 0) << read.err();
    const std::string saved = readFile(file);
    ASSERT_NE(saved.find("\n0x41=0x35\n"), std::string::npos) << saved;  // the kit's power-up value
    EXPECT_NE(saved.find("\nMainMode=ConfigurationMode\n"), std::string::npos) << saved;
    Process toStdout({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read"});
    ASSERT_EQ(toStdout.wait(), 0) << toStdout.err();
    // The file and standard output carry the same text.
    EXPECT_EQ(toStdout.out(), saved);
    // Over an older file: its registers and channels are replaced, not merged;
    // another tool's section stays.
    const auto older =
        dir.write("older.qv6200cfg",
                  "[Global]\nHWType=0x55\nStale=1\n[Registers]\n0x10=0x99\n[Custom]\nX=1\n[Graph1]\nOLD=True\n");
    Process over({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read", "-o", older.string()});
    ASSERT_EQ(over.wait(), 0) << over.err();
    const std::string replaced = readFile(older);
    // The old register, channel and stale key are gone; the chip's values and the foreign section
    // are kept.
    EXPECT_EQ(replaced.find("0x10="), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("OLD="), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("Stale="), std::string::npos) << replaced;
    EXPECT_NE(replaced.find("\n0x41=0x35\n"), std::string::npos) << replaced;
    EXPECT_NE(replaced.find("[Custom]\nX=1\n"), std::string::npos) << replaced;

    // Replaces the first occurrence of from in the saved text; from must be present, since replace
    // at npos throws out_of_range.
    auto withEntry = [&saved](const std::string& from, const std::string& to) {
        std::string text = saved;
        return text.replace(text.find(from), from.size(), to);
    };
    // fatal makes v_bat_max_lo too high for the check; bad puts a non-number in a register.
    const auto fatal = dir.write("fatal.qv6200cfg", withEntry("\n0x41=0x35\n", "\n0x41=0xFF\n"));
    const auto bad = dir.write("bad.qv6200cfg", withEntry("\n0x42=0x30\n", "\n0x42=zz\n"));
    // The kit starts in application mode; the write enters configure mode for
    // the transfer. A refused file sends no mode, switch or register frame.
    struct WriteCase {
        std::filesystem::path file;
        int code;
        const char* stderrHas;
        int registerWrites;     // SET_REGISTERS frames
        bool benchFrames;       // SET_MODE or SET_SWITCHES frames
        std::string finalMode;  // the last SET_MODE's mode byte, "" for none
    };
    // The plain file ends with mode byte "01", the application-mode file with "03"; the refused
    // files send no bench frame at all.
    const WriteCase writes[] = {
        {file, 0, "", 1, true, "01"},
        // Written in configure mode, then the file's mode is entered.
        {dir.write("app.qv6200cfg", withEntry("MainMode=ConfigurationMode", "MainMode=ApplicationMode")), 0, "", 1,
         true, "03"},
        {fatal, 1, "\nvoltaris-cli: FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.\n", 0, false, ""},
        {bad, 1, "Invalid number 'zz' in [Registers] 0x42=zz", 0, false, ""},
        {dir.write("mode.qv6200cfg", withEntry("MainMode=ConfigurationMode", "MainMode=Configuration")), 1,
         "MainMode='Configuration' is neither ApplicationMode nor ConfigurationMode", 0, false, ""},
        {dir.write("6202.qv6200cfg", withEntry("HWType=0x55", "HWType=0x65")), 1, "Invalid configuration file", 0,
         false, ""},
    };
    // A new simulator for each write, so its trace holds only that write's frames.
    for (const WriteCase& w : writes) {
        SCOPED_TRACE(w.file);
        SimulatedKit kit;
        Process cli({VOLTARIS_CLI_PATH, "--port", "serial:" + kit.pty, "write", w.file.string()});
        EXPECT_EQ(cli.wait(), w.code) << cli.err();
        EXPECT_NE(cli.err().find(w.stderrHas), std::string::npos) << cli.err();
        const auto sent = lines(kit.trace);
        // Trace bytes take three characters each, so offset 12 is the fifth byte, the frame id
        // this test compares.
        auto count = [&sent](const char* id) {
            return std::count_if(sent.begin(), sent.end(),
                                 [id](const std::string& l) { return l.substr(12, 2) == id; });
        };
        EXPECT_EQ(count("20"), w.registerWrites);
        // "10" and "12" are the ids counted as SET_MODE or SET_SWITCHES.
        EXPECT_EQ(count("10") + count("12") > 0, w.benchFrames);
        const auto lastMode =
            std::find_if(sent.rbegin(), sent.rend(), [](const std::string& l) { return l.substr(12, 2) == "10"; });
        EXPECT_EQ(lastMode == sent.rend() ? "" : lastMode->substr(24, 2), w.finalMode);
    }

    // A file that lists one register changes that one: the others keep the
    // chip's values, read before the write.
    {
        SimulatedKit kit;
        const std::string port = "serial:" + kit.pty;
        // Lists only 0x41, to show that the other registers keep the chip's values.
        const auto one = dir.write("one.qv6200cfg", "[Global]\nHWType=0x55\n[Registers]\n0x41=0x36\n");
        Process cli({VOLTARIS_CLI_PATH, "--port", port, "write", one.string()});
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        // The same simulator is still running, so this read sees the state the write left.
        Process after({VOLTARIS_CLI_PATH, "--port", port, "--mode", "configure", "read"});
        ASSERT_EQ(after.wait(), 0) << after.err();
        // Exactly one entry differs from the baseline.
        EXPECT_EQ(after.out(), withEntry("\n0x41=0x35\n", "\n0x41=0x36\n"));
    }

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* stdoutIs;
        const char* stderrHas;
    };
    // check needs no board: 0 for a clean file, 3 when the worst finding is FATAL, and 4 for a
    // file that cannot be used.
    const Case cases[] = {
        {{"check", file.string()}, 0, "level: 0\n", ""},
        {{"check", fatal.string()},
         3,
         "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.\n"
         "WARNING : The levels v_apl_max_hi and v_apl_max_lo will be ignored. A voltage of v_bat_max_hi can be "
         "applied to VSUP.\nlevel: 3\n",
         ""},
        {{"check", "--kit", "6202", file.string()}, 4, "", "Invalid configuration file"},
        {{"check", bad.string()}, 4, "", "Invalid number 'zz'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process cli(argv);
        // ASSERT on the code stops at the first case that goes wrong.
        ASSERT_EQ(cli.wait(), c.code) << c.args.back() << "\n" << cli.err();
        EXPECT_EQ(cli.out(), c.stdoutIs);
        EXPECT_NE(cli.err().find(c.stderrHas), std::string::npos) << cli.err();
    }
}

// diff(1) for a configuration file against the chip: equal right after a
// read, each changed register named with its changed fields and bits.
TEST(Programs, CliDiffComparesAFileWithTheChip) {
    TempDir dir;
    const auto file = dir.path() / "f.qv6200cfg";
    Process read({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read", "-o", file.string()});
    ASSERT_EQ(read.wait(), 0) << read.err();
    const std::string saved = readFile(file);
    // A precondition for the replacements below, which throw if the entry is missing.
    ASSERT_NE(saved.find("\n0x4A=0x03\n"), std::string::npos) << saved;
    // Applies the replacements to the saved text in the order given.
    auto withEntries = [&saved](std::vector<std::pair<std::string, std::string>> changes) {
        std::string text = saved;
        for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Changes a full register and one bit, so both kinds of difference are printed.
    const auto changed = dir.write(
        "changed.qv6200cfg", withEntries({{"\n0x41=0x35\n", "\n0x41=0x10\n"}, {"\n0x4A=0x03\n", "\n0x4A=0x01\n"}}));
    // Bits 7..2 of 0x4A belong to no field or bit.
    const auto unowned = dir.write("unowned.qv6200cfg", withEntries({{"\n0x4A=0x03\n", "\n0x4A=0xFF\n"}}));
    const auto bad = dir.write("bad.qv6200cfg", withEntries({{"\n0x42=0x30\n", "\n0x42=zz\n"}}));
    const std::string missing = (dir.path() / "missing.qv6200cfg").string();

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* stdoutIs;
        const char* stderrHas;
    };
    // 0 when equal, 1 when they differ, 2 for trouble of any kind, and 64 for usage errors.
    const Case cases[] = {
        {{"--port", "sim", "--mode", "configure", "diff", file.string()}, 0, "", ""},
        {{"--port", "sim", "--mode", "configure", "diff", changed.string()},
         1,
         "reg_v_bat_max_lo [0x41]: file 0x10, chip 0x35\n"
         "  v_bat_max_lo: file 0x10, chip 0x35\n"
         "reg_stor_cfg [0x4A]: file 0x01, chip 0x03\n"
         "  lts_backup_en: file 0, chip 1\n",
         ""},
        {{"--port", "sim", "--mode", "configure", "diff", unowned.string()}, 0, "", ""},
        // Trouble of every kind is 2, as for diff(1).
        {{"--port", "sim", "diff", file.string()}, 2, "", "Register access not possible while in application mode."},
        {{"--port", "sim:6202", "--mode", "configure", "diff", file.string()}, 2, "", "Invalid configuration file"},
        {{"--port", "sim", "--mode", "configure", "diff", bad.string()}, 2, "", "Invalid number 'zz'"},
        {{"--port", "sim", "diff", missing}, 2, "", "cannot read"},
        {{"--port", "serial:/nonexistent/tty", "--timeout", "0.7", "diff", file.string()}, 2, "", "did not connect"},
        // Usage errors are 64 here too, apart from diff(1)'s 2.
        {{"diff"}, 64, "", "FILE"},
        {{"diff", file.string(), "--bogus"}, 64, "", "bogus"},
    };
    // stdout must match exactly: empty for equal files and for failures.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process cli(argv);
        ASSERT_EQ(cli.wait(), c.code) << c.args.back() << "\n" << cli.err();
        EXPECT_EQ(cli.out(), c.stdoutIs);
        EXPECT_NE(cli.err().find(c.stderrHas), std::string::npos) << cli.err();
    }
}

// One second of measuring into a CSV: the summary still comes first, the recording is complete and
// in order, the link lost nothing and the in-progress file is gone.
TEST(Programs, CliMeasureRecordsToCsv) {
    TempDir dir;
    const auto file = dir.path() / "run.csv";
    Process cli({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "1", "--csv", file.string()});
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    // find returning 0 means the summary starts the output.
    EXPECT_EQ(cli.out().find("VHRV: min "), 0u) << cli.out();  // the summary as without --csv
    EXPECT_GE(checkRecording(readFile(file)), 2500u);          // 3125 samples/s
    const LinkLine link = lastLinkLine(cli.out());
    // One second at this rate gives well over 100 received frames.
    EXPECT_GE(link.received, 100u) << cli.out();  // 125 ADC frames a second, and the answers
    EXPECT_EQ(link.dropped, 0u) << cli.out();
    EXPECT_EQ(link.skipped, 0u) << cli.out();
    EXPECT_FALSE(std::filesystem::exists(voltaris::recording::inProgressPath(file)));

    // Never replaced without --overwrite.
    const std::string first = readFile(file);
    // --record with a .csv name behaves like --csv.
    Process again({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "1", "--record", file.string()});
    ASSERT_EQ(again.wait(), 1);
    EXPECT_EQ(again.err(), "voltaris-cli: Cannot record to '" + file.string() +
                               "': it already exists (use --overwrite to replace it)\n");
    // The refused run left the existing file untouched.
    EXPECT_EQ(readFile(file), first);
    Process replace(
        {VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "1", "--record", file.string(), "--overwrite"});
    ASSERT_EQ(replace.wait(), 0) << replace.err();
    EXPECT_GE(checkRecording(readFile(file)), 2500u);
    // The overwriting run wrote a new recording.
    EXPECT_NE(readFile(file), first);

    // A file that cannot be written is refused before anything is measured.
    const auto bad = dir.path() / "gone" / "run.csv";
    Process refused({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "1", "--csv", bad.string()});
    ASSERT_EQ(refused.wait(), 1);
    // The message names the missing folder and the system's reason.
    EXPECT_NE(refused.err().find(bad.string() + "': the folder '" + bad.parent_path().string() +
                                 "': No such file or directory"),
              std::string::npos)
        << refused.err();
    // No summary means nothing was measured.
    EXPECT_EQ(refused.out().find("VHRV"), std::string::npos) << refused.out();
}

// On a noisy line at 12.5 ksps the counters agree with what the kit sent:
// every intact frame received, every damaged one dropped.
TEST(Programs, CliMeasureCountsWhatANoisyKitSent) {
    // A fixed seed makes the noise repeat from run to run; the rate of 0.05 damages enough frames
    // to count.
    SimulatedKit kit({"--noise", "0.05", "--seed", "3"});
    ASSERT_FALSE(kit.pty.empty());
    Process cli({VOLTARIS_CLI_PATH, "--port", "serial:" + kit.pty, "measure", "--seconds", "1", "--rate", "12.5k"});
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    const LinkLine link = lastLinkLine(cli.out());
    // SIGTERM makes the simulator print its tally on stderr and exit 0.
    kit.sim->signal(SIGTERM);
    ASSERT_EQ(kit.sim->wait(), 0) << kit.sim->err();
    static const std::regex kTally(R"(qvkit-sim: (\d+) frames sent, (\d+) damaged, (\d+) stray bytes\n)");
    std::smatch m;
    const std::string err = kit.sim->err();
    ASSERT_TRUE(std::regex_search(err, m, kTally)) << err;
    const std::uint64_t sent = std::stoull(m[1]), damaged = std::stoull(m[2]);
    EXPECT_GE(sent, 400u) << err;  // 500 ADC frames a second, and the answers
    EXPECT_GE(damaged, 5u) << err;
    // Every frame the kit sent is either received intact or dropped, with none counted twice.
    EXPECT_EQ(link.received, sent - damaged) << cli.out() << err;
    EXPECT_EQ(link.dropped, damaged) << cli.out() << err;
    // Bridge-side losses would blur the comparison, so all three must be zero.
    EXPECT_EQ(link.chipOverruns + link.queueOverflow + link.readTimeouts, 0u) << cli.out();

    // `watch` ends the same way.
    Process watch({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "watch", "--seconds", "0.5"});
    ASSERT_EQ(watch.wait(), 0) << watch.err();
    EXPECT_GT(lastLinkLine(watch.out()).received, 0u) << watch.out();
}

// Two kits on one computer, each measured by a program of its own at the
// same time: each program counts exactly what its own kit sent (the two
// streams differ in rate and noise), so nothing crossed over.
TEST(Programs, TwoKitsSideBySideEachWithItsOwnProgram) {
    // A corruption too rare to happen makes the quiet one report its tally too.
    SimulatedKit quiet({"--kit", "6200", "--corrupt-every", "1000000"}, "-a");
    SimulatedKit noisy({"--kit", "6202", "--noise", "0.05", "--seed", "7"}, "-b");
    ASSERT_FALSE(quiet.pty.empty());
    ASSERT_FALSE(noisy.pty.empty());
    // The two programs run at the same time, at different rates, so their counts differ clearly.
    Process a({VOLTARIS_CLI_PATH, "--port", "serial:" + quiet.pty, "measure", "--seconds", "1", "--rate", "12.5k"});
    Process b({VOLTARIS_CLI_PATH, "--port", "serial:" + noisy.pty, "measure", "--seconds", "1", "--rate", "6.26k"});
    ASSERT_EQ(a.wait(), 0) << a.err();
    ASSERT_EQ(b.wait(), 0) << b.err();
    const LinkLine linkA = lastLinkLine(a.out());
    const LinkLine linkB = lastLinkLine(b.out());

    static const std::regex kTally(R"(qvkit-sim: (\d+) frames sent, (\d+) damaged)");
    // Both simulators are stopped first so each prints its tally.
    for (auto* kit : {&quiet, &noisy}) {
        kit->sim->signal(SIGTERM);
        ASSERT_EQ(kit->sim->wait(), 0) << kit->sim->err();
    }
    std::smatch m;
    // Kept as named strings because regex_search refuses a temporary string for an smatch; m's
    // first results are copied out before it is reused.
    const std::string errA = quiet.sim->err(), errB = noisy.sim->err();
    ASSERT_TRUE(std::regex_search(errA, m, kTally)) << errA;
    const std::uint64_t sentA = std::stoull(m[1]), damagedA = std::stoull(m[2]);
    ASSERT_TRUE(std::regex_search(errB, m, kTally)) << errB;
    const std::uint64_t sentB = std::stoull(m[1]), damagedB = std::stoull(m[2]);
    EXPECT_EQ(damagedA, 0u);
    EXPECT_GT(damagedB, 0u);
    EXPECT_GT(sentA, sentB + 150);  // 500 and 250 ADC frames a second
    EXPECT_EQ(linkA.received, sentA) << a.out() << errA;
    EXPECT_EQ(linkA.dropped, 0u) << a.out();
    // The noisy program drops exactly the frames its own kit damaged.
    EXPECT_EQ(linkB.received, sentB - damagedB) << b.out() << errB;
    EXPECT_EQ(linkB.dropped, damagedB) << b.out() << errB;
}

// A SIGKILL leaves the data under the in-progress name, with every line written up to the last
// flush.
TEST(Programs, CliKilledWhileRecordingLeavesTheLinesWrittenSoFar) {
    TempDir dir;
    const auto file = dir.path() / "run.csv";
    const auto temp = voltaris::recording::inProgressPath(file);
    Process cli({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "30", "--csv", file.string()});
    // Polls for up to 5 s until data lines appear beyond the header.
    for (int i = 0; i < 500 && readFile(temp).size() <= voltaris::recording::kRecordHeader.size(); ++i)
        std::this_thread::sleep_for(10ms);
    // Measures about 1.6 s more before the kill.
    std::this_thread::sleep_for(1600ms);
    cli.signal(SIGKILL);
    // The exit status for a killed program is reported as 128 plus the signal.
    ASSERT_EQ(cli.wait(), 128 + SIGKILL);
    // The final name is never created, because the recording did not finish.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_GE(checkRecording(readFile(temp)), 3000u);  // over 1.6 s at 3125 samples/s, less one flush
}

// A file-size limit on the running program stands in for a full disk.
TEST(Programs, CliStopsARecordingOnAFullDisk) {
    TempDir dir;
    const auto file = dir.path() / "run.csv";
    Process cli({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "20", "--csv", file.string()});
    // 64 KiB for both the soft and the hard file-size limit.
    const rlimit limit{64 * 1024, 64 * 1024};
    // Applied to the child after it has started.
    ASSERT_EQ(::prlimit(cli.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    // Must fail with 1 within 10 s, not run the full 20 s.
    ASSERT_EQ(cli.wait(std::chrono::milliseconds(10000)), 1) << cli.err();
    EXPECT_NE(cli.err().find("Recording to '" + file.string() + "' stopped: writing failed: File too large."),
              std::string::npos)
        << cli.err();
    EXPECT_EQ(cli.out().find("VHRV: min "), 0u) << cli.out();
    const std::string text = readFile(file);
    // What was kept stays within the limit.
    EXPECT_LE(text.size(), 64u * 1024);
    EXPECT_GE(checkRecording(text), 500u);
    // The recording is still moved to its final name after the write failure.
    EXPECT_FALSE(std::filesystem::exists(voltaris::recording::inProgressPath(file)));
}

// A kit that answers nothing: with --verbose the CLI logs the silent board and then reports that
// it did not connect.
TEST(Programs, CliReportsASilentBoard) {
    SimulatedKit kit({"--mute"});
    Process cli({VOLTARIS_CLI_PATH, "--verbose", "--timeout", "1", "--port", "serial:" + kit.pty, "info"});
    ASSERT_EQ(cli.wait(), 1);
    EXPECT_NE(cli.err().find("ERROR: USB connected but board not answering."), std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("did not connect"), std::string::npos);
}

// Outputs are refused before anything is measured or read from the kit, and
// what stands at the name is left as it was. A link is written through.
TEST(Programs, CliOutputsMustBeWritableRegularFiles) {
    // Each output the CLI refuses must leave the folder exactly as it was, and a symbolic link is
    // written through to its target.
    TempDir dir;
    const auto config = dir.path() / "a.qv6200cfg";
    {
        Process read({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read", "-o", config.string()});
        ASSERT_EQ(read.wait(), 0) << read.err();
    }
    const std::string saved = readFile(config);
    const auto fifo = dir.path() / "fifo";
    // A FIFO where a configuration file should go; opening it for writing would block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    // A minimal recording: the header and one line.
    const std::string recordingText = std::string(voltaris::recording::kRecordHeader) + "1,0.0000\r\n";
    const auto recording = dir.write("run.csv", recordingText);
    const auto readOnly = dir.write("read-only.qv6200cfg", saved);
    // Owner read only, so writing is refused.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    // Written under the in-progress name of crashed.csv, as a crashed recording would leave it.
    const auto leftover = dir.write("crashed.csv.recording-in-progress", recordingText);
    // A recording's format comes from its name.
    const auto fifoCsv = dir.path() / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifoCsv.c_str(), 0600), 0);
    const auto folderH5 = dir.path() / "folder.h5";
    std::filesystem::create_directory(folderH5);
    const auto readOnlyCsv = dir.write("read-only.csv", recordingText);
    std::filesystem::permissions(readOnlyCsv, std::filesystem::perms::owner_read);

    // Builds the arguments of a configuration read into f.
    const auto readInto = [](const std::filesystem::path& f) {
        return std::vector<std::string>{VOLTARIS_CLI_PATH, "--port", "sim", "--mode",
                                        "configure",       "read",   "-o",  f.string()};
    };
    // Builds the arguments of a one-second recording into f.
    const auto recordInto = [](const std::filesystem::path& f) {
        return std::vector<std::string>{VOLTARIS_CLI_PATH, "--port", "sim",      "measure",
                                        "--seconds",       "1",      "--record", f.string()};
    };
    struct Case {
        std::vector<std::string> argv;
        std::string stderrIs;
    };
    const std::string cannotSave = "voltaris-cli: Cannot save the configuration to '";
    const std::string cannotRecord = "voltaris-cli: Cannot record to '";
    // Every case must exit 1 with exactly this stderr and nothing on standard output.
    const Case cases[] = {
        {readInto(fifo), cannotSave + fifo.string() + "': it is a FIFO\n"},
        {readInto(folder), cannotSave + folder.string() + "': it is a folder\n"},
        {readInto(readOnly), cannotSave + readOnly.string() + "': it is read-only\n"},
        {readInto(recording), cannotSave + recording.string() +
                                  "': it exists and is not a configuration file (it has no [Global] section); "
                                  "choose another name\n"},
        {recordInto(fifoCsv), cannotRecord + fifoCsv.string() + "': it is a FIFO\n"},
        {recordInto(folderH5), cannotRecord + folderH5.string() + "': it is a folder\n"},
        {recordInto(readOnlyCsv), cannotRecord + readOnlyCsv.string() + "': it is read-only\n"},
        {recordInto(recording),
         cannotRecord + recording.string() + "': it already exists (use --overwrite to replace it)\n"},
        // How to keep a crashed recording's data.
        {recordInto(dir.path() / "crashed.csv"),
         cannotRecord + (dir.path() / "crashed.csv").string() + "': '" + leftover.string() +
             "' already exists, left by a recording that did not finish; it holds that recording's data: rename it "
             "to keep it (for example to '" +
             (dir.path() / "crashed-recovered.csv").string() + "'), or delete it, then start again\n"},
    };
    // Sorted full names, so two listings compare equal only if nothing was created or removed.
    const auto listing = [&dir] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const auto& c : cases) {
        Process cli(c.argv);
        ASSERT_EQ(cli.wait(), 1) << c.argv.back() << "\n" << cli.err();
        EXPECT_EQ(cli.err(), c.stderrIs);
        EXPECT_EQ(cli.out(), "");  // not measured
    }
    // Every refusal left the folder and each file unchanged.
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(readFile(recording), recordingText);
    EXPECT_EQ(readFile(readOnly), saved);
    EXPECT_EQ(readFile(readOnlyCsv), recordingText);
    EXPECT_EQ(readFile(leftover), recordingText);

    // Through links: the targets get the data, the links stay links.
    const auto configLink = dir.path() / "config-link";
    const auto csvLink = dir.path() / "csv-link.csv";
    // A relative target, resolved from the link's own folder.
    std::filesystem::create_symlink("a.qv6200cfg", configLink);
    // An absolute target that does not exist yet, so the recording has to create it through the
    // link.
    std::filesystem::create_symlink(dir.path() / "linked.csv", csvLink);
    // Emptied so the read through the link has to refill it.
    std::filesystem::resize_file(config, 0);
    Process read(readInto(configLink));
    ASSERT_EQ(read.wait(), 0) << read.err();
    Process record(recordInto(csvLink));
    ASSERT_EQ(record.wait(), 0) << record.err();
    EXPECT_TRUE(std::filesystem::is_symlink(configLink));
    EXPECT_TRUE(std::filesystem::is_symlink(csvLink));
    // The link's target holds the read configuration again.
    EXPECT_EQ(readFile(config), saved);
    EXPECT_GE(checkRecording(readFile(dir.path() / "linked.csv")), 2500u);
}

// Inputs that are not regular files are refused at once, before any kit is
// looked for: a FIFO never blocks a command.
TEST(Programs, CliInputsMustBeReadableRegularFiles) {
    TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto missing = dir.path() / "missing";
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path file;
        int code;
        const char* reason;
    };
    // Each command keeps its own failure code: check 4, diff 2, the others 1.
    const Case cases[] = {
        {{"check"}, fifo, 4, "it is a FIFO"},
        {{"check"}, missing, 4, "No such file or directory"},
        {{"--port", "sim", "--mode", "configure", "diff"}, fifo, 2, "it is a FIFO"},
        {{"--port", "sim", "write"}, fifo, 1, "it is a FIFO"},
        {{"--port", "sim", "write"}, dir.path(), 1, "it is a folder"},
        {{"tree", "--ard"}, fifo, 1, "it is a FIFO"},
        {{"tree", "--ard"}, missing, 1, "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The file goes last, after the command's own arguments.
        argv.push_back(c.file.string());
        Process cli(argv);
        // The 5 s limit turns a command blocked on a FIFO into a failure.
        ASSERT_EQ(cli.wait(std::chrono::milliseconds(5000)), c.code) << c.args.front() << "\n" << cli.err();
        EXPECT_EQ(cli.err(), "voltaris-cli: cannot read '" + c.file.string() + "': " + c.reason + "\n");
        EXPECT_EQ(cli.out(), "");
    }

    // A description in the working folder that cannot be read is not passed over.
    const auto work = dir.path() / "work";
    std::filesystem::create_directory(work);
    // A FIFO under the description's name in the working folder.
    ASSERT_EQ(::mkfifo((work / "QVKIT6200.ard").c_str(), 0600), 0);
    // $0 is the CLI and $1 the folder; exec replaces the shell, so the CLI's exit status is the
    // process's own.
    Process tree({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" tree", VOLTARIS_CLI_PATH, work.string()});
    ASSERT_EQ(tree.wait(std::chrono::milliseconds(5000)), 1) << tree.err();
    EXPECT_EQ(tree.err(), "voltaris-cli: cannot read '" + (work / "QVKIT6200.ard").string() + "': it is a FIFO\n");

    // Read but not valid: the bad number quoted, cut to 40 characters.
    const std::string junk(100, 'z');
    // A 100-character non-number in one register.
    const auto bad = dir.write("bad.qv6200cfg", "[Global]\nHWType=0x55\n[Registers]\n0x41=" + junk + "\n");
    Process check({VOLTARIS_CLI_PATH, "check", bad.string()});
    ASSERT_EQ(check.wait(), 4);
    // The number is cut to 37 plus "...", and the entry after "0x41=" to 32 plus "...", 40
    // characters each.
    EXPECT_EQ(check.err(), "voltaris-cli: Invalid number '" + junk.substr(0, 37) +
                               "...' in [Registers] 0x41=" + junk.substr(0, 32) + "...\n");
}

// The kit going away during a measurement is a failure; the summary and the
// CSV file keep what arrived.
TEST(Programs, CliMeasureFailsWhenTheKitGoesAway) {
    struct Case {
        int signal;  // sent to the kit: SIGTERM unplugs it, SIGSTOP silences it
        const char* message;
    };
    // SIGTERM ends the simulator; SIGSTOP freezes it without closing the pseudo-terminal.
    const Case cases[] = {
        {SIGTERM, "voltaris-cli: the kit was disconnected during the measurement\n"},
        {SIGSTOP, "voltaris-cli: the kit stopped answering during the measurement: nothing arrived for 3 s\n"},
    };
    for (const auto& c : cases) {
        SimulatedKit kit;
        ASSERT_FALSE(kit.pty.empty());
        TempDir dir;
        const auto file = dir.path() / "run.csv";
        Process cli(
            {VOLTARIS_CLI_PATH, "--port", "serial:" + kit.pty, "measure", "--seconds", "60", "--csv", file.string()});
        // Waits for up to 10 s until the recording holds about 20000 bytes, so some data was
        // measured before the kit goes away.
        for (int i = 0; i < 1000 && readFile(voltaris::recording::inProgressPath(file)).size() < 20000; ++i)
            std::this_thread::sleep_for(10ms);
        kit.sim->signal(c.signal);
        const auto code = cli.wait();
        // Resumes a stopped simulator so it can end when its object is destroyed; for SIGTERM the
        // signal has no effect.
        kit.sim->signal(SIGCONT);
        ASSERT_EQ(code, 1) << c.message << cli.err();
        EXPECT_NE(cli.err().find(c.message), std::string::npos) << cli.err();
        EXPECT_EQ(cli.out().find("VHRV: min "), 0u) << cli.out();
        EXPECT_GE(checkRecording(readFile(file)), 300u);
        // The recording was finished and moved to its final name.
        EXPECT_FALSE(std::filesystem::exists(voltaris::recording::inProgressPath(file)));
    }
}

// Asked to end, a measurement stops as at its end and exits 128 + the signal.
TEST(Programs, CliMeasureEndsCleanlyOnASignal) {
    // 128 plus the signal number: 2, 1 and 15 on Linux.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGHUP, 129}, {SIGTERM, 143}};
    for (const auto& [sig, code] : cases) {
        TempDir dir;
        const auto file = dir.path() / "run.csv";
        Process cli({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "60", "--csv", file.string()});
        // Same wait for data as above before the signal.
        for (int i = 0; i < 1000 && readFile(voltaris::recording::inProgressPath(file)).size() < 20000; ++i)
            std::this_thread::sleep_for(10ms);
        cli.signal(sig);
        ASSERT_EQ(cli.wait(), code) << sig << "\n" << cli.err();
        EXPECT_EQ(cli.out().find("VHRV: min "), 0u) << cli.out();
        EXPECT_GE(checkRecording(readFile(file)), 300u);
        EXPECT_FALSE(std::filesystem::exists(voltaris::recording::inProgressPath(file)));
    }
}

// Output that nobody reads or that does not fit is a failure, in every
// command; check and diff keep their own meaning of 1.
TEST(Programs, CliFailsWhenStandardOutputCannotBeWritten) {
    TempDir dir;
    const auto config = dir.path() / "a.qv6200cfg";
    {
        Process read({VOLTARIS_CLI_PATH, "--port", "sim", "--mode", "configure", "read", "-o", config.string()});
        ASSERT_EQ(read.wait(), 0) << read.err();
    }
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Each command's code when writing fails: 1, except check's 4 and diff's 2.
    const Case cases[] = {
        {{"tree"}, 1},
        {{"--port", "sim", "info"}, 1},
        {{"--port", "sim", "--mode", "configure", "read"}, 1},
        {{"check", config.string()}, 4},
        {{"--port", "sim", "--mode", "configure", "diff",
          dir.write("d.qv6200cfg", "[Global]\nHWType=0x55\n[Registers]\n0x41=0x10\n").string()},
         2},
        {{"--help"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VOLTARIS_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The child's standard output has no reader, so its first write fails with a broken pipe.
        Process closed(argv, Process::Stdout::Closed);
        ASSERT_EQ(closed.wait(), c.code) << c.args.back() << "\n" << closed.err();
        EXPECT_NE(closed.err().find("voltaris-cli: cannot write standard output: Broken pipe\n"), std::string::npos)
            << closed.err();
    }
    // A full disk: the shell's file-size limit on the file standard output goes to.
#if !defined( \
    __SANITIZE_THREAD__)  // ThreadSanitizer's runtime writes a file of its own before main, which the limit kills
    const auto out = dir.path() / "out.txt";
    // ulimit -f 0 in the shell forbids every write to the file before exec starts the CLI with
    // tree's output redirected there.
    Process full({"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" tree > \"$1\"", VOLTARIS_CLI_PATH, out.string()});
    ASSERT_EQ(full.wait(), 1) << full.err();
    EXPECT_EQ(full.err(), "voltaris-cli: cannot write standard output: File too large\n");
#endif
}

// Without --verbose, a kit that does not connect is told why.
TEST(Programs, CliSaysWhyTheKitDidNotConnect) {
    TempDir dir;
    // An empty regular file, which is not a serial port.
    const auto plain = dir.write("plain", "");
    SimulatedKit silent({"--mute"});
    SimulatedKit busy;
    ASSERT_FALSE(busy.pty.empty());
    // Keeps the busy simulator's port open for 30 s.
    Process holder({VOLTARIS_CLI_PATH, "--port", "serial:" + busy.pty, "watch", "--seconds", "30"});
    // Waits until the holder's first frame appears in the trace, so the port is surely taken.
    for (int i = 0; i < 500 && lines(busy.trace).empty(); ++i) std::this_thread::sleep_for(10ms);
    struct Case {
        std::string port;
        std::string reason;
    };
    const Case cases[] = {
        {"serial:" + plain.string(), "cannot use " + plain.string() + ": it is not a serial port"},
        {"serial:" + silent.pty, "USB connected but board not answering."},
        {"serial:" + busy.pty, "cannot open " + busy.pty + ": it is in use by another program"},
    };
    for (const auto& c : cases) {
        // 1.5 s so each case fails quickly and the message can quote the limit.
        Process cli({VOLTARIS_CLI_PATH, "--timeout", "1.5", "--port", c.port, "info"});
        ASSERT_EQ(cli.wait(), 1) << cli.err();
        EXPECT_NE(
            cli.err().find("voltaris-cli: the kit did not connect within 1.5 s on port '" + c.port + "': " + c.reason),
            std::string::npos)
            << cli.err();
    }
    // The holder ends on SIGTERM with 128 plus 15.
    holder.signal(SIGTERM);
    EXPECT_EQ(holder.wait(), 143);
    // One severity word per line.
    Process warned({VOLTARIS_CLI_PATH, "--port", "sim", "tree", "--read"});
    ASSERT_EQ(warned.wait(), 1);
    // Without --verbose a refused register access is one line, prefixed by the severity word.
    EXPECT_EQ(warned.err(), "voltaris-cli: warning: Register access not possible while in application mode.\n");
}

#ifdef VOLTARIS_GUI_PATH
// SIGHUP (the terminal went away) closes the window as SIGTERM does.
TEST(Programs, WindowClosedBySigtermOrSighupStopsTheBoardFirst) {
    // Each signal gets a new simulator and a new config folder.
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        SimulatedKit kit;
        ASSERT_FALSE(kit.pty.empty());
        const WindowEnvironment window;
        Process gui({VOLTARIS_GUI_PATH, "--verbose", "--port", "serial:" + kit.pty});
        // Wait until the window has identified the board.
        for (int i = 0; i < 500 && lines(kit.trace).empty(); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        gui.signal(sig);
        // The window exits 0 on these signals.
        ASSERT_EQ(gui.wait(), 0) << gui.err();
        EXPECT_NE(gui.err().find("USB connected"), std::string::npos) << gui.err();
        const auto sent = lines(kit.trace);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent.front(), kFeaturesRequest);
        // The stop request is the last frame, so the board was stopped before the window closed.
        EXPECT_EQ(sent.back(), kStopRequest);
        // Closed as the user closes it: the habits are in the user's config folder.
        const std::string habits = readFile(window.config.path() / "Voltaris" / "voltaris.conf");
        EXPECT_NE(habits.find("[Window]\ngeometry=@ByteArray("), std::string::npos) << habits;
    }
}

TEST(Programs, WindowSeesTheKitUnpluggedAndPluggedInAgain) {
    // qvkit-sim ending is a pull of the cable; a new one on the same link path a replug.
    const auto link = std::filesystem::temp_directory_path() / ("voltaris-kit-" + std::to_string(::getpid()));
    // Starts a simulator at the link path and waits for its first line before returning it.
    auto startKit = [&] {
        auto p = std::make_unique<Process>(std::vector<std::string>{QVKIT_SIM_PATH, "--link", link.string()});
        p->readLine();
        return p;
    };
    auto kit = startKit();
    const WindowEnvironment window;
    Process gui({VOLTARIS_GUI_PATH, "--verbose", "--port", "serial:" + link.string()});
    // Each step waits for the window's log line, however slow the build.
    const bool connected = gui.waitForErr("USB connected");
    kit->signal(SIGTERM);
    kit->wait();
    const bool gone = connected && gui.waitForErr("USB disconnected");
    // A new simulator at the same path acts as the replug.
    kit = startKit();
    const bool again = gone && gui.waitForErr("USB connected", 2);
    gui.signal(SIGTERM);
    ASSERT_EQ(gui.wait(), 0) << gui.err();
    EXPECT_TRUE(connected) << gui.err();
    EXPECT_TRUE(gone) << gui.err();
    EXPECT_TRUE(again) << gui.err();
    // In that order.
    const std::string& log = gui.err();
    EXPECT_LT(log.find("USB connected"), log.find("USB disconnected")) << log;
    // rfind finds the reconnect's line, which must come after the disconnect.
    EXPECT_LT(log.find("USB disconnected"), log.rfind("USB connected")) << log;
}
#endif

// Command line of the acquisition program (CLI11), and the simulator's fault descriptions.
#include "acquire_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "board_calls.h"
#include "qvx_version.h"
#include "sim_setting_limits.h"
#include "zreb_sim.h"

namespace qvx::tools {
namespace {

// Turns the command line into one AcquireOptions, or into an exit status when the program should
// end instead. The Add functions bind each option to a variable owned by ParseAcquireOptions,
// CLI11 fills those variables during the parse, and the text-valued simulator and --serve options
// are converted afterwards. Conversion errors are thrown as CLI11 validation errors, so they leave
// by the same catch block as the parser's own. The bound variables must outlive the parse, and
// conversion must follow it, because it asks each option whether it was given.
constexpr uint32_t kMaxBlockWords = 0x8000;  // InputThreshold is 15 bits: field + 1 words
// Upper bound that --log-files accepts; 0 is also allowed there and turns logging off.
constexpr int kMaxLogFiles = 1024;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A board-access function by any of its names, case ignored, "SIM_" allowed before the short
// one; -1 when none matches.
int32_t FunctionByName(const std::string& name) {
    std::string wanted = Upper(name);
    // Removes only a prefix at position 0, so "sim_dma_transfer" and "DMA_TRANSFER" lead to the
    // same lookup.
    if (wanted.rfind("SIM_", 0) == 0) wanted.erase(0, 4);
    const std::optional<ZrebFunction> function = zreb::FunctionByName(wanted);
    // -1 lies outside the function numbers, so callers test for a negative value before storing or
    // using the result.
    return function ? static_cast<int32_t>(*function) : -1;
}

// Keeps empty parts, so the result has one more part than there are separators: "A:3:0" gives
// three, "A:" gives "A" and "", and an empty text gives one empty part. The callers rely on this
// to check the form by counting parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // For the last part at is npos; npos - start is then larger than what remains, and substr
        // cuts it to the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A whole unsigned 32-bit number, decimal or 0x hexadecimal.
std::optional<uint32_t> Number(const std::string& text) {
    // std::stoull accepts a minus sign and wraps the value, turning "-1" into the largest unsigned
    // number, so a leading sign is refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31. Text without
        // digits and values too large for unsigned long long throw, and both end as no value.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stoull stops quietly at the first character it can't use, so "12ms" yields 12 with used at 2
    // of 4 characters; comparing the lengths refuses it. The range check keeps the cast below from
    // cutting 4294967296 down to 0.
    if (used != text.size() || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Each entry starts with its own line break, so the list can directly follow the "one of:" of an
// error message.
std::string FunctionList() {
    std::string list;
    for (const zreb::BoardCallInfo& call : zreb::kBoardCalls) {
        list += std::string("\n    ") + call.shortName + " (" + call.name + ")";
    }
    return list;
}

}  // namespace

// Checks the parts from left to right and reports the first one that fails; reason is written only
// on failure. "dma_transfer:3+:0x10" becomes that function's number, countdown 3, persistent true
// and status 16.
std::optional<SimFault> ParseSimFault(const std::string& text, std::string& reason) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 3) {
        reason = "expected FUNCTION:N:STATUS, got \"" + text + "\"";
        return std::nullopt;
    }
    SimFault fault;
    // ANY leaves function at its default 0, which is itself not negative, so users of a SimFault
    // must look at anyCall before function.
    if (Upper(parts[0]) == "ANY") {
        fault.anyCall = true;
    } else {
        fault.function = FunctionByName(parts[0]);
        if (fault.function < 0) {
            reason = "no board-access function \"" + parts[0] + "\"; one of:" + FunctionList() +
                     "\n    ANY (whichever call comes)";
            return std::nullopt;
        }
    }
    std::string countdown = parts[1];
    // The plus has to go before Number sees the text, since Number refuses trailing characters. A
    // lone "+" becomes empty and "3++" becomes "3+"; both fail the check below, whose message
    // quotes N as it was typed.
    if (!countdown.empty() && countdown.back() == '+') {
        fault.persistent = true;
        countdown.pop_back();
    }
    const std::optional<uint32_t> n = Number(countdown);
    // The countdown starts at 1 for the very next call, so 0 would name no call.
    if (!n || *n == 0) {
        reason = "N must be 1 or more (1 = the next call), got \"" + parts[1] + "\"";
        return std::nullopt;
    }
    if (fault.anyCall && fault.persistent) {
        reason = "ANY takes a single call, not \"N+\"";
        return std::nullopt;
    }
    fault.countdown = *n;
    // Zero is accepted here: the whole 32-bit range is allowed as a status.
    const std::optional<uint32_t> status = Number(parts[2]);
    if (!status) {
        reason = "STATUS must be a number, got \"" + parts[2] + "\"";
        return std::nullopt;
    }
    fault.status = *status;
    return fault;
}

// Works like ParseSimFault but with two parts and no ANY handling: the first part goes straight to
// the function lookup. A delay of 0 is valid.
std::optional<SimDelay> ParseSimDelay(const std::string& text, std::string& reason) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2) {
        reason = "expected FUNCTION:MS, got \"" + text + "\"";
        return std::nullopt;
    }
    SimDelay delay;
    delay.function = FunctionByName(parts[0]);
    if (delay.function < 0) {
        reason = "no board-access function \"" + parts[0] + "\"; one of:" + FunctionList();
        return std::nullopt;
    }
    // The settings file's range, in its words.
    const std::optional<uint32_t> ms = Number(parts[1]);
    if (!ms || *ms > zreb::sim::kMaxCallDelayMs) {
        reason = "MS must be a whole number from 0 to " +
                 std::to_string(zreb::sim::kMaxCallDelayMs) + ", not \"" + parts[1] + "\"";
        return std::nullopt;
    }
    delay.ms = *ms;
    return delay;
}

namespace {

// A time to acquire for: a finite number above 0. CLI11 would take "nan" and "inf", with
// which a timed run never ends.
const CLI::Validator kSecondsAboveZero(
    [](std::string& text) -> std::string {
        // CLI11 takes an empty return as acceptance and any other text as the error message. The
        // end pointer catches both empty input and leftovers such as the "s" in "3s". "1e400"
        // overflows to infinity and fails isfinite, as does "nan", which the comparison with 0
        // would let through.
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) {
            return "must be a finite number of seconds above 0, not \"" + text + "\"";
        }
        return {};
    },
    "SECONDS > 0");

// The simulator options as typed, turned into settings once the line is parsed.
struct SimulatorArgs {
    uint32_t rate = 0, autocalMs = 0, fifoWords = 0;
    std::string autocal, data;
    std::vector<std::string> faults, delays;
    // The options are kept so that TakeSimulatorArgs can ask whether each was typed. The values
    // alone can't tell: "--sim-autocal-ms 0" leaves the same 0 as not giving it. The CLI::App owns
    // these objects, so the pointers are good only while it lives.
    CLI::Option* rateOption = nullptr;
    CLI::Option* autocalMsOption = nullptr;
    CLI::Option* autocalOption = nullptr;
    CLI::Option* dataOption = nullptr;
    CLI::Option* fifoOption = nullptr;
};

// CLI11 keeps references to the members and flags passed in and writes to them during the parse.
// capture_default_str copies the current value into the help text, so options must already hold
// its defaults when this runs.
void AddRunOptions(CLI::App& app, AcquireOptions& options, bool& noAutocal, bool& noDescription) {
    app.add_option("--boards", options.boards, "boards to acquire from, 1 or 2 (boards 1 and 2)")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    // The largest block, 0x8000 words, gives a threshold of 0x7FFF, the highest 15-bit value; a
    // block of 0 words would have no threshold at all, hence the minimum of 1.
    app.add_option("--words", options.blockWords,
                   "block size in words per board; sets each board's InputThreshold to words-1")
        ->check(CLI::Range(1u, kMaxBlockWords))
        ->capture_default_str();
    CLI::Option* seconds =
        app.add_option("--seconds", options.seconds, "acquire for this many seconds")
            ->check(kSecondsAboveZero)
            ->capture_default_str();
    // PositiveNumber refuses 0, which leaves blocks == 0 free to mean that no block count was
    // given.
    CLI::Option* blocks =
        app.add_option("--blocks", options.blocks, "acquire this many blocks instead")
            ->check(CLI::PositiveNumber);
    CLI::Option* untilStopped =
        app.add_flag("--until-stopped", options.untilStopped,
                     "acquire until Ctrl-C (or the console is closed, or Stop on the panel)");
    // The two lines cover all three pairs of ways to end a run. An exclusion looks at what was
    // typed, so the default of 3 seconds does not clash with --blocks.
    seconds->excludes(blocks)->excludes(untilStopped);
    blocks->excludes(untilStopped);
    app.add_flag("--list", options.listOnly, "run the discovery only, print it and end");
    app.add_option("--log-files", options.logFiles,
                   "log files to open (0: no logging); the writer moves on to the next after "
                   "750,000,000 words")
        ->check(CLI::Range(0, kMaxLogFiles))
        ->capture_default_str();
    app.add_option("--log-dir", options.logFolder,
                   "folder for the log files and the run description (created)")
        ->capture_default_str();
    app.add_option("--dma-channel", options.dmaChannel, "DMA channel used on each board")
        ->check(CLI::Range(0, 1))
        ->capture_default_str();
    app.add_option("--input-mode", options.inputMode, "input mode code (QVX_Set_Input_Mode)")
        ->check(CLI::Range(0, 7))
        ->capture_default_str();
    app.add_option("--channel-select", options.channelSelection,
                   "active channel selection (QVX_Set_Active_Channels; 4: use --channel-value)")
        ->capture_default_str();
    app.add_option("--channel-value", options.channelValue, "channel value, used with selection 4")
        ->capture_default_str();
    // The flag is the negative of the stored setting, so it goes to a separate bool that
    // ParseAcquireOptions inverts after the parse; --no-description works the same way.
    app.add_flag("--no-autocal", noAutocal, "skip the autocalibration");
    app.add_flag("--keep-going", options.keepGoing,
                 "go on acquiring after a report in the error cluster: print and count it, "
                 "clear the cluster, acknowledge the boards' threshold requests");
    app.add_flag("--no-description", noDescription,
                 "ask the library for no run description of this run "
                 "(QVX_Set_Run_Description 0)");
    app.add_flag("--ceiling", options.measureCeiling,
                 "measure the host's 5 ms sleep before and after the transfers and print the "
                 "run's blocks per second as a ratio to the rate that sleep allows");
}

// --serve, parsed once the line is: the address text as typed.
CLI::Option* AddServeOption(CLI::App& app, std::string& serveText) {
    // Returning the option lets the caller attach the exclusion with --list, which is registered
    // elsewhere.
    return app.add_option("--serve", serveText,
                          "[ADDR:]PORT - serve a live panel of the run in the browser at "
                          "http://ADDR:PORT/ (ADDR 127.0.0.1 unless given; PORT 0 picks a "
                          "free one): the boards, a chart of each board's latest block, the "
                          "counters, the reports, the log files and a Stop button");
}

// Limits on single numbers and words are checked by CLI11 itself. Faults and delays are collected
// as text, because their form is checked later by ParseSimFault and ParseSimDelay, which can name
// the part that is wrong.
void AddSimulatorOptions(CLI::App& app, SimulatorArgs& args) {
    const std::string sim = "Simulator (refused unless the board-access library is the simulator)";
    args.rateOption =
        app.add_option("--sim-rate", args.rate, "sample rate of each board, words per second")
            ->check(CLI::Range(1u, zreb::sim::kMaxSampleRate))
            ->group(sim);
    args.autocalMsOption =
        app.add_option("--sim-autocal-ms", args.autocalMs, "how long a calibration takes")
            ->check(CLI::Range(0u, zreb::sim::kMaxAutocalMs))
            ->group(sim);
    args.autocalOption =
        app.add_option("--sim-autocal", args.autocal, "calibration outcome: pass or fail")
            ->check(CLI::IsMember({"pass", "fail"}))
            ->group(sim);
    args.dataOption =
        app.add_option("--sim-data", args.data, "data the boards generate: pattern, sine or ramp")
            ->check(CLI::IsMember({"pattern", "sine", "ramp"}))
            ->group(sim);
    args.fifoOption =
        app.add_option("--sim-fifo-words", args.fifoWords, "each board's FIFO size in words")
            ->check(CLI::Range(zreb::sim::kMinFifoWords, zreb::sim::kMaxFifoWords))
            ->group(sim);
    app.add_option("--sim-fault", args.faults,
                   "FUNCTION:N:STATUS - the Nth call of FUNCTION from the start of the run "
                   "returns STATUS (\"N+\": that call and every later one). FUNCTION: e.g. "
                   "DMA_TRANSFER or PlxPci_DmaTransferUserBuffer, or ANY. Repeatable.")
        ->group(sim);
    app.add_option("--sim-delay", args.delays,
                   "FUNCTION:MS - every call of FUNCTION first sleeps MS milliseconds (0 to " +
                       std::to_string(zreb::sim::kMaxCallDelayMs) + ")")
        ->group(sim);
}

// Throws CLI::ValidationError for a malformed fault or delay.
void TakeSimulatorArgs(const SimulatorArgs& args, AcquireOptions& options) {
    // Only options that were typed fill their optional. An untouched one stays empty, which is
    // what keeps UsesSimulator() false for a run without simulator options.
    if (args.rateOption->count() > 0) options.simRate = args.rate;
    if (args.autocalMsOption->count() > 0) options.simAutocalMs = args.autocalMs;
    if (args.autocalOption->count() > 0) options.simAutocalPasses = args.autocal == "pass";
    if (args.fifoOption->count() > 0) options.simFifoWords = args.fifoWords;
    if (args.dataOption->count() > 0) {
        // The last branch needs no test of its own: IsMember has already refused anything but the
        // three words, so what remains is "ramp". A fourth word added there needs a branch here.
        options.simDataMode = args.data == "pattern" ? SIM_DATA_PATTERN
                              : args.data == "sine"  ? SIM_DATA_SINE
                                                     : SIM_DATA_RAMP;
    }
    for (const std::string& text : args.faults) {
        std::string reason;
        std::optional<SimFault> fault = ParseSimFault(text, reason);
        // ValidationError derives from CLI::ParseError, so ParseAcquireOptions catches it and
        // reports a usage error with this reason.
        if (!fault) throw CLI::ValidationError("--sim-fault", reason);
        options.simFaults.push_back(*fault);
    }
    for (const std::string& text : args.delays) {
        std::string reason;
        std::optional<SimDelay> delay = ParseSimDelay(text, reason);
        if (!delay) throw CLI::ValidationError("--sim-delay", reason);
        options.simDelays.push_back(*delay);
    }
}

const char* const kDescription =
    "Runs an acquisition through the QVX Tarnel library the way a LabVIEW program "
    "does: discovery, open, initialise, calibrate, modes and channels, DMA "
    "channels, interrupt set-up, log files, a timed or counted acquisition, close; "
    "then checks the log files against the simulator's data pattern. The library describes "
    "the run beside its first log file (LOG-DIR/acquire-1.bin.run.json); this program adds "
    "its settings to that description.";

// The exit statuses described here repeat the kExit constants in the header; change both together.
const char* const kFooter =
    "With no options: two simulated boards, blocks of 1024 words, 3 seconds, one log file "
    "in ./logs.\n"
    "Ctrl-C (or closing the console window) stops the run cleanly: the logs are closed, the "
    "interrupts disabled, the DMA channels and handles closed, and the summary printed.\n"
    "From the repository: scripts/acquire.sh [options] builds and runs it natively;\n"
    "scripts/acquire.sh --wine [options] builds the Windows program and DLL and runs them "
    "under wine.\n"
    "Exit status: 0 done and verified (with --until-stopped: stopped by Ctrl-C and verified), "
    "1 a step failed, the check found a fault or the library could not write the run's "
    "description, 2 usage error, 3 stopped by Ctrl-C before "
    "the given time or block count (everything closed; what was acquired is verified).";

}  // namespace

// Registers the options, parses, converts the texts, then derives the settings that depend on
// several options. The options are returned only if all of this succeeds; exitStatus is set on
// both ways out.
std::optional<AcquireOptions> ParseAcquireOptions(int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err,
                                                  int& exitStatus) {
    AcquireOptions options;
    CLI::App app{kDescription, "qvx_acquire"};
    app.allow_windows_style_options(false);  // "/x" is a path, under wine too
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("qvx_acquire ") + QVX_VERSION_STRING,
                         "print the version and end");
    bool noAutocal = false, noDescription = false;
    AddRunOptions(app, options, noAutocal, noDescription);
    std::string serveText;
    // get_option throws when the name is unknown, so AddRunOptions, which registers --list, has to
    // come first.
    AddServeOption(app, serveText)->excludes(app.get_option("--list"));
    // Declared here and not in a helper because the app holds references to its members until the
    // parse is over.
    SimulatorArgs simulatorArgs;
    AddSimulatorOptions(app, simulatorArgs);
    try {
        app.parse(argc, argv);
        TakeSimulatorArgs(simulatorArgs, options);
        if (app.get_option("--serve")->count() > 0) {
            std::string reason;
            options.serve = ParseServeAddress(serveText, reason);
            if (!options.serve) throw CLI::ValidationError("--serve", reason);
        }
    } catch (const CLI::ParseError& error) {
        // CLI11 also reports --help and --version by throwing; app.exit prints their text to out
        // and returns 0, while errors go to err with various non-zero codes. Those codes are
        // folded into the single kExitUsage.
        exitStatus = app.exit(error, out, err) == 0 ? kExitOk : kExitUsage;
        return std::nullopt;
    }
    options.autocal = !noAutocal;
    options.describeRun = !noDescription;
    // Clears the default of 3.0, so "--blocks 10" yields blocks 10 and seconds 0, and the result
    // holds a single way for the run to end.
    if (options.blocks != 0 || options.untilStopped) options.seconds = 0;
    exitStatus = kExitOk;
    return options;
}

}  // namespace qvx::tools

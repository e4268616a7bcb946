// The log reader's options, parsed with CLI11.
#include "logread_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "description_reader.h"
#include "hdf5_export.h"

namespace qvx::tools {
namespace {

// Turns the command line into an Options in two steps. CLI11 first writes plain options straight
// into Options, checking some of them against a range or a set, while five options stay as text in
// Texts. CheckTexts then parses those texts, reports the first bad one in the program's own words,
// and refuses combinations that do not go together. ParseLogReadOptions runs both steps and
// returns -1 only when the caller should go on. ParseCount does the strict digit parsing for both
// the record count and the plot range.
constexpr uint32_t kMaxBlockWords = 0x8000;               // InputThreshold 0x7FFF + 1
// Bounds FIRST in --plot-records. The plot's record axis casts that number to double, and adding
// at most PlotExport::kMaxRecords to it stays far from 64-bit overflow.
constexpr uint64_t kMaxRecordNumber = uint64_t{1} << 53;  // far beyond any run, exact as a double

// The option stays registered in a build that lacks the feature, so the command line still parses
// there; only the help text changes.
std::string Unavailable(bool available, const char* text) {
    return available ? text : std::string(text) + " (not in this build)";
}

// The options taken as text, checked after parsing with a message of their own.
struct Texts {
    // Parsed by CheckTexts like typed text, and it overwrites the default in Options::records. It
    // has to remain a valid count, or a command line without --records would end as a usage error.
    std::string records = "5";
    std::string rate;
    std::string columns;
    std::string plotRecords;
    std::string serve;
};

// CLI11 keeps references to these fields and writes them during parse, so options and texts must
// both outlive that call. Defaults shown in the help are captured here, from the values the fields
// hold now.
void AddOptions(CLI::App& app, Options& options, Texts& texts) {
    app.add_option("input", options.input, "a log file, or a run description (NAME.run.json)")
        ->required();
    // The range starts at 1, so a wordsA of 0 can only mean the option was not given; CheckTexts
    // relies on that for --serve and --follow.
    CLI::Option* wordsA =
        app.add_option("--words-a", options.wordsA,
                       "board A's block size in words (a log file, or a description written "
                       "before its first transfer)")
            ->check(CLI::Range(1u, kMaxBlockWords));
    // Giving this without --words-a is a parse error, even with the value 0.
    app.add_option("--words-b", options.wordsB,
                   "board B's block size in words (two-board records; 0 or absent: one board)")
        ->check(CLI::Range(0u, kMaxBlockWords))
        ->needs(wordsA);
    app.add_option("--data", options.data,
                   "what the words are: pattern (the simulator's tagged pattern, checked by "
                   "--verify) or anything else (not checked); for a log file, or over what a "
                   "description says");
    app.add_option("--records", texts.records,
                   "how many records to list from the start and from the end (0 to 1000000)")
        ->capture_default_str();
    app.add_option("--rate", texts.rate,
                   "samples per second per board: a time column and time axis (default: the "
                   "description's sample_rate)");
    app.add_flag("--allow-outside-paths", options.allowOutsidePaths,
                 "read files a description names outside its own folder");
    app.add_option("--csv", options.csv,
                   "write the run to this CSV file: a line per frame with a column per channel "
                   "in units where the run declares a layout (layout.X.*), else every word");
    app.add_option("--columns", texts.columns,
                   "the CSV's columns of words: raw (record,board,offset,word; the default "
                   "without a declared layout), pattern (adds tag,index: the simulator's "
                   "pattern) or wave (adds value,channel: its sine and ramp)");
    app.add_flag("--raw", options.raw,
                 "the words as words, not the channels in units the run declares (layout.X.*)");
    app.add_flag("--hex", options.hex, "CSV words in hexadecimal (0x%08X) instead of decimal");
    app.add_option("--hdf5", options.hdf5,
                   Unavailable(Hdf5ExportAvailable(),
                               "write the run to this HDF5 file: a dataset per board (board_A, "
                               "board_B) of records x words, or of records x frames x channels "
                               "with its declared layout's scale and unit; the description as "
                               "attributes"));
    app.add_option("--compress", options.compress,
                   "the HDF5 datasets' deflate level with shuffle, 0 (none) to 9")
        ->check(CLI::Range(0, 9))
        ->capture_default_str();
    app.add_option("--plot", options.plot,
                   Unavailable(PlotAvailable(),
                               "draw each board's words, or its channels in units, to this .png "
                               "or .svg"));
    app.add_option("--plot-records", texts.plotRecords,
                   "the records to plot, FIRST:COUNT (default: the whole run)");
    // Matched with case, so "Index" is refused. The choice stays text in Options.
    app.add_option("--plot-value", options.plotValue,
                   "what to plot: word, index (bits 0-27, the pattern's), level (bits 0-15, the "
                   "sine's and ramp's) or auto (by the data the description names; else index "
                   "for tagged words, else word)")
        ->check(CLI::IsMember({"auto", "word", "index", "level"}))
        ->capture_default_str();
    app.add_flag("--verify", options.verify,
                 "check the run: whole records, files as described, counters that balance, and "
                 "the simulator's pattern where the data is that; exit 1 at a fault");
    app.add_flag("--follow", options.follow,
                 "read a run (its description) while another program writes it: records as "
                 "they land, verified with --verify, until the run ends, its writer is gone or "
                 "Ctrl-C");
    app.add_option("--serve", texts.serve,
                   "[ADDR:]PORT - serve the live panel of the run (its description) while "
                   "another program writes it, or of the newest run in a FOLDER and each next "
                   "one, at http://ADDR:PORT/ (ADDR 127.0.0.1 unless given; PORT 0 picks one)");
}

// Returns -1 when the texts are good, else the usage status after a message.
int CheckTexts(const Texts& texts, Options& options, std::ostream& err) {
    // Runs for the default too, so options.records is set here on each good command line.
    if (!ParseCount(texts.records, kMaxListedRecords, options.records)) {
        err << "qvx_logread: --records takes a count of 0 to " << kMaxListedRecords << ", not \""
            << texts.records << "\"\n";
        return kExitUsage;
    }
    // An empty text means no rate was given, and options.rate stays unset rather than 0.
    if (!texts.rate.empty()) {
        options.rate = ParseSampleRate(texts.rate);
        if (!options.rate) {
            err << "qvx_logread: --rate takes a number of samples per second from "
                << kMinSampleRate << " to " << kMaxSampleRate << ", not \"" << texts.rate << "\"\n";
            return kExitUsage;
        }
    }
    // Keeps an explicit "raw" apart from the default: both select CsvColumns::Raw, but only the
    // explicit one asks for words whatever layout the run declares.
    options.columnsGiven = !texts.columns.empty();
    if (texts.columns == "raw" || texts.columns.empty()) {
        options.columns = CsvColumns::Raw;
    } else if (texts.columns == "pattern") {
        options.columns = CsvColumns::Pattern;
    } else if (texts.columns == "wave") {
        options.columns = CsvColumns::Wave;
    } else {
        err << "qvx_logread: --columns takes raw, pattern or wave, not \"" << texts.columns
            << "\"\n";
        return kExitUsage;
    }
    if (!texts.serve.empty()) {
        std::string reason;
        options.serve = ParseServeAddress(texts.serve, reason);
        if (!options.serve) {
            err << "qvx_logread: --serve: " << reason << '\n';
            return kExitUsage;
        }
        std::error_code failed;
        // The error_code overload yields false for a missing or unreadable path instead of
        // throwing; such an input must then pass the name test below.
        const bool folder = std::filesystem::is_directory(options.input, failed);
        // A folder is accepted under any name, anything else only under a run description's name.
        // So "--serve 8080 runs" passes when runs is a folder, and adding --csv or --verify to it
        // is a usage error.
        if (options.follow || !options.csv.empty() || !options.hdf5.empty() ||
            !options.plot.empty() || options.verify || options.wordsA != 0 ||
            (!folder && !IsRunDescriptionName(options.input))) {
            err << "qvx_logread: --serve takes a run description (NAME.run.json) or a folder "
                   "of runs, and no other reading\n";
            return kExitUsage;
        }
    }
    // --verify is left out on purpose of this test: it works along with --follow, while the
    // exports do not.
    if (options.follow &&
        (!options.csv.empty() || !options.hdf5.empty() || !options.plot.empty())) {
        err << "qvx_logread: --follow makes no export: export the run once it has ended\n";
        return kExitUsage;
    }
    // Unlike --serve, a folder has no exception here; the name alone decides, and block sizes on
    // the command line are refused.
    if (options.follow && (!IsRunDescriptionName(options.input) || options.wordsA != 0)) {
        err << "qvx_logread: --follow takes a run description (NAME.run.json), which gives "
               "the block sizes\n";
        return kExitUsage;
    }
    // Without the option, plotRange keeps its defaults and this flag tells the caller to plot the
    // whole run instead.
    options.plotRangeGiven = !texts.plotRecords.empty();
    if (options.plotRangeGiven && !ParsePlotRange(texts.plotRecords, options.plotRange)) {
        err << "qvx_logread: --plot-records takes FIRST:COUNT (a first record and 1 to "
            << PlotExport::kMaxRecords << " records), for example 0:4, not \"" << texts.plotRecords
            << "\"\n";
        return kExitUsage;
    }
    // Distinct from the exit statuses 0, 1 and 2, so the caller can tell "go on" from "stop with
    // success", as after --help.
    return -1;
}

}  // namespace

int ParseLogReadOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                        std::ostream& err) {
    CLI::App app{
        "Reads the log files of an acquisition: raw 32-bit words, records of board A's "
        "block followed (two-board mode) by board B's. Give a run description to read all "
        "of a run's files in order, or one log file with its block sizes.",
        "qvx_logread"};
    // Every build takes "/x" for a path, not for a Windows-style option: a path from a Linux
    // shell under wine begins so.
    app.allow_windows_style_options(false);
    Texts texts;
    AddOptions(app, options, texts);
    if (!Hdf5ExportAvailable() || !PlotAvailable()) {
        app.footer(
            "This build has no HDF5 export and no plotting: use the Linux build, or "
            "--csv.");
    }
    try {
        // CLI11 throws for --help as well as for errors; both derive from ParseError, and help
        // carries exit code 0.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Prints the help to out or the message to err. CLI11 has its own number for each kind of
        // error, so any nonzero one is folded into kExitUsage.
        const int status = app.exit(error, out, err);
        return status == 0 ? kExitOk : kExitUsage;
    }
    return CheckTexts(texts, options, err);
}

// Leaves value untouched on failure. Needs most to be at least 9, because the limit test subtracts
// a digit from it unsigned.
bool ParseCount(const std::string& text, uint64_t most, uint64_t& value) {
    // The largest 64-bit number has 20 digits, so longer text is refused, leading zeros included.
    // Checking the characters first guarantees that each digit below is 0 to 9.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    uint64_t number = 0;
    for (const char digit : text) {
        const auto add = static_cast<uint64_t>(digit - '0');
        // Tests the limit before multiplying, so number can neither pass most nor wrap. With most
        // 1000000, "1000001" reaches number 100000 and add 1: 999999 / 10 is 99999, which is less,
        // so it fails. For "1000000" the bound is 100000 and it passes.
        if (number > (most - add) / 10) return false;
        number = number * 10 + add;
    }
    value = number;
    return true;
}

// Splits at the first colon; a second one ends up in the count and fails its digit check. "0:4"
// gives first record 0 and 4 records, while "3:" fails on the empty count.
bool ParsePlotRange(const std::string& text, PlotRequest& request) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    uint64_t first = 0, count = 0;
    // ParseCount accepts 0, so an empty range needs its own test.
    if (!ParseCount(text.substr(0, colon), kMaxRecordNumber, first) ||
        !ParseCount(text.substr(colon + 1), PlotExport::kMaxRecords, count) || count == 0) {
        return false;
    }
    // Written only once both numbers are good, and the request's other fields are not touched.
    request.firstRecord = first;
    request.records = count;
    return true;
}

}  // namespace qvx::tools

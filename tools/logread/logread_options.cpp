// The log reader's options, parsed with CLI11.
#include "logread_options.h"

#include <CLI/CLI.hpp>

#include "hdf5_export.h"

namespace qvx::tools {
namespace {

constexpr uint32_t kMaxBlockWords = 0x8000;  // InputThreshold 0x7FFF + 1

std::string Unavailable(bool available, const char* text) {
    return available ? text : std::string(text) + " (not in this build)";
}

void AddOptions(CLI::App& app, Options& options) {
    app.add_option("input", options.input, "a log file, or a run description (NAME.run.json)")
        ->required();
    CLI::Option* wordsA =
        app.add_option("--words-a", options.wordsA, "board A's block size in words (log file)")
            ->check(CLI::Range(1u, kMaxBlockWords));
    app.add_option("--words-b", options.wordsB,
                   "board B's block size in words (two-board records; 0 or absent: one board)")
        ->check(CLI::Range(0u, kMaxBlockWords))
        ->needs(wordsA);
    app.add_option("--records", options.records,
                   "how many records to list from the start and from the end")
        ->capture_default_str();
    app.add_option("--csv", options.csv,
                   "write every word to this CSV file: record, board, offset, word, tag, index");
    app.add_flag("--hex", options.hex, "CSV words in hexadecimal (0x%08X) instead of decimal");
    app.add_option("--hdf5", options.hdf5,
                   Unavailable(Hdf5ExportAvailable(),
                               "write the run to this HDF5 file: a dataset of records x words "
                               "per board (board_A, board_B), the description as attributes"));
    app.add_option("--plot", options.plot,
                   Unavailable(PlotAvailable(), "draw each board's words to this .png or .svg"));
    app.add_option("--plot-records", options.plotRecords, "the records to plot, FIRST:COUNT")
        ->capture_default_str();
    app.add_option("--plot-value", options.plotValue,
                   "what to plot: word, index (bits 0-27) or auto (index for the simulator's "
                   "pattern, else word)")
        ->check(CLI::IsMember({"auto", "word", "index"}))
        ->capture_default_str();
    app.add_flag("--verify", options.verify,
                 "check the simulator's pattern; exit 1 at a lost, repeated, reordered or "
                 "foreign word, or a partial record");
}

}  // namespace

int ParseLogReadOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                        std::ostream& err) {
    CLI::App app{
        "Reads the log files of an acquisition: raw 32-bit words, records of board A's "
        "block followed (two-board mode) by board B's. Give a run description to read all "
        "of a run's files in order, or one log file with its block sizes.",
        "qvx_logread"};
    AddOptions(app, options);
    if (!Hdf5ExportAvailable() || !PlotAvailable()) {
        app.footer(
            "This build has no HDF5 export and no plotting: use the Linux build, or "
            "--csv.");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, out, err);
        return status == 0 ? kExitOk : kExitUsage;
    }
    return -1;
}

bool ParsePlotRange(const std::string& text, PlotRequest& request) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        std::size_t used = 0;
        request.firstRecord = std::stoull(text.substr(0, colon), &used);
        if (used != colon || text[0] == '-') return false;
        const std::string count = text.substr(colon + 1);
        request.records = std::stoull(count, &used);
        return used == count.size() && !count.empty() && count[0] != '-';
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qvx::tools

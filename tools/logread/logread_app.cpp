// Reads a run in a single pass, file after file: record listing, statistics, the exports (CSV,
// HDF5, plot) and the pattern check all follow the same runs of board blocks.
#include "logread_app.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "csv_writer.h"
#include "hdf5_export.h"
#include "log_file.h"
#include "logread_options.h"
#include "pattern_check.h"
#include "plot_export.h"
#include "record_listing.h"
#include "run_description.h"

namespace qvx::tools {
namespace {

const std::string kBoardNames[2] = {"A", "B"};

// The files to read and how to split them: from a run description or from the command line.
struct Source {
    RecordLayout layout;
    std::vector<RunFile> files;
    std::optional<RunDescription> run;
};

struct Exports {
    CsvWriter csv;
    Hdf5Export hdf5;
    PlotExport plot;
};

void PrintStream(std::ostream& out, const std::string& board, const StreamStats& stats) {
    out << "  board " << board << ": " << stats.words << " words";
    if (stats.words == 0) {
        out << '\n';
        return;
    }
    out << ", tag " << stats.tag << ", index " << stats.firstIndex << " .. " << stats.lastIndex
        << ", gaps " << stats.gaps << " (" << stats.lostWords << " words lost), repeated "
        << stats.repeatedWords << ", reordered " << stats.reorderedWords << ", foreign "
        << stats.foreignWords << '\n';
}

// Fills the source; returns -1 to go on, otherwise the exit status.
int PrepareSource(const Options& options, Source& source, std::ostream& err) {
    if (!IsRunDescriptionName(options.input)) {
        if (options.wordsA == 0) {
            err << "qvx_logread: a log file needs --words-a (and --words-b for two boards)\n";
            return kExitUsage;
        }
        source.layout = RecordLayout{options.wordsA, options.wordsB};
        source.files.push_back(RunFile{options.input, 0});
        return -1;
    }
    if (options.wordsA != 0) {
        err << "qvx_logread: the run description gives the block sizes: drop --words-a\n";
        return kExitUsage;
    }
    RunDescription run;
    std::string error;
    if (!LoadRunDescription(options.input, run, error)) {
        err << "qvx_logread: cannot read the run description " << options.input << ": " << error
            << '\n';
        return kExitFailed;
    }
    source.layout = run.layout;
    source.files = run.files;
    source.run = std::move(run);
    return -1;
}

std::string BoardLabel(const Source& source, int role) {
    std::string label = "board " + kBoardNames[role];
    const RunBoard* board = source.run ? source.run->Board(role) : nullptr;
    if (!board) return label;
    label += " = board " + std::to_string(board->number);
    if (!board->model.empty()) label += " (" + board->model + ")";
    return label;
}

// Opens the exports asked for; returns -1 to go on, otherwise the exit status.
int OpenExports(const Options& options, const Source& source, Exports& exports, std::ostream& err) {
    if (!options.csv.empty() && !exports.csv.Open(options.csv, options.hex)) {
        err << "qvx_logread: cannot write " << options.csv << '\n';
        return kExitFailed;
    }
    std::string error;
    if (!options.hdf5.empty()) {
        const RunDescription* run = source.run ? &*source.run : nullptr;
        if (!exports.hdf5.Open(options.hdf5, source.layout, run, error)) {
            err << "qvx_logread: --hdf5 " << options.hdf5 << ": " << error << '\n';
            return Hdf5ExportAvailable() ? kExitFailed : kExitUsage;
        }
    }
    if (options.plot.empty()) return -1;
    if (!PlotAvailable()) {
        err << "qvx_logread: --plot: this build has no plotting\n";
        return kExitUsage;
    }
    PlotRequest request;
    request.path = options.plot;
    if (!ParsePlotRange(options.plotRecords, request)) {
        err << "qvx_logread: --plot-records takes FIRST:COUNT, for example 0:4\n";
        return kExitUsage;
    }
    request.value = options.plotValue == "word"    ? PlotValue::Word
                    : options.plotValue == "index" ? PlotValue::Index
                                                   : PlotValue::Auto;
    request.title = std::filesystem::path(options.input).filename().string();
    for (int role = 0; role < 2; ++role) request.boardLabels[role] = BoardLabel(source, role);
    if (!exports.plot.Open(request, source.layout, error)) {
        err << "qvx_logread: --plot: " << error << '\n';
        return kExitUsage;
    }
    return -1;
}

void PrintRun(std::ostream& out, const RunDescription& run) {
    out << "Run " << run.path << ": " << run.files.size() << " log file"
        << (run.files.size() == 1 ? "" : "s") << ", library " << run.libraryVersion;
    if (!run.startUtc.empty()) out << ", " << run.startUtc << " to " << run.endUtc;
    if (run.sampleRate) out << ", simulator at " << *run.sampleRate << " words/s";
    out << ", ended cleanly: " << (run.endedCleanly ? "yes" : "NO") << '\n';
    for (int role = 0; role < run.layout.BoardCount(); ++role) {
        const RunBoard* board = run.Board(role);
        if (!board) continue;
        out << "  board " << kBoardNames[role] << " = board " << board->number << ": "
            << board->model << ", bus " << board->bus << ", slot " << board->slot << ", SSID "
            << board->ssid << '\n';
    }
}

// One file's line, and warnings for what does not fit the layout. Returns false after a warning.
bool ReportFile(std::ostream& out, std::ostream& err, const RunFile& file,
                const LogFileSummary& summary, const RecordLayout& layout, bool described) {
    const uint32_t recordWords = layout.RecordWords();
    out << file.path << ": " << summary.bytes << " bytes, " << summary.words << " words, "
        << summary.words / recordWords << " records of " << layout.wordsA;
    if (layout.TwoBoards()) out << " + " << layout.wordsB;
    out << " words\n";
    if (summary.trailingBytes != 0) {
        out << "  " << summary.trailingBytes << " bytes after the last whole word\n";
    }
    bool whole = true;
    if (const uint64_t extra = summary.words % recordWords; extra != 0 || summary.trailingBytes) {
        err << "qvx_logread: warning: " << file.path
            << " is not a whole number of records: " << extra << " words and "
            << summary.trailingBytes << " bytes after its last whole record of " << recordWords
            << " words\n";
        whole = false;
    }
    if (described && summary.words != file.words) {
        err << "qvx_logread: warning: " << file.path << " holds " << summary.words
            << " words, the run description says " << file.words << '\n';
        whole = false;
    }
    return whole;
}

struct ReadOutcome {
    bool sound = true;     // every file a whole number of records, as described
    bool cutWord = false;  // a file ends inside a word
};

// Reads every file in order into the checker and the exports. Returns -1 to go on, otherwise
// the exit status.
int ReadFiles(const Source& source, PatternChecker& checker, RecordListing& listing,
              Exports& exports, ReadOutcome& outcome, std::ostream& out, std::ostream& err) {
    for (const RunFile& file : source.files) {
        const LogFileSummary summary =
            ReadLogFile(file.path, [&](const uint32_t* words, std::size_t count) {
                checker.Feed(words, count,
                             [&](const WordPosition& at, const uint32_t* run, uint32_t n) {
                                 listing.Add(at, run, n);
                                 if (exports.csv.IsOpen()) exports.csv.Add(at, run, n);
                                 if (exports.hdf5.IsOpen()) exports.hdf5.Add(at, run, n);
                                 if (exports.plot.IsOpen()) exports.plot.Add(at, run, n);
                             });
            });
        if (!summary.opened || summary.readError) {
            err << "qvx_logread: cannot read " << file.path << ": " << summary.error << '\n';
            return kExitFailed;
        }
        checker.EndOfFile();
        exports.hdf5.EndOfFile();
        if (!ReportFile(out, err, file, summary, source.layout, source.run.has_value())) {
            outcome.sound = false;
        }
        if (summary.trailingBytes != 0) outcome.cutWord = true;
    }
    return -1;
}

// Finishes the exports; returns -1 when all were written, otherwise the exit status.
int CloseExports(const Options& options, Exports& exports, std::ostream& out, std::ostream& err) {
    int status = -1;
    if (!exports.csv.Close()) {
        err << "qvx_logread: writing " << options.csv << " failed\n";
        status = kExitFailed;
    } else if (!options.csv.empty()) {
        out << "CSV written to " << options.csv << '\n';
    }
    std::string error;
    if (exports.hdf5.IsOpen()) {
        if (!exports.hdf5.Close(error)) {
            err << "qvx_logread: --hdf5 " << options.hdf5 << ": " << error << '\n';
            status = kExitFailed;
        } else {
            out << "HDF5 written to " << options.hdf5 << ": " << exports.hdf5.Records()
                << " records";
            if (exports.hdf5.DroppedWords() != 0) {
                out << " (" << exports.hdf5.DroppedWords()
                    << " words of incomplete records left out)";
            }
            out << '\n';
        }
    }
    if (exports.plot.IsOpen()) {
        if (!exports.plot.Close(error)) {
            err << "qvx_logread: --plot " << options.plot << ": " << error << '\n';
            status = kExitFailed;
        } else {
            out << "Plot written to " << options.plot << '\n';
        }
    }
    return status;
}

bool Verify(std::ostream& out, const PatternChecker& checker, bool cutWord) {
    const std::vector<Fault> faults = checker.Faults();
    if (checker.Clean() && !cutWord) {
        out << "Verify: passed, every word in order, none lost, repeated or foreign\n";
        return true;
    }
    out << "Verify: FAILED\n";
    if (faults.empty()) {
        out << "  a file ends inside a word\n";
    } else {
        out << "  first fault: " << DescribeFault(faults.front(), kBoardNames) << '\n';
        for (std::size_t i = 1; i < faults.size() && i < 10; ++i) {
            out << "  then:        " << DescribeFault(faults[i], kBoardNames) << '\n';
        }
    }
    out << "  words lost: " << checker.WordsLost() << '\n';
    return false;
}

}  // namespace

int RunLogRead(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (const int status = ParseLogReadOptions(argc, argv, options, out, err); status >= 0) {
        return status;
    }
    Source source;
    if (const int status = PrepareSource(options, source, err); status >= 0) return status;
    Exports exports;
    if (const int status = OpenExports(options, source, exports, err); status >= 0) return status;
    if (source.run) PrintRun(out, *source.run);

    const RecordLayout& layout = source.layout;
    PatternChecker checker(layout);
    RecordListing listing(options.records);
    ReadOutcome outcome;
    if (const int status = ReadFiles(source, checker, listing, exports, outcome, out, err);
        status >= 0) {
        return status;
    }
    if (source.files.size() != 1) {
        out << "Run total: " << checker.Records() << " whole records\n";
    }
    if (options.records > 0 && checker.Layout().RecordWords() > 0 &&
        (checker.Stream(0).words > 0)) {
        out << "Records:\n";
        listing.Print(out, layout);
    }
    out << "Boards:\n";
    PrintStream(out, "A", checker.Stream(0));
    if (layout.TwoBoards()) PrintStream(out, "B", checker.Stream(1));
    const int exportStatus = CloseExports(options, exports, out, err);

    const bool verified = !options.verify || Verify(out, checker, outcome.cutWord);
    if (exportStatus >= 0) return exportStatus;
    return verified && outcome.sound ? kExitOk : kExitFailed;
}

}  // namespace qvx::tools

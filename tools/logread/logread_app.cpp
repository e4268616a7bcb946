// Reads a run in a single pass, file after file: record listing, statistics, the exports (CSV,
// HDF5, plot) and the checks all follow the same runs of board blocks.
#include "logread_app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "csv_writer.h"
#include "declared_layouts.h"
#include "description_reader.h"
#include "follow_host.h"
#include "follow_progress.h"
#include "followed_run.h"
#include "hdf5_export.h"
#include "input_file.h"
#include "log_file.h"
#include "logread_options.h"
#include "plot_export.h"
#include "qvx_version.h"
#include "record_listing.h"
#include "run_follower.h"
#include "run_reader.h"
#include "shown_text.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

// Turns a command line into one reading of a run. RunLogRead hands a run still being written to
// FollowDescribed and serving to the panel; otherwise PrepareSource fills a Source, OpenExports
// opens the outputs, and ReadFiles feeds the files in order through the RunReader, whose block
// runs go to the listing, the tag check and the open exports. Problems gather in a ReadOutcome,
// which Verify and the exit status draw on. Steps that can end the program return -1 to go on and
// an exit status of 0 or more to stop.
const std::string kBoardNames[2] = {"A", "B"};
constexpr std::size_t kShownPropertyBytes = 100;

// The files to read, how to split them and what their words are: from a run description, or
// from the command line for one log file.
struct Source {
    std::vector<LayoutChange> changes;  // the first is the layout the run starts with
    std::vector<RunFile> files;
    std::optional<RunDescription> run;
    std::string data[2];  // what each board's words are; "" when nobody said
    std::optional<double> rate;
    DeclaredLayouts layouts;  // the channel layouts applied (none for --raw or a log file)

    // changes must not be empty, since front() of an empty vector is undefined. When no block size
    // is known, PrepareDescribed and FollowDescribed put in one entry with an empty layout for
    // this reason.
    const RecordLayout& Layout() const { return changes.front().layout; }
    // Only the exact name "pattern" has the reader check the words; other names are merely shown.
    bool Checked(int role) const { return data[role] == "pattern"; }
    // The block size changes within the run (not merely repeated).
    bool LayoutChanges() const {
        for (const LayoutChange& change : changes) {
            // Compared with the first layout, so a list of changes that only repeats the same
            // sizes does not count as a change and the run can still go into one HDF5 dataset.
            if (change.layout.wordsA != Layout().wordsA || change.layout.wordsB != Layout().wordsB)
                return true;
        }
        return false;
    }
};

struct Exports {
    CsvWriter csv;
    Hdf5Export hdf5;
    PlotExport plot;
};

// Why a board's words were not checked, for the statistics and the verdict.
std::string UncheckedReason(const Source& source, int role) {
    const std::string& data = source.data[role];
    // A name for the data settles the reason, whether it came from the description or from --data.
    // Only unnamed data leads to the other two texts.
    if (!data.empty()) return ShownText(data) + " data: not checked against a pattern";
    if (source.run) return "the description does not name the data: not checked against a pattern";
    return "not checked against a pattern (give --data pattern for the simulator's pattern)";
}

void PrintStream(std::ostream& out, const Source& source, const RunReader& reader, int role) {
    out << "  board " << kBoardNames[role] << ": " << reader.Words(role) << " words";
    // For an unchecked board the reason takes the place of the stream figures, which come from
    // comparing the words with the pattern.
    if (!reader.Checked(role)) {
        out << ", " << UncheckedReason(source, role) << '\n';
        return;
    }
    const StreamStats& stats = reader.Stream(role);
    // Without words there is no tag and no first or last index to print.
    if (stats.words == 0) {
        out << '\n';
        return;
    }
    out << ", tag " << stats.tag << ", index " << stats.firstIndex << " .. " << stats.lastIndex
        << ", gaps " << stats.gaps << " (" << stats.lostWords << " words lost), repeated "
        << stats.repeatedWords << ", reordered " << stats.reorderedWords << ", foreign "
        << stats.foreignWords << '\n';
}

// Tells a run that holds nothing from one that cannot be split. A file whose size cannot be read
// counts as empty here and is left for ReadFiles to report.
bool AnyFileHoldsBytes(const std::vector<RunFile>& files) {
    for (const RunFile& file : files) {
        std::error_code failed;
        const auto bytes = fs::file_size(file.path, failed);
        if (!failed && bytes > 0) return true;
    }
    return false;
}

// Fills the source from a run description; returns -1 to go on, otherwise the exit status.
int PrepareDescribed(const Options& options, Source& source, std::ostream& out, std::ostream& err) {
    RunDescription run;
    std::string error;
    if (!LoadRunDescription(options.input, run, error)) {
        err << "qvx_logread: cannot read the run description " << ShownText(options.input) << ": "
            << ShownText(error) << '\n';
        return kExitFailed;
    }
    // Tested before any listed file is measured or opened: the paths come from the description,
    // and one that leads out of its folder is followed only when the user asked for it.
    for (const RunFile& file : run.files) {
        if (file.outside && !options.allowOutsidePaths) {
            err << "qvx_logread: the run description names \"" << ShownText(file.given)
                << "\", which lies outside its folder: refused (--allow-outside-paths reads "
                   "it)\n";
            return kExitFailed;
        }
    }
    // The block size comes from the first source that has one: the description, then --words-a,
    // then the boards' thresholds. When the description gives it, --words-a is refused instead of
    // being silently ignored.
    if (run.layout.RecordWords() != 0) {
        if (options.wordsA != 0) {
            err << "qvx_logread: the run description gives the block sizes: drop --words-a\n";
            return kExitUsage;
        }
        source.changes = run.layoutChanges;
    } else if (options.wordsA != 0) {
        out << "The description was written before the run's first transfer: its records are "
               "split by --words-a/--words-b\n";
        source.changes = {LayoutChange{0, RecordLayout{options.wordsA, options.wordsB}}};
    } else if (const RecordLayout fromThresholds = ThresholdLayout(run);
               fromThresholds.RecordWords() != 0 && AnyFileHoldsBytes(run.files)) {
        // This size comes from the set-up and not from a transfer, so the output names its origin
        // and the options that override it. Files without bytes need no size and take the branch
        // below.
        out << "The description was written before the run's first transfer: its records are "
               "split by the boards' InputThreshold + 1 ("
            << fromThresholds.wordsA;
        if (fromThresholds.TwoBoards()) out << " + " << fromThresholds.wordsB;
        out << " words), the block the set-up sized its buffers for; give --words-a/--words-b "
               "if the transfers asked for other sizes\n";
        source.changes = {LayoutChange{0, fromThresholds}};
    } else {
        // An empty layout keeps Source::Layout usable. It is an error only when there are bytes to
        // split; a run that has only just begun goes on and is reported as having no data.
        source.changes = {LayoutChange{0, RecordLayout{}}};
        if (AnyFileHoldsBytes(run.files)) {
            err << "qvx_logread: the run description was written before the run's first "
                   "transfer and gives no block size: give --words-a (and --words-b)\n";
            return kExitFailed;
        }
    }
    source.files = run.files;
    source.data[0] = run.data[0];
    source.data[1] = run.data[1];
    if (!options.data.empty()) {
        // A qvx-run/1 description names no data mode: its sine and ramp runs need this.
        out << "Data " << ShownText(options.data)
            << " on every board, from --data (the description says "
            << (run.data[0].empty() ? "nothing" : ShownText(run.data[0]));
        if (run.layout.TwoBoards())
            out << " and " << (run.data[1].empty() ? "nothing" : ShownText(run.data[1]));
        out << ")\n";
        // One option stands for both boards: --data pattern has both checked, and another name has
        // neither checked, whatever the description says.
        source.data[0] = source.data[1] = options.data;
    }
    // A rate from the command line takes precedence over the description's.
    source.rate = options.rate ? options.rate : run.sampleRate;
    // With --raw no layouts are applied, so the exports receive plain words.
    if (!options.raw) {
        source.layouts =
            DeclaredLayouts(run.properties, source.Layout().BoardCount(), source.changes);
    }
    // Moved only at the end, because the statements above still read run.
    source.run = std::move(run);
    return -1;
}

// Fills the source; returns -1 to go on, otherwise the exit status.
int PrepareSource(const Options& options, Source& source, std::ostream& out, std::ostream& err) {
    if (IsRunDescriptionName(options.input)) return PrepareDescribed(options, source, out, err);
    if (options.wordsA == 0) {
        err << "qvx_logread: a log file needs --words-a (and --words-b for two boards)\n";
        return kExitUsage;
    }
    source.changes = {LayoutChange{0, RecordLayout{options.wordsA, options.wordsB}}};
    // A bare log file has no listed word count. The 0 is not compared with the file, as ReportFile
    // makes that comparison only for a run with a description.
    source.files.push_back(RunFile{options.input, options.input, 0, false});
    source.data[0] = source.data[1] = options.data;
    source.rate = options.rate;
    return -1;
}

std::string BoardLabel(const Source& source, int role) {
    std::string label = "board " + kBoardNames[role];
    // Without a description, or with one that lacks this board, the label is just "board A".
    // Otherwise it reads like "board A = board 12", followed by the model in brackets when it is
    // known.
    const RunBoard* board = source.run ? source.run->Board(role) : nullptr;
    if (!board) return label;
    label += " = board " + std::to_string(board->number);
    if (!board->model.empty()) label += " (" + board->model + ")";
    return label;
}

// The plot's title: the run's own, else its start and boards, else the file's name.
std::string PlotTitle(const Options& options, const Source& source) {
    if (!source.run) return fs::path(options.input).filename().string();
    const RunDescription& run = *source.run;
    if (const std::string title = run.Property("title"); !title.empty()) return title;
    std::string title = run.startUtc.empty() ? "Run" : "Run of " + run.startUtc;
    for (int role = 0; role < source.Layout().BoardCount(); ++role) {
        title += (role == 0 ? ": " : ", ") + BoardLabel(source, role);
    }
    return title;
}

std::string NoDataReason(const Source& source) {
    if (source.files.empty()) return "the run description lists no log files";
    return source.files.size() == 1 ? "the log file is empty" : "every log file is empty";
}

// The records the files begin (a record a file leaves incomplete keeps its number), counted
// from their words as the reader splits them: each file starts a new record, and a change of
// the block size takes effect at the first record boundary at or after its offset.
uint64_t RecordsBegun(const std::vector<LayoutChange>& changes,
                      const std::vector<uint64_t>& fileWords) {
    // Works from the files' sizes alone, so the number of records is known before any word is
    // read. A record size of 0 must not reach this function, because it divides by it; OpenExports
    // and CheckRecordRange stop such a run earlier.
    RecordLayout layout = changes.front().layout;
    std::size_t next = 1;
    uint64_t streamWords = 0;
    uint64_t records = 0;
    for (uint64_t left : fileWords) {
        while (left > 0) {
            // A loop and not a single test, since one step over whole records may have passed
            // several changes.
            while (next < changes.size() && streamWords >= changes[next].wordOffset) {
                layout = changes[next++].layout;
            }
            const uint64_t recordWords = layout.RecordWords();
            uint64_t whole = left / recordWords;
            if (next < changes.size()) {
                const uint64_t until = changes[next].wordOffset - streamWords;
                // Rounded up, because a record begun before the change keeps its old size. With
                // records of 100 words and a change to 200 at word 250, a file of 1000 words gives
                // 3 records up to word 300, then 3 of 200 words and an incomplete one: 7 in all.
                whole = std::min(whole, (until + recordWords - 1) / recordWords);
            }
            if (whole == 0) {  // what is left is part of a record
                ++records;
                // The words of an incomplete record still move the stream on, since the offsets of
                // later changes are compared with this count.
                streamWords += left;
                break;
            }
            records += whole;
            streamWords += whole * recordWords;
            left -= whole * recordWords;
        }
    }
    return records;
}

// The records the run's files begin, from their sizes; false after a message when a file
// cannot be read.
bool RecordsOnDisk(const Source& source, uint64_t& records, std::ostream& err) {
    std::vector<uint64_t> fileWords;
    for (const RunFile& file : source.files) {
        const host::RegularStream opened = host::OpenRegularStream(file.path);
        if (!opened.file) {
            err << "qvx_logread: cannot read " << ShownText(file.path) << ": " << opened.error
                << '\n';
            return false;
        }
        // Words are 4 bytes long; up to 3 bytes left over at a file's end are not counted.
        fileWords.push_back(opened.bytes / 4);
    }
    records = RecordsBegun(source.changes, fileWords);
    return true;
}

// A record range asked for must lie in the run. Returns -1 when it does, otherwise the exit
// status after a message.
int CheckRecordRange(const Options& options, const Source& source, std::ostream& err) {
    // Without a plot there is no range to check, and without a block size RecordsBegun could not
    // divide.
    if (options.plot.empty() || source.Layout().RecordWords() == 0) return -1;
    uint64_t records = 0;
    if (!RecordsOnDisk(source, records, err)) return kExitFailed;
    const PlotRequest& range = options.plotRange;
    // The first test keeps the subtraction from wrapping, and comparing with the remainder avoids
    // a sum that could overflow. In a run of 100 records 90:10 passes and 90:11 does not.
    if (range.firstRecord < records && range.records <= records - range.firstRecord) return -1;
    err << "qvx_logread: --plot-records " << range.firstRecord << ':' << range.records
        << " lies past the run's end: the run holds " << records << " record"
        << (records == 1 ? "" : "s");
    if (records != 0) err << " (0 to " << records - 1 << ")";
    err << '\n';
    return kExitFailed;
}

// Opens the plot asked for, if any, for a range the run holds; returns -1 to go on, otherwise
// the exit status.
int OpenPlot(const Options& options, const Source& source, Exports& exports, std::ostream& err) {
    if (options.plot.empty()) return -1;
    if (!PlotAvailable()) {
        err << "qvx_logread: --plot: this build has no plotting\n";
        return kExitUsage;
    }
    PlotRequest request = options.plotRange;
    if (!options.plotRangeGiven) {
        // An overview of the whole run.
        uint64_t records = 0;
        if (!RecordsOnDisk(source, records, err)) return kExitFailed;
        request.firstRecord = 0;
        // A run whose files hold no words still asks for one record instead of an empty range.
        request.records = std::max<uint64_t>(1, records);
    }
    for (int role = 0; role < 2; ++role) {
        // A null result means that no layout is applied to this board; its entry in the request
        // then stays unset.
        if (const ChannelLayout* layout = source.layouts.Applied(role)) {
            request.layouts[role] = *layout;
        }
    }
    request.path = options.plot;
    // Text that matches none of the three names falls through to Auto.
    request.value = options.plotValue == "word"    ? PlotValue::Word
                    : options.plotValue == "index" ? PlotValue::Index
                    : options.plotValue == "level" ? PlotValue::Level
                                                   : PlotValue::Auto;
    request.data[0] = source.data[0];
    request.data[1] = source.data[1];
    request.title = PlotTitle(options, source);
    request.rate = source.rate;
    for (int role = 0; role < 2; ++role) request.boardLabels[role] = BoardLabel(source, role);
    std::string error;
    // A request the plot refuses ends with the usage status, whereas a range past the run's end,
    // checked below, is a failed reading.
    if (!exports.plot.Open(request, source.Layout(), error)) {
        err << "qvx_logread: --plot: " << ShownText(error) << '\n';
        return kExitUsage;
    }
    // The range of an overview was counted from the files just above, so only a range given by the
    // user needs checking.
    return options.plotRangeGiven ? CheckRecordRange(options, source, err) : -1;
}

// Opens the exports asked for; returns -1 to go on, otherwise the exit status.
int OpenExports(const Options& options, const Source& source, Exports& exports, std::ostream& err) {
    std::string error;
    // Only HDF5 and the plot are refused without a block size; a CSV asked for alone is still
    // opened for a run without data.
    if ((!options.hdf5.empty() || !options.plot.empty()) && source.Layout().RecordWords() == 0) {
        err << "qvx_logread: nothing to export: " << NoDataReason(source) << '\n';
        return kExitFailed;
    }
    // The plot first: it writes nothing until the end, so a refused plot leaves no other file.
    if (const int status = OpenPlot(options, source, exports, err); status >= 0) return status;
    CsvFormat format{options.columns, options.hex, source.rate};
    format.boards = source.Layout().BoardCount();
    // Columns chosen by the user switch the layouts off for the CSV, through the loop's own
    // condition.
    for (int role = 0; role < 2 && !options.columnsGiven; ++role) {
        if (const ChannelLayout* layout = source.layouts.Applied(role)) {
            format.layouts[role] = *layout;
        }
    }
    if (!options.csv.empty() && !exports.csv.Open(options.csv, format)) {
        err << "qvx_logread: cannot write " << ShownText(options.csv) << '\n';
        return kExitFailed;
    }
    if (!options.hdf5.empty()) {
        // The width of a dataset's rows is fixed when it is created, so rows of another block size
        // would not fit it.
        if (source.LayoutChanges()) {
            err << "qvx_logread: --hdf5: the block size changes within the run, and a dataset "
                   "holds one block size: use --csv\n";
            return kExitFailed;
        }
        const RunDescription* run = source.run ? &*source.run : nullptr;
        Hdf5Settings settings{options.compress, source.rate};
        for (int role = 0; role < 2; ++role) {
            if (const ChannelLayout* layout = source.layouts.Applied(role)) {
                settings.layouts[role] = *layout;
            }
        }
        if (!exports.hdf5.Open(options.hdf5, source.Layout(), run, settings, error)) {
            err << "qvx_logread: --hdf5 " << ShownText(options.hdf5) << ": " << ShownText(error)
                << '\n';
            // In a build without HDF5 the option itself cannot be used, hence the usage status;
            // with HDF5 the same refusal is a failure to write.
            return Hdf5ExportAvailable() ? kExitFailed : kExitUsage;
        }
    }
    return -1;
}

void PrintRun(std::ostream& out, const Source& source) {
    // Read without a test, so this may be called only for a source with a description, as
    // RunLogRead does.
    const RunDescription& run = *source.run;
    out << "Run " << ShownText(run.path) << " (" << run.format << "): " << run.files.size()
        << " log file" << (run.files.size() == 1 ? "" : "s") << ", library "
        << ShownText(run.libraryVersion);
    if (!run.startUtc.empty()) {
        out << ", " << ShownText(run.startUtc) << " to "
            << (run.endUtc ? ShownText(*run.endUtc) : "(no end)");
    }
    if (source.rate) out << ", " << *source.rate << " samples/s per board";
    out << ", ended cleanly: " << (run.endedCleanly ? "yes" : "NO");
    if (run.endReason) out << ", end: " << ShownText(*run.endReason);
    out << '\n';
    // Reached when the property is present but no sample rate came out of it; a run without the
    // property gets no message.
    if (const std::string rate = run.Property("sample_rate"); !rate.empty() && !run.sampleRate) {
        out << "  the sample_rate property \"" << ShownText(rate) << "\" is not a rate from "
            << kMinSampleRate << " to " << kMaxSampleRate << " samples/s: no time\n";
    }
    if (run.Interrupted()) {
        out << "interrupted run: the description has no end ("
            << (run.version == 1 ? "not ended cleanly" : "end_reason") << " and end_utc null): "
            << "the writer stopped without ending the run, or the run still goes on; reading "
               "what is on disk\n";
    }
    for (int role = 0; role < source.Layout().BoardCount(); ++role) {
        const RunBoard* board = run.Board(role);
        out << "  board " << kBoardNames[role];
        if (board) {
            // Bus and slot in decimal, as the description holds them.
            out << " = board " << board->number << ": " << ShownText(board->model) << ", bus "
                << board->bus << ", slot " << board->slot << ", SSID " << ShownText(board->ssid);
        }
        out << ", data " << (source.data[role].empty() ? "not named" : ShownText(source.data[role]))
            << '\n';
        if (const ChannelLayout* layout = source.layouts.Applied(role)) {
            out << "    layout: " << ShownText(DescribeLayout(*layout)) << '\n';
        }
    }
    if (source.LayoutChanges()) {
        out << "  block size changes: ";
        for (std::size_t i = 0; i < source.changes.size(); ++i) {
            const RecordLayout& layout = source.changes[i].layout;
            // Gives text such as "1024 + 512 words from word 0, 2048 + 512 words from word 90000";
            // the second figure of each pair is left out for a single board.
            out << (i ? ", " : "") << layout.wordsA;
            if (layout.TwoBoards()) out << " + " << layout.wordsB;
            out << " words from word " << source.changes[i].wordOffset;
        }
        out << '\n';
    }
    for (const auto& [name, value] : run.properties) {
        out << "  property " << ShownText(name) << ": " << ShownText(value, kShownPropertyBytes)
            << '\n';
    }
}

// What the reading found wrong with the run's structure, and what it read.
struct ReadOutcome {
    bool sound = true;  // every file a whole number of records, as described
    // Verify repeats these and fails when there is at least one.
    std::vector<std::string> problems;
    uint64_t filesRead = 0;
    uint64_t wordsOnDisk = 0;
};

// One file's line, and warnings for what does not fit. Notes problems in the outcome.
void ReportFile(std::ostream& out, std::ostream& err, const Source& source, const RunFile& file,
                const LogFileSummary& summary, const RecordLayout& layout, uint64_t records,
                uint32_t partialWords, ReadOutcome& outcome) {
    out << ShownText(file.path) << ": " << summary.bytes << " bytes, " << summary.words
        << " words, " << records << " records of " << layout.wordsA;
    if (layout.TwoBoards()) out << " + " << layout.wordsB;
    out << " words" << (source.LayoutChanges() ? " at its start" : "") << '\n';
    if (summary.trailingBytes != 0) {
        out << "  " << summary.trailingBytes << " bytes after the last whole word\n";
    }
    if (partialWords != 0 || summary.trailingBytes != 0) {
        // A record does not run on into the next file, so words left over at a file's end are a
        // fault of its structure. With records of 1536 words, a file of 4000 words holds 2 and
        // leaves 928.
        const std::string problem =
            ShownText(file.path) +
            " is not a whole number of records: " + std::to_string(partialWords) + " words and " +
            std::to_string(summary.trailingBytes) + " bytes after its last whole record of " +
            std::to_string(layout.RecordWords()) + " words";
        err << "qvx_logread: warning: " << problem << '\n';
        outcome.problems.push_back(problem);
        outcome.sound = false;
    }
    if (!source.run || summary.words == file.words) return;
    // Only a surplus is excused. An interrupted run that lists 1000 words may have 1500 on disk,
    // but a file with 900 lacks words the description vouches for and is reported like any other
    // difference.
    if (source.run->Interrupted() && summary.words > file.words) {
        out << "  " << summary.words - file.words
            << " words more than the description lists: it lags behind the writer of an "
               "interrupted run\n";
        return;
    }
    const std::string problem = ShownText(file.path) + " holds " + std::to_string(summary.words) +
                                " words, the run description says " + std::to_string(file.words);
    err << "qvx_logread: warning: " << problem << '\n';
    outcome.problems.push_back(problem);
    outcome.sound = false;
}

// Reads every file in order into the reader and the exports. Returns -1 to go on, otherwise
// the exit status.
int ReadFiles(Source& source, RunReader& reader, RecordListing& listing, Exports& exports,
              ReadOutcome& outcome, std::ostream& out, std::ostream& err) {
    DeclaredLayouts& layouts = source.layouts;
    for (const RunFile& file : source.files) {
        // Layout and record count are taken before the file is read, because Feed moves both on. A
        // change of block size inside the file must not alter the layout reported for its start,
        // and the difference of the two counts gives this file's records.
        const RecordLayout layout = reader.Layout();
        const uint64_t recordsBefore = reader.Records();
        // ReadLogFile hands over the words and Feed cuts them into runs that belong to one board's
        // block. The listing, the tag check and the exports get the same runs in the same order,
        // with the position and sample index that the reader worked out.
        const LogFileSummary summary =
            ReadLogFile(file.path, [&](const uint32_t* words, std::size_t count) {
                reader.Feed(words, count, [&](const BlockRun& run) {
                    listing.Add(run.at, run.words, run.count, run.blockWords);
                    // The result is not looked at here: RunLogRead asks for the contradictions
                    // once the last file has been read.
                    layouts.CheckTags(run.at, run.words, run.count);
                    if (exports.csv.IsOpen()) {
                        exports.csv.Add(run.at, run.words, run.count, run.sampleIndex);
                    }
                    if (exports.hdf5.IsOpen()) {
                        exports.hdf5.Add(run.at, run.words, run.count, run.sampleIndex);
                    }
                    if (exports.plot.IsOpen()) {
                        exports.plot.Add(run.at, run.words, run.count, run.sampleIndex);
                    }
                });
            });
        // One unreadable file ends the whole reading. RunLogRead then returns without calling
        // CloseExports, so no output is announced as written and no summary follows.
        if (!summary.opened || summary.readError) {
            err << "qvx_logread: cannot read " << ShownText(file.path) << ": " << summary.error
                << '\n';
            return kExitFailed;
        }
        // The reader, the HDF5 export and the CSV are told of the file's end, because the next
        // file begins a new record. The reader returns the number of words after the last whole
        // record, which ReportFile turns into a warning.
        const uint32_t partial = reader.EndOfFile();
        exports.hdf5.EndOfFile();
        exports.csv.EndOfFile();
        ++outcome.filesRead;
        outcome.wordsOnDisk += summary.words;
        ReportFile(out, err, source, file, summary, layout, reader.Records() - recordsBefore,
                   partial, outcome);
    }
    return -1;
}

// Finishes the exports; returns -1 when all were written, otherwise the exit status.
int CloseExports(const Options& options, Exports& exports, std::ostream& out, std::ostream& err) {
    // A failure is kept in status while the other exports are still closed, so that one failed
    // output does not cost the rest.
    int status = -1;
    if (!exports.csv.Close()) {
        err << "qvx_logread: writing " << ShownText(options.csv) << " failed\n";
        status = kExitFailed;
    } else if (!options.csv.empty()) {
        out << "CSV written to " << ShownText(options.csv) << '\n';
    }
    std::string error;
    if (exports.hdf5.IsOpen()) {
        // Close comes before the counts are asked for: it writes the last batch, whose records are
        // not in Records until then.
        if (!exports.hdf5.Close(error)) {
            err << "qvx_logread: --hdf5 " << ShownText(options.hdf5) << ": " << ShownText(error)
                << '\n';
            status = kExitFailed;
        } else {
            out << "HDF5 written to " << ShownText(options.hdf5) << ": " << exports.hdf5.Records()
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
            err << "qvx_logread: --plot " << ShownText(options.plot) << ": " << ShownText(error)
                << '\n';
            status = kExitFailed;
        } else {
            out << "Plot written to " << ShownText(options.plot) << '\n';
        }
    }
    return status;
}

// The status counters of a finished run must account for every word: what was written is what
// the files hold, and what was handed to the writer was either written or not.
void CheckCounters(const RunDescription& run, std::vector<std::string>& problems,
                   std::vector<std::string>& notes) {
    // Without an end the counters in the description are not final, so a difference would prove
    // nothing.
    if (run.Interrupted()) {
        notes.push_back("counters not checked: the run did not end");
        return;
    }
    // A counter the description lacks gives nullopt, so its check is skipped and not made against
    // 0.
    const auto counter = [&](const char* name) -> std::optional<uint64_t> {
        const auto found = run.status.find(name);
        return found == run.status.end() ? std::nullopt : std::optional(found->second);
    };
    const auto written = counter("words_written");
    if (!written) {
        notes.push_back("counters not checked: the description has no words_written");
        return;
    }
    // Adds up the counts listed, not those measured. ReportFile compares the listed counts with
    // the files, and the two checks together tie the counters to what is on disk.
    uint64_t listed = 0;
    for (const RunFile& file : run.files) listed += file.words;
    if (*written != listed) {
        problems.push_back("the counters say words_written " + std::to_string(*written) +
                           ", the files listed hold " + std::to_string(listed));
    }
    const auto handed = counter("words_handed");
    const auto notWritten = counter("words_not_written");
    // 1000 words handed over balance with 990 written and 10 not written. Descriptions without one
    // of these counters skip the test.
    if (handed && notWritten && *handed != *written + *notWritten) {
        problems.push_back("the counters do not balance: words_handed " + std::to_string(*handed) +
                           " is not words_written " + std::to_string(*written) +
                           " + words_not_written " + std::to_string(*notWritten));
    }
    // problems already holds what the reading found when Verify passes it in, so the note is also
    // left out after a fault in the files.
    if (problems.empty()) notes.push_back("the counters balance");
}

bool Verify(std::ostream& out, const Source& source, const RunReader& reader,
            const ReadOutcome& outcome) {
    // A run without words fails outright, since neither its structure nor its pattern could show
    // anything.
    if (outcome.wordsOnDisk == 0) {
        out << "Verify: FAILED\n  no data: " << NoDataReason(source) << '\n';
        return false;
    }
    // A copy, because CheckCounters adds to the list while the outcome is the caller's and stays
    // as it was.
    std::vector<std::string> problems = outcome.problems;
    std::vector<std::string> notes;
    if (source.run) CheckCounters(*source.run, problems, notes);
    const std::vector<Fault> faults = reader.Faults();
    const bool anyChecked = reader.Checked(0) || reader.Checked(1);
    // Passing takes both: no problem from the files, the layouts or the counters, and no fault
    // found by the reader in the words.
    const bool passed = problems.empty() && reader.Clean();
    out << "Verify: " << (passed ? "passed" : "FAILED") << '\n';
    out << "  structure: " << reader.Records() << " whole records in " << outcome.filesRead
        << " file" << (outcome.filesRead == 1 ? "" : "s");
    // Judged by the problems of the reading alone; a fault in the counters does not remove the
    // phrase.
    if (source.run) out << (outcome.problems.empty() ? ", as described" : "");
    for (const std::string& note : notes) out << "; " << note;
    out << '\n';
    for (const std::string& problem : problems) out << "  " << problem << '\n';
    if (!faults.empty()) {
        out << "  first fault: " << DescribeFault(faults.front(), kBoardNames) << '\n';
        // Lists nine more faults at most, which makes ten with the first.
        for (std::size_t i = 1; i < faults.size() && i < 10; ++i) {
            out << "  then:        " << DescribeFault(faults[i], kBoardNames) << '\n';
        }
    }
    for (int role = 0; role < source.Layout().BoardCount(); ++role) {
        out << "  board " << kBoardNames[role] << ": ";
        if (!reader.Checked(role)) {
            out << UncheckedReason(source, role) << '\n';
        } else if (reader.Stream(role).Clean()) {
            out << "the simulator's pattern, every word in order, none lost, repeated or "
                   "foreign\n";
        } else {
            out << "the simulator's pattern, with faults\n";
        }
        // Tags gives null for a board without a tag check. When some words differed the line is
        // left out, so it appears only if all those checked agreed.
        if (const ChannelTagCheck* tags = source.layouts.Tags(role);
            tags != nullptr && tags->Mismatches() == 0) {
            out << "    channel tags: each of the " << tags->WordsChecked()
                << " words carries its channel's, as " << LayoutPrefix(role)
                << "tag_mask declares\n";
        }
    }
    if (anyChecked && !reader.Clean()) out << "  words lost: " << reader.WordsLost() << '\n';
    // Printed whatever the verdict, so that a pass resting on the structure alone is not taken for
    // a check of the words.
    if (!anyChecked) out << "  the words were not checked against a pattern\n";
    return passed;
}

// ---- Following a run while it is written ----

std::string WriterText(const RunDescription& run) {
    // Gives text such as "process 4711 on lab2"; the number and the host are each left out when
    // the description lacks them.
    std::string text =
        run.writerProcessId ? "process " + std::to_string(*run.writerProcessId) : "a process";
    if (run.writerHost) text += " on " + ShownText(*run.writerHost);
    return text;
}

void PrintFollowStart(std::ostream& out, const RunFollower& follower) {
    const RunDescription& run = follower.Description();
    out << "Following " << ShownText(run.path) << " (" << run.format << "), written by "
        << WriterText(run);
    if (const std::string title = run.Property("title"); !title.empty()) {
        out << ": \"" << ShownText(title, kShownPropertyBytes) << '"';
    }
    out << '\n';
    // A run that has already ended or was interrupted needs no watching, so the message is limited
    // to a running one.
    if (!follower.WriterWatched() && follower.State() == FollowState::Running) {
        out << "  the writer cannot be asked whether it still runs (the description names no "
               "process this system sees on this host): the follow ends with the run's end, or "
               "Ctrl-C\n";
    }
}

// A file the writer is done with: its line, and a warning for a record it cut.
void ReportFollowedFile(std::ostream& out, std::ostream& err, const RunFile& file,
                        const FollowPiece& end, uint64_t records, ReadOutcome& outcome) {
    out << ShownText(file.path) << ": " << end.fileWords << " words, " << records
        << " whole records\n";
    if (end.partialWords.empty() && end.trailingBytes == 0) return;
    // A record cut off at the end of a file fails the follow as it fails a plain reading, since
    // sound decides the exit status in both.
    const std::string problem =
        ShownText(file.path) +
        " is not a whole number of records: " + std::to_string(end.partialWords.size()) +
        " words and " + std::to_string(end.trailingBytes) + " bytes after its last whole record";
    err << "qvx_logread: warning: " << problem << '\n';
    outcome.problems.push_back(problem);
    outcome.sound = false;
}

// Against the final description: each file holds what it lists (an interrupted run's may
// hold more, its description lagging behind the writer).
void CheckFollowedFiles(const RunFollower& follower, const std::vector<uint64_t>& fileWords,
                        std::ostream& err, ReadOutcome& outcome) {
    // While the run goes on, as after Ctrl-C, the counts in the description are not final and
    // could differ without any fault.
    if (follower.State() == FollowState::Running) return;
    const RunDescription& run = follower.Description();
    // Files are paired by position: FollowDescribed adds one count per finished file, in the order
    // in which they end. A file still open when the follow stopped has no count yet and is not
    // compared.
    for (std::size_t k = 0; k < fileWords.size() && k < run.files.size(); ++k) {
        const uint64_t listed = run.files[k].words;
        const bool fits = follower.State() == FollowState::Ended ? fileWords[k] == listed
                                                                 : fileWords[k] >= listed;
        if (fits) continue;
        const std::string problem = ShownText(run.files[k].path) + " holds " +
                                    std::to_string(fileWords[k]) +
                                    " words, the run description says " + std::to_string(listed);
        err << "qvx_logread: warning: " << problem << '\n';
        outcome.problems.push_back(problem);
        outcome.sound = false;
    }
}

void PrintFollowEnd(std::ostream& out, const RunFollower& follower, bool stopped) {
    const RunDescription& run = follower.Description();
    // Ctrl-C and the run's end can fall together, so this line and one of those below may both be
    // printed.
    if (stopped) {
        out << "follow stopped by Ctrl-C";
        if (follower.State() == FollowState::Running) out << "; the run goes on";
        out << '\n';
    }
    if (follower.State() == FollowState::Ended) {
        out << "run ended: " << (run.endReason ? ShownText(*run.endReason) : "ended cleanly")
            << " at " << (run.endUtc ? ShownText(*run.endUtc) : "(no time)")
            << ", ended cleanly: " << (run.endedCleanly ? "yes" : "NO") << '\n';
    } else if (follower.State() == FollowState::Interrupted) {
        out << "interrupted run: " << ShownText(follower.WhyInterrupted())
            << " and the description has no end; read what is on disk\n";
    }
}

// Follows a run while another program writes it: its records verified as they arrive, a
// progress line, the summary once the run ended, its writer is gone or Ctrl-C stopped it.
int FollowDescribed(const Options& options, std::ostream& out, std::ostream& err) {
    // The handler keeps the flag past this call; a follow begins with no stop asked.
    static std::atomic<bool> stop{false};
    stop.store(false);
    follow_host::InstallStopHandler(stop);
    // A program that has not opened its first log file yet has written no description.
    std::error_code failed;
    // This overload reports errors through its argument and does not throw. A path that cannot be
    // examined counts as missing and is waited for.
    if (!fs::exists(options.input, failed)) {
        out << "waiting for " << ShownText(options.input) << " to be written (Ctrl-C ends)\n"
            << std::flush;
        while (!stop.load() && !fs::exists(options.input, failed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Either condition may have ended the loop. A stop takes precedence even when the
        // description has appeared in the meantime.
        if (stop.load()) {
            err << "qvx_logread: follow stopped by Ctrl-C before the run began: nothing read\n";
            return kExitFailed;
        }
    }
    RunFollower follower;
    FollowOptions followOptions;
    followOptions.allowOutsidePaths = options.allowOutsidePaths;
    std::string error;
    if (!follower.Open(options.input, followOptions, error)) {
        // The hint depends on the wording of the follower's message: if the phrase "outside its
        // folder" changes there, the hint disappears here.
        err << "qvx_logread: " << ShownText(error)
            << (error.find("outside its folder") != std::string::npos
                    ? " (--allow-outside-paths reads it)\n"
                    : "\n");
        return kExitFailed;
    }
    PrintFollowStart(out, follower);
    Source source;
    for (int role = 0; role < 2; ++role) {
        source.data[role] = options.data.empty() ? follower.Description().data[role] : options.data;
    }
    // Settled from the description as it stands at the start, since the reader takes these flags
    // once, when it is built.
    const bool checked[2] = {source.Checked(0), source.Checked(1)};
    std::optional<RunReader> reader;
    ReadOutcome outcome;
    std::vector<uint64_t> fileWords;
    uint64_t partialWords = 0;
    uint64_t fileFirstRecord = 0;  // the reader's record count when the file began
    // The line is rewritten in place only when out is standard output itself and that is a
    // terminal. For another stream the state of stdout says nothing about where the text goes.
    FollowProgress progress(out, &out == &std::cout && follow_host::IsTerminal(stdout));
    while (!follower.Done() && !stop.load()) {
        const std::vector<FollowPiece> pieces = follower.Wait(100);
        for (const std::string& note : follower.TakeNotes()) {
            // Ends a progress line shown in place; without this the note would be written onto the
            // same line.
            progress.Break();
            out << note << '\n';
        }
        for (const FollowPiece& piece : pieces) {
            // Built with the first piece and not before, because the block sizes may be unknown
            // until the writer has made its first transfer.
            if (!reader) reader.emplace(follower.Changes(), checked);
            // Comes before Feed, so that a change of block size is known when the words after it
            // are split.
            reader->LearnChanges(follower.Changes());
            // A follow has no listing and no exports, so the block runs go nowhere. Feed is called
            // for the reader's own counting and checking.
            const auto ignore = [](const BlockRun&) {};
            reader->Feed(piece.words.data(), piece.words.size(), ignore);
            if (!piece.fileEnded) continue;
            // The words of a record cut off by the file's end are fed too, as ReadFiles feeds them
            // in a plain reading. EndOfFile must follow, so that the next file starts a new
            // record.
            reader->Feed(piece.partialWords.data(), piece.partialWords.size(), ignore);
            reader->EndOfFile();
            partialWords += piece.partialWords.size();
            fileWords.push_back(piece.fileWords);
            progress.Break();
            // The reader counts over the whole run, so the file's share is a difference: 120
            // records after the first file and 200 after the second report 80 for the second.
            ReportFollowedFile(out, err, follower.Description().files[piece.file], piece,
                               reader->Records() - fileFirstRecord, outcome);
            fileFirstRecord = reader->Records();
        }
        // 0 until the first words have arrived; the progress line then gives the distance to the
        // writer in megabytes only. The factor 4 below turns words into bytes.
        const uint32_t recordWords = reader ? reader->Layout().RecordWords() : 0;
        progress.Update(FollowCounts{follower.Records(), follower.WordsHandedOut() * 4,
                                     follower.BytesBehind(), recordWords * 4});
    }
    progress.Break();
    // Tested before the summary: a follow that failed reports its error and prints no totals.
    if (follower.Failed()) {
        err << "qvx_logread: " << ShownText(follower.Error()) << '\n';
        return kExitFailed;
    }
    PrintFollowEnd(out, follower, stop.load());
    CheckFollowedFiles(follower, fileWords, err, outcome);
    // A follow that was stopped has usually begun a file that has not ended, which counts as read:
    // two finished files and a third one open give 3. Without a reader no words came and nothing
    // is added.
    outcome.filesRead = fileWords.size() + (follower.Done() || !reader ? 0 : 1);
    // The words of cut records are added in, so a run that holds only such a record still counts
    // as having data in Verify.
    outcome.wordsOnDisk = follower.WordsHandedOut() + partialWords;
    // Source::Layout needs at least one entry, so a follow that ended before a block size was
    // known gets an empty layout.
    source.changes =
        follower.Changes().empty() ? std::vector<LayoutChange>{LayoutChange{}} : follower.Changes();
    // Copied after the loop, so that Verify works with the counters and the end of the description
    // as last read.
    source.run = follower.Description();
    // No words ever arrived, but the totals, the boards and Verify still need a reader to ask.
    if (!reader) reader.emplace(source.changes, checked);
    out << "Run total: " << reader->Records() << " whole records\n";
    out << "Boards:\n";
    for (int role = 0; role < source.Layout().BoardCount(); ++role) {
        PrintStream(out, source, *reader, role);
    }
    const bool verified = !options.verify || Verify(out, source, *reader, outcome);
    // Problems in the structure fail the follow even without --verify. Faults in the pattern reach
    // the exit status only through Verify.
    return verified && outcome.sound ? kExitOk : kExitFailed;
}

}  // namespace

int RunLogRead(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (const int status = ParseLogReadOptions(argc, argv, options, out, err); status >= 0) {
        return status;
    }
    // Following and serving take paths of their own and return from here; the listing, the exports
    // and the single pass below are for a plain reading.
    if (options.follow) return FollowDescribed(options, out, err);
    if (options.serve) {
        panel::FollowedRunOptions served;
        served.path = options.input;
        served.allowOutsidePaths = options.allowOutsidePaths;
        served.program = std::string("qvx_logread ") + QVX_VERSION_STRING;
        return panel::ServeFollowedRuns(*options.serve, served, out, err);
    }
    Source source;
    if (const int status = PrepareSource(options, source, out, err); status >= 0) return status;
    if (source.run) PrintRun(out, source);
    Exports exports;
    // The exports are opened before the reading, so that a request they refuse ends the program
    // before a long run has been read through.
    if (const int status = OpenExports(options, source, exports, err); status >= 0) return status;

    const bool checked[2] = {source.Checked(0), source.Checked(1)};
    RunReader reader(source.changes, checked);
    RecordListing listing(static_cast<std::size_t>(options.records));
    ReadOutcome outcome;
    // A declaration that cannot be applied, or that the words contradict, fails the reading.
    for (const std::string& problem : source.layouts.Refused()) {
        err << "qvx_logread: warning: layout not applied: " << ShownText(problem) << '\n';
        outcome.problems.push_back(problem);
        outcome.sound = false;
    }
    if (const int status = ReadFiles(source, reader, listing, exports, outcome, out, err);
        status >= 0) {
        return status;
    }
    // The contradictions are complete only after ReadFiles has passed the words through CheckTags.
    // They must be noted before CloseExports, since a closed HDF5 dataset takes no more
    // attributes.
    for (const auto& [board, problem] : source.layouts.TagContradictions()) {
        err << "qvx_logread: warning: the words contradict their layout: " << problem << '\n';
        exports.hdf5.NoteLayoutProblem(board, problem);
        outcome.problems.push_back(problem);
        outcome.sound = false;
    }
    // With a single file the total would only repeat the count on that file's line.
    if (source.files.size() != 1) {
        out << "Run total: " << reader.Records() << " whole records\n";
    }
    if (outcome.wordsOnDisk == 0) {
        out << "No data: " << NoDataReason(source) << '\n';
    } else if (options.records > 0) {
        out << "Records:\n";
        listing.Print(out, source.Layout());
    }
    out << "Boards:\n";
    for (int role = 0; role < source.Layout().BoardCount(); ++role) {
        PrintStream(out, source, reader, role);
    }
    // The exports are finished before the verdict, but their status is returned only after it, so
    // a failed output does not suppress what Verify prints.
    const int exportStatus = CloseExports(options, exports, out, err);

    // Without --verify the call is skipped and verified is true; the exit status then rests on the
    // exports and on sound alone.
    const bool verified = !options.verify || Verify(out, source, reader, outcome);
    if (exportStatus >= 0) return exportStatus;
    return verified && outcome.sound ? kExitOk : kExitFailed;
}

}  // namespace qvx::tools

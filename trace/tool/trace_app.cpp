// The command line (CLI11 subcommands show, stats, jsonl) and the reading loop they share:
// every record up to a torn or corrupt one is used, then the problem is reported.
#include "trace_app.h"

#include <CLI/CLI.hpp>
#include <string>

#include "call_text.h"
#include "qvx_version.h"
#include "shown_text.h"
#include "trace_jsonl.h"
#include "trace_reader.h"
#include "trace_stats.h"

namespace qvx::trace::tool {
namespace {

// Turns a command line into one pass over a trace and an exit status. RunTraceTool parses into
// Options and calls Run, which opens the reader, picks what to do with each record and hands that
// to ReadAll. ReadAll pulls records until the reader stops and returns an Ending, which Run turns
// into a message on the error stream and the exit status. Output goes to the two streams passed
// in.
enum class Command { kShow, kStats, kJsonl };

struct Options {
    // Only stats and jsonl are assigned after the parse; show relies on this default.
    Command command = Command::kShow;
    std::string path;
    bool allWords = false;
};

// How the reading ended, for the exit status, the standard error and the jsonl's last line.
struct Ending {
    int status = kExitOk;
    const char* kind = nullptr;  // null: read to the end record
    uint64_t offset = 0;
    std::string problem;
};

// Reads every record into `use`. A trace that stops without its end record ends abruptly
// as much as one whose last record is torn: both are reported.
template <typename Use>
Ending ReadAll(TraceReader& reader, Use&& use) {
    // One record is refilled by each read, so `use` must take what it needs before it returns and
    // keep no reference to it.
    TraceRecord record;
    bool sawEnd = false;
    ReadResult result;
    // The loop goes on past the end record, because only a further read tells a clean end from
    // extra bytes after it, which the reader reports as corrupt.
    while ((result = reader.Next(record)) == ReadResult::kRecord) {
        if (record.kind == RecordKind::kEnd) sawEnd = true;
        use(record);
    }
    Ending ending;
    // A file that stops on a record boundary is not yet a complete trace: without the end record
    // the status is kExitTorn. The offset is then the file's size, as there is no bad record to
    // point at.
    if (result == ReadResult::kEnd) {
        if (sawEnd) return ending;
        ending = {kExitTorn, "no_end", reader.NextOffset(),
                  "no end record: the host did not end in order (it crashed or was killed, or "
                  "still runs); every record up to here is whole"};
        return ending;
    }
    // What remains is torn, corrupt or a read error, and for these the reader has recorded the
    // place and the reason.
    ending.kind = ReadResultName(result);
    ending.offset = reader.ProblemOffset();
    ending.problem = std::string(ending.kind) + " record: " + reader.Problem();
    if (result == ReadResult::kTorn) {
        ending.status = kExitTorn;
        ending.problem += " (the writer stopped inside it; everything before is shown)";
    } else {
        ending.status = result == ReadResult::kCorrupt ? kExitCorrupt : kExitUnreadable;
    }
    return ending;
}

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    TraceReader reader;
    // On failure nothing has been written to `out`, so a caller sees either a header or no output
    // at all.
    if (!reader.Open(options.path)) {
        err << "qvx_trace: " << tools::ShownText(reader.Problem()) << '\n';
        return kExitUnreadable;
    }
    Ending ending;
    switch (options.command) {
        case Command::kShow:
            out << HeaderLines(reader.Header());
            ending = ReadAll(reader,
                             [&](const TraceRecord& record) { out << RecordLine(record) << '\n'; });
            break;
        case Command::kStats: {
            TraceStats stats;
            // Statistics need the whole pass before they can be printed. They are printed even
            // after a bad ending and then cover the records before it.
            ending = ReadAll(reader, [&](const TraceRecord& record) { stats.Add(record); });
            out << HeaderLines(reader.Header());
            stats.Print(out);
            break;
        }
        case Command::kJsonl:
            out << HeaderJson(reader.Header()) << '\n';
            ending = ReadAll(reader, [&](const TraceRecord& record) {
                out << RecordJson(record, options.allWords) << '\n';
            });
            // The problem is written to `out` as well as to the error stream, so a program that
            // reads only the JSON lines can tell a cut trace from a complete one.
            if (ending.kind != nullptr) {
                out << ProblemJson(ending.kind, ending.offset, ending.problem) << '\n';
            }
            break;
    }
    if (ending.kind != nullptr) {
        err << "qvx_trace: " << tools::ShownText(options.path) << ": at byte " << ending.offset
            << ": " << tools::ShownText(ending.problem) << '\n';
    }
    return ending.status;
}

}  // namespace

int RunTraceTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        CLI::App app{"Reads a trace of board-access calls written by the tracing ZRebApi library.",
                     "qvx_trace"};
        app.allow_windows_style_options(false);  // "/x" is a path, under wine too
        app.set_version_flag("--version", std::string("qvx_trace ") + QVX_VERSION_STRING,
                             "print the version and end");
        app.require_subcommand(1);
        app.footer(
            "Exit status: 0 read to its end record, 1 not readable or not a trace, 2 usage error, "
            "3 the trace ends abruptly (a torn last record, or no end record: the host crashed "
            "or was killed), 4 a damaged record inside the trace (3 and 4: everything before "
            "is shown).");
        // Must be declared before the parse and outlive it: CLI11 keeps references to its members
        // and writes through them.
        Options options;
        CLI::App* show = app.add_subcommand("show", "one line per call, event and note");
        CLI::App* stats = app.add_subcommand(
            "stats",
            "calls per function, durations (min, median, p99, max), failures by status, and "
            "the latency from an event set to the next DMA transfer on its board");
        CLI::App* jsonl = app.add_subcommand("jsonl", "one JSON object per record");
        for (CLI::App* command : {show, stats, jsonl}) {
            // All three subcommands write to the same path, so Run need not know which one
            // received it.
            command->add_option("FILE", options.path, "the trace file")->required();
        }
        jsonl->add_flag("--words", options.allWords, "list every kept DMA word");
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
            // CLI11 also throws for --help and --version; exit() prints the text and returns 0 for
            // those. Its other codes are its own numbering, so they are all mapped to kExitUsage.
            const int status = app.exit(error, out, err);
            return status == 0 ? kExitOk : kExitUsage;
        }
        if (stats->parsed()) options.command = Command::kStats;
        if (jsonl->parsed()) options.command = Command::kJsonl;
        return Run(options, out, err);
    } catch (const std::exception& error) {
        err << "qvx_trace: " << error.what() << '\n';
        return kExitUnreadable;
    }
}

}  // namespace qvx::trace::tool

// The command line (CLI11 subcommands show, stats, jsonl) and the reading loop they share:
// every record up to a torn or corrupt one is used, then the problem is reported.
#include "trace_app.h"

#include <CLI/CLI.hpp>
#include <string>

#include "call_text.h"
#include "qvx_version.h"
#include "trace_jsonl.h"
#include "trace_reader.h"
#include "trace_stats.h"

namespace qvx::trace::tool {
namespace {

enum class Command { kShow, kStats, kJsonl };

struct Options {
    Command command = Command::kShow;
    std::string path;
    bool allWords = false;
};

// Reads every record into `use`; returns the exit status and reports a bad end on `err`.
template <typename Use>
int ReadAll(const std::string& path, std::ostream& err, bool& sawEnd, Use&& use,
            TraceReader& reader, ReadResult& result) {
    TraceRecord record;
    sawEnd = false;
    while ((result = reader.Next(record)) == ReadResult::kRecord) {
        if (record.kind == RecordKind::kEnd) sawEnd = true;
        use(record);
    }
    if (result == ReadResult::kEnd) return kExitOk;
    err << "qvx_trace: " << path << ": " << ReadResultName(result) << " record at byte "
        << reader.ProblemOffset() << ": " << reader.Problem()
        << (result == ReadResult::kTorn
                ? " (the writer stopped inside it; everything before is shown)"
                : "")
        << '\n';
    if (result == ReadResult::kTorn) return kExitTorn;
    if (result == ReadResult::kCorrupt) return kExitCorrupt;
    return kExitUnreadable;
}

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    TraceReader reader;
    if (!reader.Open(options.path)) {
        err << "qvx_trace: " << reader.Problem() << '\n';
        return kExitUnreadable;
    }
    bool sawEnd = false;
    ReadResult result = ReadResult::kEnd;
    int status = kExitOk;
    switch (options.command) {
        case Command::kShow:
            out << HeaderLines(reader.Header());
            status = ReadAll(
                options.path, err, sawEnd,
                [&](const TraceRecord& record) { out << RecordLine(record) << '\n'; }, reader,
                result);
            break;
        case Command::kStats: {
            TraceStats stats;
            status = ReadAll(
                options.path, err, sawEnd, [&](const TraceRecord& record) { stats.Add(record); },
                reader, result);
            out << HeaderLines(reader.Header());
            stats.Print(out);
            break;
        }
        case Command::kJsonl:
            out << HeaderJson(reader.Header()) << '\n';
            status = ReadAll(
                options.path, err, sawEnd,
                [&](const TraceRecord& record) {
                    out << RecordJson(record, options.allWords) << '\n';
                },
                reader, result);
            if (result != ReadResult::kEnd) {
                out << ProblemJson(ReadResultName(result), reader.ProblemOffset(), reader.Problem())
                    << '\n';
            }
            break;
    }
    if (result == ReadResult::kEnd && !sawEnd && options.command != Command::kJsonl) {
        out << "note: the trace has no end record: the host did not end in order (it crashed "
               "or was killed); every record up to its end is whole\n";
    }
    return status;
}

}  // namespace

int RunTraceTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        CLI::App app{"Reads a trace of board-access calls written by the tracing ZRebApi library.",
                     "qvx_trace"};
        app.set_version_flag("--version", std::string("qvx_trace ") + QVX_VERSION_STRING,
                             "print the version and end");
        app.require_subcommand(1);
        app.footer(
            "Exit status: 0 read to its end, 1 not readable or not a trace, 2 usage error, 3 the "
            "last record is torn, 4 a damaged record inside the trace (3 and 4: everything "
            "before it is shown).");
        Options options;
        CLI::App* show = app.add_subcommand("show", "one line per call, event and note");
        CLI::App* stats = app.add_subcommand(
            "stats",
            "calls per function, durations (min, median, p99, max), failures by status, and "
            "the latency from an event set to the next DMA transfer on its board");
        CLI::App* jsonl = app.add_subcommand("jsonl", "one JSON object per record");
        for (CLI::App* command : {show, stats, jsonl}) {
            command->add_option("FILE", options.path, "the trace file")->required();
        }
        jsonl->add_flag("--words", options.allWords, "list every kept DMA word");
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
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

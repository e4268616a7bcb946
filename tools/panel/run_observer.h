// What a run tells whoever watches it: its facts at the start, the words of a block now and
// then, a snapshot of its counters, its reports and its end. The acquisition feeds it while
// it acquires; the run follower feeds it from the files another program writes. The live
// panel is one such observer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvx::tools::panel {

// A board of the discovery.
struct DiscoveredBoardFacts {
    int number = 0;
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t ssid = 0;
    std::string model;
};

// A record board: its part of each record, its settings as the run description names them,
// and what its words are ("pattern", "sine", "ramp", "board"; empty when not known).
struct RecordBoardFacts {
    int number = 1;  // 1 for board A, 2 for board B
    uint32_t offset = 0;
    uint32_t blockWords = 0;
    std::optional<uint32_t> inputThreshold;
    std::optional<int> inputMode;
    std::optional<std::pair<int, int>> channels;  // selection, value
    std::string data;
};

struct RunFacts {
    std::string program;     // who shows the run: "qvx_acquire 1.1.0"
    bool stoppable = false;  // the panel's Stop ends it (a run of this process)
    // Who writes the run, when another program does: its host and process, and the
    // description followed.
    std::optional<std::string> writerHost;
    std::optional<int64_t> writerProcess;
    std::string description;
    std::vector<DiscoveredBoardFacts> boards;
    std::vector<RecordBoardFacts> recordBoards;
    std::vector<std::pair<std::string, std::string>> properties;  // title, sample_rate, ...
    // The length asked for: a time, a block count, until stopped, or none of them (not known).
    std::optional<double> seconds;
    std::optional<uint64_t> blocks;
    bool untilStopped = false;
    std::optional<uint64_t> logDepth;
    std::vector<std::string> logPaths;
};

// The run's counters, all read at one moment, so that they agree with each other.
struct CountersSnapshot {
    double seconds = 0;      // since the run's start
    uint64_t transfers = 0;  // blocks (records) so far
    uint64_t wordsDelivered = 0;
    std::optional<uint64_t> wordsHanded, wordsWritten, wordsNotWritten;
    std::optional<uint64_t> buffersWaiting, logDepth;
    std::optional<std::string> writerState;
    std::vector<uint64_t> wordsDropped;  // per record board since the start; empty: not known
    std::vector<std::pair<std::string, uint64_t>> files;  // path and bytes; empty: the facts'
    std::optional<double> lagSeconds;                     // a follower's distance behind the writer
};

struct RunEnd {
    // "stop" (the panel's Stop), "ctrl-c", "time", "blocks" (the length asked for),
    // "report: <source>", "failed: <step>: <why>", or the description's end ("close",
    // "too_slow", "failed_write", "reset", "interrupted").
    std::string reason;
    std::optional<int> exitStatus;
    // The last word on this run; an earlier one says only that it is over.
    bool final = true;
    bool nextRunMayFollow = false;  // a follower of a folder waits for the next run there
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // Once per run, before anything else of it; a new call starts the next run.
    virtual void RunStarts(RunFacts facts) = 0;
    // A whole record, each board's block at its offset; number counts from 1, as the transfer
    // that delivered it. Called now and then, from one thread at a time.
    virtual void BlockWords(const uint32_t* record, std::size_t words, uint64_t number) = 0;
    virtual void Counters(const CountersSnapshot& snapshot) = 0;
    virtual void Report(std::string step, int32_t code, std::string source) = 0;
    virtual void RunEnds(RunEnd end) = 0;
};

// Watches nothing: a run with no panel.
class NoObserver final : public RunObserver {
  public:
    void RunStarts(RunFacts) override {}
    void BlockWords(const uint32_t*, std::size_t, uint64_t) override {}
    void Counters(const CountersSnapshot&) override {}
    void Report(std::string, int32_t, std::string) override {}
    void RunEnds(RunEnd) override {}
};

}  // namespace qvx::tools::panel

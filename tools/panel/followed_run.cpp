// The follower as the panel's feeder: a run's facts from its description, a block and the
// counters now and then from what the follower reads, the end from the description (or the
// writer gone); in a folder, the newest run and then each that starts after it.
#include "followed_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "channel_layout.h"
#include "follow_host.h"
#include "panel_feed.h"
#include "panel_server.h"
#include "run_follower.h"
#include "shown_text.h"

namespace qvx::tools::panel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kShowInterval = std::chrono::milliseconds(100);  // a block and the counters
constexpr auto kFolderLook = std::chrono::milliseconds(250);    // a look for the next run
constexpr std::size_t kMostFolderEntries = 100000;              // a folder is read this far at most
// The open pages get the end event within this time; then the program exits.
constexpr std::chrono::milliseconds kEndDelivery{2000};

const char* const kDescriptionSuffix = ".run.json";

// A count of decimal digits only.
bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

bool DescriptionName(const std::string& name) {
    const std::size_t suffix = std::char_traits<char>::length(kDescriptionSuffix);
    return name.size() > suffix &&
           name.compare(name.size() - suffix, suffix, kDescriptionSuffix) == 0;
}

struct Candidate {
    std::string path;
    fs::file_time_type written{};
};

// The folder's run descriptions that are regular files (no links, no special files), newest
// first.
std::vector<Candidate> Descriptions(const std::string& folder) {
    std::vector<Candidate> found;
    std::error_code failed;
    fs::directory_iterator entry(folder, failed);
    std::size_t seen = 0;
    for (; !failed && entry != fs::directory_iterator() && seen < kMostFolderEntries;
         entry.increment(failed), ++seen) {
        const std::string name = entry->path().filename().string();
        if (!DescriptionName(name)) continue;
        std::error_code statFailed;
        if (entry->symlink_status(statFailed).type() != fs::file_type::regular || statFailed) {
            continue;
        }
        const fs::file_time_type written = entry->last_write_time(statFailed);
        if (!statFailed) found.push_back(Candidate{entry->path().string(), written});
    }
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
    return found;
}

RunFacts FactsOf(const RunDescription& run, const RunFollower& follower,
                 const FollowedRunOptions& options) {
    RunFacts facts;
    facts.program = options.program;
    facts.stoppable = false;
    facts.writerHost = run.writerHost;
    if (run.writerProcessId) facts.writerProcess = static_cast<int64_t>(*run.writerProcessId);
    facts.description = run.path;
    for (const RunBoard& board : run.boards) {
        facts.boards.push_back(DiscoveredBoardFacts{
            board.number, static_cast<uint32_t>(board.bus), static_cast<uint32_t>(board.slot),
            static_cast<uint32_t>(std::strtoul(board.ssid.c_str(), nullptr, 16)), board.model});
    }
    // The split the follower uses, else what the set-up sized the buffers for.
    RecordLayout layout =
        follower.Changes().empty() ? ThresholdLayout(run) : follower.Changes().front().layout;
    if (layout.RecordWords() == 0) layout = run.layout;
    uint32_t offset = 0;
    for (int role = 0; role < layout.BoardCount(); ++role) {
        RecordBoardFacts board;
        board.number = role + 1;
        board.offset = offset;
        board.blockWords = layout.BlockWords(role);
        if (static_cast<std::size_t>(role) < run.inputThreshold.size()) {
            board.inputThreshold = static_cast<uint32_t>(run.inputThreshold[role]);
        }
        if (run.inputMode[role]) board.inputMode = static_cast<int>(*run.inputMode[role]);
        board.data = run.data[role];
        facts.recordBoards.push_back(board);
        offset += board.blockWords;
    }
    for (const auto& [name, value] : run.properties) facts.properties.emplace_back(name, value);
    // The rate the reader knows from elsewhere in the description (an older description's
    // simulator settings) where no property gives it: the page's time axis.
    if (run.sampleRate && run.properties.count("sample_rate") == 0) {
        facts.properties.emplace_back("sample_rate", ShortestNumber(*run.sampleRate));
    }
    for (const RunFile& file : run.files) facts.logPaths.push_back(file.path);
    // The length asked for, where the writing program recorded it as qvx_acquire does.
    if (run.Property("acquire.until_stopped") == "true") {
        facts.untilStopped = true;
    } else if (uint64_t blocks = 0; ParseCount(run.Property("acquire.blocks"), blocks)) {
        facts.blocks = blocks;
    } else if (const std::string seconds = run.Property("acquire.seconds"); !seconds.empty()) {
        char* end = nullptr;
        const double value = std::strtod(seconds.c_str(), &end);
        if (end != seconds.c_str() && *end == '\0' && std::isfinite(value) && value > 0) {
            facts.seconds = value;
        }
    }
    // The ring's depth the description records; it was read within the readers' bounds.
    const nlohmann::json text = nlohmann::json::parse(run.text, nullptr, false);
    if (text.is_object() && text.contains("log_depth") && text["log_depth"].is_number_unsigned()) {
        facts.logDepth = text["log_depth"].get<uint64_t>();
    }
    return facts;
}

// What ended the run: the stop reason its program recorded where there is one, else the
// description's end; the writer gone, or the follow failed.
std::string EndReason(const RunFollower& follower) {
    if (follower.Failed()) return "failed: " + follower.Error();
    if (follower.State() == FollowState::Interrupted) return "interrupted";
    const RunDescription& run = follower.Description();
    const std::string stopReason = run.Property("acquire.stop_reason");
    if (run.endReason && *run.endReason == "close" && !stopReason.empty()) return stopReason;
    return run.endReason ? *run.endReason : "interrupted";
}

class Following {
  public:
    Following(RunFollower& follower, RunObserver& observer, const FollowedRunOptions& options)
        : follower_(follower), observer_(observer), options_(options) {}

    void Start() {
        started_ = Clock::now();
        Tell();
        ShowCounters();
    }

    void Take(const std::vector<FollowPiece>& pieces) {
        // The facts again once the follower learnt the block sizes the description left open.
        if (follower_.Changes().size() != knownChanges_) Tell();
        for (const FollowPiece& piece : pieces) {
            if (piece.records == 0) continue;
            newest_ = &piece;
        }
        const auto now = Clock::now();
        if (newest_ != nullptr && now - lastBlock_ >= kShowInterval) {
            const uint32_t recordWords = newest_->layout.RecordWords();
            observer_.BlockWords(newest_->Block(newest_->records - 1, 0), recordWords,
                                 newest_->firstRecord + newest_->records);
            lastBlock_ = now;
        }
        newest_ = nullptr;
        if (now - lastCounters_ >= kShowInterval) ShowCounters();
    }

    void End(bool nextRunMayFollow) {
        ShowCounters();
        observer_.RunEnds(RunEnd{EndReason(follower_), std::nullopt, true, nextRunMayFollow});
    }

  private:
    void Tell() {
        knownChanges_ = follower_.Changes().size();
        observer_.RunStarts(FactsOf(follower_.Description(), follower_, options_));
    }

    void ShowCounters() {
        lastCounters_ = Clock::now();
        CountersSnapshot snapshot;
        snapshot.seconds = std::chrono::duration<double>(lastCounters_ - started_).count();
        snapshot.transfers = follower_.Records();
        snapshot.wordsDelivered = follower_.WordsHandedOut();
        for (const RunFile& file : follower_.Description().files) {
            std::error_code failed;
            const std::uintmax_t bytes = fs::file_size(file.path, failed);
            snapshot.files.emplace_back(file.given, failed ? 0 : bytes);
        }
        const RunDescription& run = follower_.Description();
        const int boards = run.twoBoards ? 2 : 1;
        if (run.sampleRate && *run.sampleRate > 0) {
            snapshot.lagSeconds =
                static_cast<double>(follower_.BytesBehind()) / 4.0 / (*run.sampleRate * boards);
        }
        observer_.Counters(snapshot);
    }

    RunFollower& follower_;
    RunObserver& observer_;
    const FollowedRunOptions& options_;
    Clock::time_point started_{}, lastBlock_{}, lastCounters_{};
    std::size_t knownChanges_ = 0;
    const FollowPiece* newest_ = nullptr;
};

// Follows one run until it is done, stop is set, or (in a folder) movedOn says a newer run
// started. False with the reason on err when the run cannot be followed at all.
bool FollowOne(const std::string& path, const FollowedRunOptions& options, RunObserver& observer,
               const std::atomic<bool>& stop, bool inFolder, const std::function<bool()>& movedOn,
               std::ostream& out, std::ostream& err) {
    RunFollower follower;
    FollowOptions followOptions;
    followOptions.allowOutsidePaths = options.allowOutsidePaths;
    std::string error;
    if (!follower.Open(path, followOptions, error)) {
        err << "qvx_logread: " << ShownText(error) << '\n';
        return false;
    }
    const RunDescription& run = follower.Description();
    out << "following " << ShownText(path);
    if (run.writerProcessId) out << ", written by process " << *run.writerProcessId;
    if (run.writerHost) out << " on " << ShownText(*run.writerHost);
    out << '\n' << std::flush;
    Following following(follower, observer, options);
    following.Start();
    auto lastLook = Clock::now();
    bool moved = false;
    while (!follower.Done() && !stop.load(std::memory_order_relaxed)) {
        following.Take(follower.Wait(100));
        if (inFolder && Clock::now() - lastLook >= kFolderLook) {
            lastLook = Clock::now();
            if (movedOn()) {
                moved = true;
                break;
            }
        }
    }
    following.End(inFolder);
    out << "run " << (moved ? "left for a newer one" : "ended") << ": "
        << ShownText(EndReason(follower)) << ", " << follower.Records() << " records\n"
        << std::flush;
    return !follower.Failed();
}

int FollowFolder(const FollowedRunOptions& options, RunObserver& observer,
                 const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    // Each run once, by its description's path and the time it was last written when left: a
    // description written again later (a new run of the same name) is a new run.
    std::map<std::string, fs::file_time_type> followed;
    const auto fresh = [&](const Candidate& candidate) {
        const auto seen = followed.find(candidate.path);
        return seen == followed.end() || candidate.written > seen->second;
    };
    out << "watching " << ShownText(options.path) << " for runs\n" << std::flush;
    while (!stop.load(std::memory_order_relaxed)) {
        const std::vector<Candidate> runs = Descriptions(options.path);
        const auto next = std::find_if(runs.begin(), runs.end(), fresh);
        if (next == runs.end() || (!followed.empty() && next != runs.begin())) {
            // Only the newest is shown: an older one not yet seen is a run that has passed.
            for (const Candidate& candidate : runs)
                followed.try_emplace(candidate.path, candidate.written);
            std::this_thread::sleep_for(kFolderLook);
            continue;
        }
        const Candidate current = *next;
        const auto newerRun = [&] {
            for (const Candidate& candidate : Descriptions(options.path)) {
                if (candidate.path != current.path && fresh(candidate)) return true;
            }
            return false;
        };
        FollowOne(current.path, options, observer, stop, true, newerRun, out, err);
        std::error_code failed;
        const fs::file_time_type written = fs::last_write_time(current.path, failed);
        followed[current.path] = failed ? current.written : written;
    }
    return 0;
}

}  // namespace

int FollowRuns(const FollowedRunOptions& options, RunObserver& observer,
               const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    std::error_code failed;
    if (fs::is_directory(options.path, failed)) {
        return FollowFolder(options, observer, stop, out, err);
    }
    return FollowOne(
               options.path, options, observer, stop, false, [] { return false; }, out, err)
               ? 0
               : 1;
}

int ServeFollowedRuns(const ServeAddress& where, const FollowedRunOptions& options,
                      std::ostream& out, std::ostream& err) {
    PanelFeed feed;
    ServerSettings settings;
    settings.where = where;
    settings.stoppable = false;
    PanelServer server(settings, feed, nullptr);
    std::string error;
    if (!server.Start(error)) {
        err << "qvx_logread: --serve: " << error << '\n';
        return 1;
    }
    out << "panel: http://" << (where.Wildcard() ? "127.0.0.1" : where.host) << ':' << server.Port()
        << "/\n";
    if (!where.Loopback()) {
        out << "panel: listening on " << where.host
            << ", not a loopback address: other hosts that reach it see the run\n";
    }
    out << std::flush;
    static std::atomic<bool> stop{false};
    follow_host::InstallStopHandler(stop);
    const int status = FollowRuns(options, feed, stop, out, err);
    // The run's end stays on show for pages that come later, until Ctrl-C.
    while (!stop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.Finish(kEndDelivery);
    return status;
}

}  // namespace qvx::tools::panel

// The panel's feed: the run's facts and reports, and the status and block events built from
// them on the server's thread.
#include "panel_feed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "min_max_columns.h"

namespace qvx::tools::panel {
namespace {

// The status values the panel shows, by the library's public indexes.
constexpr int32_t kStatusValues = QVX_STATUS_COUNT;
constexpr std::size_t kTransfersCompleted = QVX_STATUS_TRANSFERS_COMPLETED;
constexpr std::size_t kWordsDelivered = QVX_STATUS_WORDS_DELIVERED;
constexpr std::size_t kWordsHanded = QVX_STATUS_WORDS_HANDED;
constexpr std::size_t kWordsWritten = QVX_STATUS_WORDS_WRITTEN;
constexpr std::size_t kWordsNotWritten = QVX_STATUS_WORDS_NOT_WRITTEN;
constexpr std::size_t kWriterState = QVX_STATUS_WRITER_STATE;
constexpr std::size_t kBuffersWaiting = QVX_STATUS_BUFFERS_WAITING;

// The index keeps a word's low 28 bits and the level its low 16; the bits above are masked off
// before minima and maxima are taken, or they would swamp the chart's scale.
constexpr uint32_t kIndexMask = 0x0FFFFFFFu;
constexpr uint32_t kLevelMask = 0xFFFFu;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A state outside 0 to 3 reads as "unknown", so an unexpected value still gives the panel a text.
const char* WriterStateText(uint64_t state) {
    switch (state) {
        case 0:
            return "none";
        case 1:
            return "running";
        case 2:
            return "stopped by the engine";
        case 3:
            return "given up";
        default:
            return "unknown";
    }
}

}  // namespace

// The blank line ends the event, so data must hold no line break of its own; JSON dumped without
// indentation meets this, since breaks inside its strings are escaped.
std::string Event(const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// A second call changes nothing. The release store comes last: a thread that sees Begun() true
// also sees the facts, the reader and the block buffer complete, and may read them without the
// mutex.
void PanelFeed::Begin(RunFacts facts, std::size_t recordWords, DroppedReader dropped) {
    if (Begun()) return;
    facts_ = std::move(facts);
    dropped_ = std::move(dropped);
    latest_ = std::make_unique<LatestBlock>(recordWords);
    begun_.store(true, std::memory_order_release);
}

void PanelFeed::ClockStarts() { startNs_.store(NowNs(), std::memory_order_relaxed); }

// The first stop counts: the program's end comes after the summary and the log check, which
// are not part of the run's time.
void PanelFeed::ClockStops() {
    // A clock that never started is not stopped, so a run that failed earlier keeps an elapsed
    // time of 0.
    if (startNs_.load(std::memory_order_relaxed) != 0 &&
        endNs_.load(std::memory_order_relaxed) == 0) {
        endNs_.store(NowNs(), std::memory_order_relaxed);
    }
}

int64_t PanelFeed::ElapsedMs() const {
    const int64_t start = startNs_.load(std::memory_order_relaxed);
    if (start == 0) return 0;
    // Without an end the time still runs. A start at 2,000,000,000 ns and an end at 5,500,000,000
    // ns give 3500 ms.
    const int64_t end = endNs_.load(std::memory_order_relaxed);
    return ((end != 0 ? end : NowNs()) - start) / 1000000;
}

void PanelFeed::AddReport(std::string step, int32_t code, std::string source) {
    // The number is taken before any trimming, so discarded reports leave a gap: if the lock stays
    // taken through 70 reports, numbers 7 to 70 remain.
    pending_.push_back(PanelReport{++reportsSeen_, code, std::move(source), std::move(step)});
    // Only the last ones are shown: older ones waiting here need not wait longer.
    if (pending_.size() > kMostReports) {
        pending_.erase(pending_.begin(), pending_.end() - kMostReports);
    }
    FlushReports();
}

// When the lock is taken the reports stay pending until a later call gets it, so this has to be
// called again even if no new report comes.
void PanelFeed::FlushReports() {
    if (pending_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) MovePendingReports();
}

// Appending keeps the sequence order, and trimming from the front then drops the oldest. The list
// can briefly hold twice kMostReports.
void PanelFeed::MovePendingReports() {
    for (PanelReport& report : pending_) reports_.push_back(std::move(report));
    pending_.clear();
    if (reports_.size() > kMostReports) {
        reports_.erase(reports_.begin(), reports_.end() - kMostReports);
    }
}

void PanelFeed::RunEnds(std::string stopReason) {
    ClockStops();
    // This lock waits, unlike the one in FlushReports: the transfers are over, and reports still
    // pending must join before the run shows as ended.
    std::lock_guard<std::mutex> lock(mutex_);
    MovePendingReports();
    running_ = false;
    stopReason_ = std::move(stopReason);
}

void PanelFeed::ProgramEnds(std::string stopReason, int exitStatus) {
    RunEnds(std::move(stopReason));
    // RunEnds has released the mutex by now; holding it across that call would deadlock, as it is
    // not recursive. In between, a reader can see the run stopped with no exit status yet.
    std::lock_guard<std::mutex> lock(mutex_);
    exitStatus_ = exitStatus;
}

std::string PanelFeed::StatusJson() const {
    std::vector<uint64_t> values(kStatusValues, 0);
    const int32_t count = readStatus_ != nullptr ? readStatus_(values.data(), kStatusValues) : 0;
    // A negative count leaves no values and a larger one is cut to the buffer. With no reader the
    // count is 0.
    values.resize(static_cast<std::size_t>(std::clamp(count, int32_t{0}, kStatusValues)));
    // A counter the library did not supply becomes null, which the panel can tell from a real 0.
    const auto value = [&](std::size_t index) -> nlohmann::json {
        if (index < values.size()) return values[index];
        return nullptr;
    };
    nlohmann::json status;
    status["elapsed_ms"] = ElapsedMs();
    status["transfers"] = value(kTransfersCompleted);
    status["words_delivered"] = value(kWordsDelivered);
    status["words_handed"] = value(kWordsHanded);
    status["words_written"] = value(kWordsWritten);
    status["words_not_written"] = value(kWordsNotWritten);
    status["buffers_waiting"] = value(kBuffersWaiting);
    status["log_depth"] = value(kLogDepthStatus);
    status["writer_state"] =
        kWriterState < values.size() ? WriterStateText(values[kWriterState]) : "unknown";
    status["words_dropped"] = Begun() && dropped_ ? dropped_() : std::vector<uint64_t>();
    nlohmann::json files = nlohmann::json::array();
    if (Begun()) {
        for (const std::string& path : facts_.logPaths) {
            // The size as the system has it; the file itself is never opened.
            std::error_code error;
            // The error_code overload does not throw for a missing file; its size is shown as 0.
            const std::uintmax_t bytes = std::filesystem::file_size(path, error);
            files.push_back({{"path", path}, {"bytes", error ? 0 : bytes}});
        }
    }
    status["files"] = std::move(files);
    nlohmann::json reports = nlohmann::json::array();
    {
        // Held only while the reports and run state are copied. The counters and file sizes are
        // read before it and the text is built after, so the run thread's try-lock seldom fails.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const PanelReport& report : reports_) {
            reports.push_back({{"sequence", report.sequence},
                               {"code", report.code},
                               {"source", report.source},
                               {"step", report.step}});
        }
        status["running"] = running_;
        status["stop_reason"] = stopReason_ ? nlohmann::json(*stopReason_) : nullptr;
    }
    status["reports"] = std::move(reports);
    // Text from the library may be in a code page: replaced, never an exception.
    return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string PanelFeed::BlockJson(const BlockCopy& block, int columns) const {
    nlohmann::json boards = nlohmann::json::array();
    ColumnRanges ranges;
    for (const BoardChart& chart : facts_.charts) {
        // The sum is made in 64 bits: in 32, offset 4294967295 plus 2 words would wrap to 1 and
        // pass. A board that does not fit in the block is left out.
        if (uint64_t{chart.offset} + chart.words > block.words.size()) continue;
        const uint32_t mask = chart.level ? kLevelMask : kIndexMask;
        MinMaxColumns(block.words.data() + chart.offset, chart.words,
                      static_cast<std::size_t>(columns), mask, ranges);
        // Levels keep the fixed scale 0 to 65535, so charts of successive blocks compare directly.
        uint32_t low = 0, high = kLevelMask;
        if (!chart.level && !ranges.min.empty()) {
            // The pattern's index rises through the block: the scale is the block's own.
            low = *std::min_element(ranges.min.begin(), ranges.min.end());
            high = *std::max_element(ranges.max.begin(), ranges.max.end());
        }
        boards.push_back({{"number", chart.number},
                          {"words", chart.words},
                          {"value", chart.level ? "level" : "index"},
                          {"lo", low},
                          {"hi", high},
                          {"min", ranges.min},
                          {"max", ranges.max}});
    }
    nlohmann::json event{{"sequence", block.sequence}, {"boards", std::move(boards)}};
    return event.dump();
}

std::optional<std::string> PanelFeed::EndJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only ProgramEnds sets the exit status, so after RunEnds alone there is still no end event.
    if (!exitStatus_) return std::nullopt;
    nlohmann::json end{{"stop_reason", stopReason_ ? *stopReason_ : std::string()},
                       {"exit_status", *exitStatus_}};
    return end.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qvx::tools::panel

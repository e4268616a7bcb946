// The panel's feed: what the run tells its observer, and the run, status, trend, block and
// end events built from it on the server's thread. The keys are the run description's own.
#include "panel_feed.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "min_max_columns.h"

namespace qvx::tools::panel {
namespace {

// Masks for charts drawn without a declared layout: the low 28 bits for an index, the low 16 for a
// level. The bits above must go before values are compared, or they would decide every minimum and
// maximum.
constexpr uint32_t kIndexMask = 0x0FFFFFFFu;
constexpr uint32_t kLevelMask = 0xFFFFu;

// Text from a library or a file may be in a code page: replaced, never an exception.
std::string Dump(const nlohmann::json& value) {
    // The indent of -1 keeps the text on one line, and a newline inside a string is escaped, so
    // the result fits the single data line that Event writes.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent value goes out as null, so the page can tell "not reported" from a real zero.
nlohmann::json Optional(const std::optional<uint64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Pads to four digits; a wider value prints in full, at most eight digits, which the buffer holds
// with its prefix and terminator.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// The pointer leads into facts, so it is good only while facts stays unchanged; RunJson uses it
// with mutex_ held. With a repeated name the first entry wins.
const std::string* Property(const RunFacts& facts, const std::string& name) {
    for (const auto& [key, value] : facts.properties) {
        if (key == name) return &value;
    }
    return nullptr;
}

// A rate property as a positive finite number; null otherwise.
nlohmann::json PositiveNumber(const std::string* text) {
    if (text == nullptr) return nullptr;
    try {
        std::size_t used = 0;
        const double value = std::stod(*text, &used);
        // The whole text must be the number: "100 kHz" stops after 3 of 7 characters and gives
        // null. NaN fails the comparison with 0, and text that stod can't read or that overflows a
        // double lands in the catch and ends as null too.
        if (used == text->size() && value > 0 && value < std::numeric_limits<double>::infinity()) {
            return value;
        }
    } catch (const std::exception&) {
    }
    return nullptr;
}

// The sine, the ramp and real boards carry their level in bits 0-15; the pattern its index.
bool LevelData(const std::string& data) { return data != "pattern"; }

// A board whose layout is declared: per channel the minimum and maximum sample of each pixel
// column over the frames shown, on the samples' whole range; the page scales them to the unit.
// Words whose channel tag is not their channel are counted, never hidden.
nlohmann::json ChannelsJson(const RecordBoardFacts& chart, const ChannelLayout& layout,
                            const uint32_t* words, int columns, Zoom zoom) {
    // Within a block of at most 2^15 words: every count here fits any size_t.
    const std::size_t frames = chart.blockWords / layout.channels;
    // The start rounds down and is held to the last frame, so a zoom that begins at the very end
    // still has a frame to show.
    const std::size_t firstFrame = static_cast<std::size_t>(std::min<uint64_t>(
        uint64_t{frames} * zoom.from / kZoomWhole, frames == 0 ? 0 : frames - 1));
    // The end rounds up, so a frame partly inside the zoom is shown: with 10 frames and zoom.to at
    // a quarter of kZoomWhole, 2.5 becomes 3. It is at least one frame past the start, except in a
    // block without frames, where both are 0. zoom.to must not exceed kZoomWhole, or the end would
    // lie past the block.
    const std::size_t endFrame = static_cast<std::size_t>(
        std::max<uint64_t>((uint64_t{frames} * zoom.to + kZoomWhole - 1) / kZoomWhole,
                           std::min<uint64_t>(firstFrame + 1, frames)));
    const std::size_t shown = endFrame - firstFrame;
    // No more columns than frames, so each column covers at least one frame and its minimum and
    // maximum are real samples. A width of 0 or less counts as 1. With no frames count is 0, and
    // the divisions by it below are not reached.
    const std::size_t count = std::min(shown, static_cast<std::size_t>(std::max(columns, 1)));
    uint64_t mismatches = 0;
    nlohmann::json channels = nlohmann::json::array();
    for (uint32_t channel = 0; channel < layout.channels; ++channel) {
        std::vector<int64_t> low(count), high(count);
        for (std::size_t column = 0; column < count; ++column) {
            // Neighbouring columns share their boundary, so no frame is skipped or counted twice:
            // 10 frames in 4 columns are split as 0-2, 2-5, 5-7 and 7-10, each end exclusive.
            const std::size_t from = firstFrame + column * shown / count;
            const std::size_t to = firstFrame + (column + 1) * shown / count;
            int64_t least = std::numeric_limits<int64_t>::max();
            int64_t most = std::numeric_limits<int64_t>::min();
            for (std::size_t frame = from; frame < to; ++frame) {
                // The channels are interleaved: a frame is one word per channel, in channel order.
                const uint32_t word = words[frame * layout.channels + channel];
                const int64_t raw = layout.Raw(word);
                least = std::min(least, raw);
                most = std::max(most, raw);
                // A mismatched word still counts in the minimum and maximum above. The tally
                // covers the zoomed frames of all channels, so it changes with the zoom.
                if (layout.HasTag() && layout.Tag(word) != channel) ++mismatches;
            }
            low[column] = least;
            high[column] = most;
        }
        // A channel without a declared name goes by its number.
        channels.push_back({{"name", channel < layout.names.size() ? layout.names[channel]
                                                                   : std::to_string(channel)},
                            {"min", std::move(low)},
                            {"max", std::move(high)}});
    }
    // A sample of up to 16 bits (an ADC's) on its whole range, so that the scale stays; a wider
    // value (a running index) on the range of the part shown, where it can be seen to move.
    const uint32_t bits = layout.ValueBits();
    // For 12 bits this gives -2048 to 2047 signed, or 0 to 4095 unsigned. The shifts are done in
    // 64 bits so that a 32-bit sample doesn't overflow them.
    int64_t lowest = layout.isSigned ? -(int64_t{1} << (bits - 1)) : 0;
    int64_t highest = layout.isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    // The columns already hold the extremes, so the words need not be read again. Without columns
    // there is nothing to search, and the whole range stays instead of the two starting limits.
    if (bits > 16 && count > 0) {
        lowest = std::numeric_limits<int64_t>::max();
        highest = std::numeric_limits<int64_t>::min();
        for (const nlohmann::json& channel : channels) {
            for (const nlohmann::json& value : channel["min"])
                lowest = std::min(lowest, value.get<int64_t>());
            for (const nlohmann::json& value : channel["max"])
                highest = std::max(highest, value.get<int64_t>());
        }
    }
    // Frames are turned back into words here, so first_word and end_word mean the same as for a
    // board without a layout; end_word is exclusive.
    return {{"number", chart.number},
            {"words", chart.blockWords},
            {"first_word", uint64_t{firstFrame} * layout.channels},
            {"end_word", uint64_t{endFrame} * layout.channels},
            {"value", "channels"},
            {"lo", lowest},
            {"hi", highest},
            {"scale", layout.scale},
            {"offset", layout.offset},
            {"unit", layout.unit},
            {"tag_mismatches", mismatches},
            {"channels", std::move(channels)}};
}

}  // namespace

// The blank line ends the event. A raw newline in data would cut its data line short, so callers
// must pass text on one line, as a compact JSON dump is.
std::string Event(const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// Runs on the feeding side, since it also clears pending_, which no lock guards. Everything
// derived from the facts is worked out first, while facts is still whole; then the state changes
// in one step under mutex_, so the server can't see one run's facts with another's layouts or
// counters.
void PanelFeed::RunStarts(RunFacts facts) {
    // The record reaches as far as the furthest end of a board's part: two boards of 1024 words at
    // offsets 0 and 1024 need 2048.
    uint32_t recordWords = 0;
    for (const RecordBoardFacts& board : facts.recordBoards) {
        recordWords = std::max(recordWords, board.offset + board.blockWords);
    }
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        // Each run gets its own buffer, so a block left from the previous run can't turn up in
        // this one. The server's shared pointer keeps the old buffer alive until its next
        // TakeBlock.
        latest_ = std::make_shared<LatestBlock>(recordWords);
    }
    std::map<std::string, std::string> properties(facts.properties.begin(), facts.properties.end());
    std::vector<BoardLayout> layouts;
    for (std::size_t role = 0; role < facts.recordBoards.size(); ++role) {
        BoardLayout board;
        LayoutDeclaration declared = ParseChannelLayout(properties, static_cast<int>(role));
        board.problems = std::move(declared.problems);
        // A layout is used when it both parses and fits the board's block. Otherwise its reasons
        // go to the page as layout_problems, and BlockJson draws the board as plain words.
        if (declared.layout) {
            const std::string misfit = LayoutBlockContradiction(
                *declared.layout, static_cast<int>(role), facts.recordBoards[role].blockWords);
            if (misfit.empty()) {
                board.layout = std::move(declared.layout);
            } else {
                board.problems.push_back(misfit);
            }
        }
        // Pushed for every board, with or without a layout, so that layouts_ and
        // facts_.recordBoards share one index.
        layouts.push_back(std::move(board));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    facts_ = std::move(facts);
    layouts_ = std::move(layouts);
    start_ = std::chrono::steady_clock::now();
    end_.reset();
    counters_.reset();
    trendFrom_.reset();
    previous_.reset();
    trend_.clear();
    trendInterval_ = kTrendInterval;
    reports_.clear();
    pending_.clear();
    reportsSeen_ = 0;
    runEnd_.reset();
    // With the count back at 0, TakeBlock holds this run's numbered blocks back until its first
    // counters arrive.
    transfersShown_.store(0, std::memory_order_relaxed);
    // Raised last and still under the lock, so an event built with mutex_ held carries the id that
    // belongs to the facts it read.
    runId_.fetch_add(1, std::memory_order_acq_rel);
}

// The lock covers the copying of the pointer, not that of the words, so the server is kept out
// just briefly. The local shared pointer keeps the buffer alive during Publish. Before the first
// run there is no buffer, and the block is dropped.
void PanelFeed::BlockWords(const uint32_t* record, std::size_t words, uint64_t number) {
    std::shared_ptr<LatestBlock> latest;
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        latest = latest_;
    }
    if (latest) latest->Publish(record, words, number);
}

void PanelFeed::Counters(const CountersSnapshot& snapshot) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    // The server holds the state this moment: the next snapshot comes soon.
    if (!lock.owns_lock()) return;
    MovePendingReports();
    AddToTrend(snapshot);
    counters_ = snapshot;
    // Stored while the lock is held: once TakeBlock has seen this value, a status built afterwards
    // must wait for the lock and so shows these counters or later ones.
    transfersShown_.store(snapshot.transfers, std::memory_order_relaxed);
}

// The first snapshot just opens an interval; later ones update its slowest rate and highest
// waiting count until it is long enough to close. Snapshots at 0, 0.4, 0.8 and 1.2 s with 0, 40,
// 60 and 100 transfers give rates of 100, 50 and 100 and one point: 1.2 s long, 100 transfers,
// slowest 50. The running counts must not fall within a run, because their differences are
// unsigned.
void PanelFeed::AddToTrend(const CountersSnapshot& now) {
    if (!trendFrom_) {
        trendFrom_ = now;
        previous_ = now;
        openSlowest_ = std::numeric_limits<double>::infinity();
        openWaiting_ = now.buffersWaiting.value_or(0);
        return;
    }
    const double step = now.seconds - previous_->seconds;
    // Two snapshots with the same time have no rate; dividing by their step would spoil the
    // minimum.
    if (step > 0) {
        const double rate = static_cast<double>(now.transfers - previous_->transfers) / step;
        openSlowest_ = std::min(openSlowest_, rate);
    }
    openWaiting_ = std::max(openWaiting_, now.buffersWaiting.value_or(0));
    previous_ = now;
    const double interval = now.seconds - trendFrom_->seconds;
    // An interval closes at the first snapshot past its length, so it is often a little longer.
    // That is why each point stores its own length, and TrendJson divides by that.
    if (interval < trendInterval_) return;
    const auto dropped = [](const CountersSnapshot& s) {
        uint64_t sum = 0;
        for (uint64_t words : s.wordsDropped) sum += words;
        return sum;
    };
    trend_.push_back(TrendPoint{now.seconds, interval, now.transfers - trendFrom_->transfers,
                                now.wordsDelivered - trendFrom_->wordsDelivered,
                                std::isfinite(openSlowest_) ? openSlowest_ : 0, openWaiting_,
                                dropped(now) - dropped(*trendFrom_)});
    // The closing snapshot also opens the next interval, so no transfer falls between two points
    // or counts in both.
    trendFrom_ = now;
    openSlowest_ = std::numeric_limits<double>::infinity();
    openWaiting_ = now.buffersWaiting.value_or(0);
    if (trend_.size() < kTrendPoints) return;
    // A long run: two points become one, and each new point covers twice the time.
    std::vector<TrendPoint> merged;
    // Lengths and counts add up, while the slowest rate and the highest waiting count keep the
    // worse of the two, so a short stall stays visible however often points are merged. 240 points
    // of about 1 s become 120 of about 2 s. The list thus stays bounded for a run of any length,
    // and its pairs come out even as long as kTrendPoints is even.
    for (std::size_t i = 0; i + 1 < trend_.size(); i += 2) {
        const TrendPoint& a = trend_[i];
        const TrendPoint& b = trend_[i + 1];
        merged.push_back(TrendPoint{b.seconds, a.interval + b.interval, a.transfers + b.transfers,
                                    a.words + b.words, std::min(a.slowestRate, b.slowestRate),
                                    std::max(a.mostWaiting, b.mostWaiting), a.dropped + b.dropped});
    }
    trend_ = std::move(merged);
    trendInterval_ *= 2;
}

void PanelFeed::Report(std::string step, int32_t code, std::string source) {
    // The number is given before anything is discarded, so a gap in the sequence tells that
    // reports were dropped.
    pending_.push_back(PanelReport{++reportsSeen_, code, std::move(source), std::move(step)});
    // Only the last ones are shown: older ones waiting here need not wait longer.
    if (pending_.size() > kMostReports) {
        pending_.erase(pending_.begin(), pending_.end() - kMostReports);
    }
    // If the server has the lock, the report stays in pending_ until the next Report, Counters or
    // RunEnds moves it.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) MovePendingReports();
}

void PanelFeed::MovePendingReports() {
    for (PanelReport& report : pending_) reports_.push_back(std::move(report));
    pending_.clear();
    // The joined list is cut again, from the oldest end: 64 shown and 3 pending make 67, and the
    // first 3 go.
    if (reports_.size() > kMostReports) {
        reports_.erase(reports_.begin(), reports_.end() - kMostReports);
    }
}

// The first end stops the run's clock: what comes after it (the summary, the log check) is
// not part of the run's time.
void PanelFeed::RunEnds(RunEnd end) {
    // Waits for the lock, unlike Counters and Report: no later call is sure to follow that could
    // make up for a missed end. Reports still pending are moved for the same reason.
    std::lock_guard<std::mutex> lock(mutex_);
    MovePendingReports();
    if (!end_) end_ = std::chrono::steady_clock::now();
    // A later call replaces the end itself, though not its time, so a first end that isn't final
    // can be followed by the final one that EndJson waits for.
    runEnd_ = std::move(end);
}

// Call with mutex_ held, as start_ and end_ are guarded by it. Before the first run start_ has no
// meaning, hence the 0.
int64_t PanelFeed::ElapsedMs() const {
    if (RunId() == 0) return 0;
    const auto until = end_ ? *end_ : std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - start_).count();
}

std::string PanelFeed::RunJson(const PanelLimits& limits) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json boards = nlohmann::json::array();
    for (const DiscoveredBoardFacts& board : facts_.boards) {
        boards.push_back({{"number", board.number},
                          {"bus", board.bus},
                          {"slot", board.slot},
                          {"ssid", Hex(board.ssid)},
                          {"model", board.model}});
    }
    nlohmann::json recordBoards = nlohmann::json::array();
    for (std::size_t role = 0; role < facts_.recordBoards.size(); ++role) {
        const RecordBoardFacts& board = facts_.recordBoards[role];
        // Null stands both for no declared layout and for a refused one; layout_problems tells
        // them apart.
        nlohmann::json layout = nullptr;
        nlohmann::json problems = nlohmann::json::array();
        if (role < layouts_.size()) {
            if (const auto& declared = layouts_[role].layout) {
                layout = {{"channels", declared->channels}, {"channel_names", declared->names},
                          {"unit", declared->unit},         {"scale", declared->scale},
                          {"offset", declared->offset},     {"signed", declared->isSigned}};
            }
            problems = layouts_[role].problems;
        }
        nlohmann::json channels = nullptr;
        if (board.channels) {
            channels = {{"selection", board.channels->first}, {"value", board.channels->second}};
        }
        recordBoards.push_back(
            {{"number", board.number},
             {"input_threshold",
              board.inputThreshold ? nlohmann::json(*board.inputThreshold) : nullptr},
             {"input_mode", board.inputMode ? nlohmann::json(*board.inputMode) : nullptr},
             {"channels", std::move(channels)},
             {"block_words", board.blockWords},
             {"data", board.data.empty() ? nlohmann::json(nullptr) : nlohmann::json(board.data)},
             {"layout", std::move(layout)},
             {"layout_problems", std::move(problems)}});
    }
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [name, value] : facts_.properties) properties[name] = value;
    nlohmann::json writer = nullptr;
    if (facts_.writerHost || facts_.writerProcess) {
        writer = {
            {"host", facts_.writerHost ? nlohmann::json(*facts_.writerHost) : nullptr},
            {"process", facts_.writerProcess ? nlohmann::json(*facts_.writerProcess) : nullptr}};
    }
    const std::string* title = Property(facts_, "title");
    nlohmann::json run{
        {"run_id", RunId()},
        {"program", facts_.program},
        {"stoppable", facts_.stoppable},
        {"writer", std::move(writer)},
        {"description",
         facts_.description.empty() ? nlohmann::json(nullptr) : nlohmann::json(facts_.description)},
        {"boards", std::move(boards)},
        {"record_boards", std::move(recordBoards)},
        {"title", title != nullptr ? *title : std::string()},
        {"sample_rate", PositiveNumber(Property(facts_, "sample_rate"))},
        {"properties", std::move(properties)},
        {"seconds", facts_.seconds ? nlohmann::json(*facts_.seconds) : nullptr},
        {"blocks", Optional(facts_.blocks)},
        {"until_stopped", facts_.untilStopped},
        {"log_depth", Optional(facts_.logDepth)},
        {"limits",
         {{"streams", limits.streams},
          {"min_columns", limits.minColumns},
          {"max_columns", limits.maxColumns},
          {"reports", kMostReports}}}};
    return Dump(run);
}

std::string PanelFeed::StatusJson() const {
    // The files' sizes as the system has them (the files themselves are never opened), taken
    // before the lock: the feeder's hand-over never waits on a thousand stats.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sizes are looked up just when the counters bring no file list of their own.
        if (!counters_ || counters_->files.empty()) paths = facts_.logPaths;
    }
    nlohmann::json sizes = nlohmann::json::array();
    for (const std::string& path : paths) {
        // With an error code file_size doesn't throw: a file not yet created, or already gone, is
        // listed with 0 bytes.
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(path, error);
        sizes.push_back({{"path", path}, {"bytes", error ? 0 : bytes}});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the first counters an empty snapshot stands in, so the event has the same keys from
    // the start. It must outlive c, which may refer to it.
    const CountersSnapshot none;
    const CountersSnapshot& c = counters_ ? *counters_ : none;
    nlohmann::json status;
    status["run_id"] = RunId();
    // elapsed_ms follows the clock until the run ends, while counters_ms is the time of the last
    // snapshot, so the two drift apart when counters stop coming.
    status["elapsed_ms"] = ElapsedMs();
    status["counters_ms"] = static_cast<int64_t>(c.seconds * 1000);
    status["transfers"] = c.transfers;
    status["words_delivered"] = c.wordsDelivered;
    status["words_handed"] = Optional(c.wordsHanded);
    status["words_written"] = Optional(c.wordsWritten);
    status["words_not_written"] = Optional(c.wordsNotWritten);
    status["buffers_waiting"] = Optional(c.buffersWaiting);
    status["log_depth"] = Optional(c.logDepth ? c.logDepth : facts_.logDepth);
    status["writer_state"] = c.writerState ? nlohmann::json(*c.writerState) : nullptr;
    status["words_dropped"] = c.wordsDropped;
    // The rates over the run so far, as the program's progress line gives them.
    nlohmann::json rates = {{"blocks_per_s", nullptr}, {"mb_per_s", nullptr}};
    // Rates stay null until time has passed, which avoids a division by zero. A word is 4 bytes:
    // 50,000,000 words in 10 s are 20 MB/s.
    if (c.seconds > 0) {
        rates["blocks_per_s"] = static_cast<double>(c.transfers) / c.seconds;
        rates["mb_per_s"] = static_cast<double>(c.wordsDelivered) * 4.0 / c.seconds / 1e6;
    }
    status["rates"] = std::move(rates);
    status["lag_s"] = c.lagSeconds ? nlohmann::json(*c.lagSeconds) : nullptr;
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, bytes] : c.files) files.push_back({{"path", path}, {"bytes", bytes}});
    status["files"] = c.files.empty() ? std::move(sizes) : std::move(files);
    nlohmann::json reports = nlohmann::json::array();
    for (const PanelReport& report : reports_) {
        reports.push_back({{"sequence", report.sequence},
                           {"code", report.code},
                           {"source", report.source},
                           {"step", report.step}});
    }
    status["reports"] = std::move(reports);
    // Any end clears running, a final one or not, so it can turn false before EndJson has anything
    // to send.
    status["running"] = RunId() != 0 && !runEnd_;
    status["stop_reason"] = runEnd_ ? nlohmann::json(runEnd_->reason) : nullptr;
    return Dump(status);
}

std::string PanelFeed::TrendJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json points = nlohmann::json::array();
    for (const TrendPoint& point : trend_) {
        const double interval = point.interval > 0 ? point.interval : 1;
        // A point is a bare array to keep the event short. Its order must match the names in
        // "fields" below, so change both together.
        points.push_back({point.seconds, static_cast<double>(point.transfers) / interval,
                          static_cast<double>(point.words) * 4.0 / interval / 1e6,
                          point.slowestRate, point.mostWaiting, point.dropped});
    }
    const std::optional<uint64_t> depth =
        counters_ && counters_->logDepth ? counters_->logDepth : facts_.logDepth;
    nlohmann::json trend{{"run_id", RunId()},
                         {"fields",
                          {"seconds", "blocks_per_s", "mb_per_s", "slowest_blocks_per_s",
                           "most_buffers_waiting", "words_dropped"}},
                         {"interval_s", trendInterval_},
                         {"log_depth", Optional(depth)},
                         {"points", std::move(points)}};
    return Dump(trend);
}

// The server's thread alone may call this, as blockHeld_ and serverLatest_ have no lock. Null
// means there is nothing to show yet, and the caller tries again later.
const BlockCopy* PanelFeed::TakeBlock() {
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        // A different pointer means that a new run has started: a block held from the old one is
        // given up, since its number would be compared with the new run's counters.
        if (serverLatest_ != latest_) {
            serverLatest_ = latest_;
            blockHeld_ = false;
        }
    }
    if (!serverLatest_) return nullptr;
    // A block newer than the counters waits for them, and is not replaced by a newer one
    // meanwhile (which would be newer than them again): the page never shows block 450
    // beside 443 transfers.
    if (!blockHeld_ && serverLatest_->TakeNewest()) blockHeld_ = true;
    // Block 450 taken at 443 transfers stays held, and the calls return null until the counters
    // reach 450.
    if (!blockHeld_ ||
        serverLatest_->Taken().sequence > transfersShown_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    blockHeld_ = false;
    // The pointer leads into the reader's copy of the buffer. Finish with it before the next
    // TakeBlock, which may hand that copy back to the writer or let go of the whole buffer.
    return &serverLatest_->Taken();
}

std::string PanelFeed::BlockJson(const BlockCopy& block, int columns, Zoom zoom) const {
    std::vector<RecordBoardFacts> charts;
    std::vector<BoardLayout> layouts;
    {
        // Copied so that the decimation below runs without the lock and the feeder's try-locks
        // seldom fail because of it.
        std::lock_guard<std::mutex> lock(mutex_);
        charts = facts_.recordBoards;
        layouts = layouts_;
    }
    nlohmann::json boards = nlohmann::json::array();
    ColumnRanges ranges;
    for (std::size_t role = 0; role < charts.size(); ++role) {
        const RecordBoardFacts& chart = charts[role];
        // A board whose part isn't wholly in the record is left out of the event. The sum is made
        // in 64 bits so that it can't wrap and pass the test.
        if (uint64_t{chart.offset} + chart.blockWords > block.words.size()) continue;
        if (role < layouts.size() && layouts[role].layout) {
            boards.push_back(ChannelsJson(chart, *layouts[role].layout,
                                          block.words.data() + chart.offset, columns, zoom));
            continue;
        }
        const bool level = LevelData(chart.data);
        const uint32_t mask = level ? kLevelMask : kIndexMask;
        // The zoomed part, at least one word.
        const uint64_t words = chart.blockWords;
        // As in ChannelsJson, but in words, and the end rounds down: 10 words with zoom.to at a
        // quarter give 2. The range still has at least one word unless the block is empty.
        const uint32_t first = static_cast<uint32_t>(
            std::min<uint64_t>(words * zoom.from / kZoomWhole, words == 0 ? 0 : words - 1));
        const uint32_t end = static_cast<uint32_t>(
            std::max<uint64_t>(words * zoom.to / kZoomWhole, std::min<uint64_t>(first + 1, words)));
        MinMaxColumns(block.words.data() + chart.offset + first, end - first,
                      static_cast<std::size_t>(columns), mask, ranges);
        uint32_t low = 0, high = kLevelMask;
        // The level keeps its fixed scale of 0 to 65535, so successive blocks can be compared by
        // eye. The check for empty lists matters because min_element on an empty list gives
        // nothing that may be read.
        if (!level && !ranges.min.empty()) {
            // The pattern's index rises through the block: the scale is the block's own.
            low = *std::min_element(ranges.min.begin(), ranges.min.end());
            high = *std::max_element(ranges.max.begin(), ranges.max.end());
        }
        boards.push_back({{"number", chart.number},
                          {"words", chart.blockWords},
                          {"first_word", first},
                          {"end_word", end},
                          {"value", level ? "level" : "index"},
                          {"lo", low},
                          {"hi", high},
                          {"min", ranges.min},
                          {"max", ranges.max}});
    }
    nlohmann::json event{
        {"run_id", RunId()}, {"sequence", block.sequence}, {"boards", std::move(boards)}};
    return event.dump();
}

std::optional<std::string> PanelFeed::EndJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An end that isn't final gives nothing here, though StatusJson already reports its reason.
    if (!runEnd_ || !runEnd_->final) return std::nullopt;
    nlohmann::json end{
        {"run_id", RunId()},
        {"stop_reason", runEnd_->reason},
        {"exit_status", runEnd_->exitStatus ? nlohmann::json(*runEnd_->exitStatus) : nullptr},
        {"next_run_may_follow", runEnd_->nextRunMayFollow}};
    return Dump(end);
}

}  // namespace qvx::tools::panel

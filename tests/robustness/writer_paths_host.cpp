// The writer-path host: transfers, logs, resets, each writer's life and the checks of its log.
#include "writer_paths_host.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "acquisition/log_writer.h"

namespace qvx::robustness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace test;  // the status indexes and writer states

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The counters run on from writer to writer, so one writer's share is the difference of two
// readings. The subtraction is unsigned: both readings must come from the same side of a reset, or
// it would wrap.
uint64_t Delta(const WriterLife& life, StatusValue value) {
    return life.atEnd[value] - life.atStart[value];
}

// Counters of events, which only a reset takes back.
constexpr StatusValue kEventCounters[] = {
    kTransfersCompleted, kWordsDelivered,   kWaitsFailed,     kBlocksRefused,
    kBuffersHanded,      kWordsHanded,      kBuffersWritten,  kWordsWritten,
    kBuffersNotWritten,  kWordsNotWritten,  kTooSlowReports,  kFailedWrites,
    kDmaWordsLost,       kWritersAbandoned, kSetupsCompleted, kWaitsAlreadySignalled,
};

}  // namespace

void WriterPathsHost::SetUp() {
    StressRig::SetUp();
    // Every random choice of the host draws from this one generator, so adding or moving a draw
    // changes all later ones for the same seed.
    seed_ = SeedOfThisRun();
    random_.seed(seed_);
}

// Both ends are included, and low must not exceed high.
uint32_t WriterPathsHost::Pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
}

size_t WriterPathsHost::BufferStart(size_t record) const {
    // Counts from the run's first record, because a set-up starts in a fresh buffer. With four
    // records per buffer and a run starting at 10, record 17 gives 10 + 7 / 4 * 4 = 14.
    return runStart_ + (record - runStart_) / kRecordsPerBuffer * kRecordsPerBuffer;
}

std::vector<uint32_t> WriterPathsHost::Words(size_t from, size_t to) const {
    std::vector<uint32_t> words;
    for (size_t i = from; i < to && i < records_.size(); ++i) {
        words.insert(words.end(), records_[i].begin(), records_[i].end());
    }
    return words;
}

void WriterPathsHost::NewRun(bool bringUpBoards) {
    if (bringUpBoards) {
        BringUpBoards();
    } else {
        SetUpInterrupts();
    }
    // records_ keeps growing over the runs, so the record indexes in earlier lives stay valid;
    // only the origin of the buffer arithmetic moves.
    runStart_ = records_.size();
    boardA_.Restart();
    boardB_.Restart();
}

// A too-slow report comes with a full record, so TooSlow means data received and a writer lost.
// Only Failed leaves records_ as it was.
Outcome WriterPathsHost::Transfer(milliseconds* took) {
    std::vector<uint32_t> data(kRecordWords);
    TestCluster error;
    const Clock::time_point start = Clock::now();
    const uint32_t words = QVX_Wait_And_Transfer(kBoard1, kBoard2, kChannel, kChannel, kBlockWords,
                                                 kBlockWords, data.data(), error);
    if (took != nullptr) *took = Since(start);
    const size_t record = records_.size();
    if (words != kRecordWords) {
        ADD_FAILURE() << "record " << record << ": the transfer delivered " << words << " words; "
                      << error.text();
        return Outcome::Failed;
    }
    // The first kBlockWords words are board 1's, the rest board 2's. After one break the flag
    // stays false, even over a new run, so a single break does not fail every later record as
    // well.
    if (patternIntact_ && !(boardA_.Follow(data.data(), kBlockWords) &&
                            boardB_.Follow(data.data() + kBlockWords, kBlockWords))) {
        ADD_FAILURE() << "record " << record << " breaks the boards' pattern";
        patternIntact_ = false;
    }
    records_.push_back(std::move(data));
    if (!error.failed()) return Outcome::Delivered;
    EXPECT_EQ(error.text(), kTooSlow) << "record " << record;
    EXPECT_EQ(error.code(), 513);
    EXPECT_TRUE(Logging()) << "record " << record << ": no writer ran to be too slow";
    // A slow writer can only show when capture needs the next buffer. With four records per
    // buffer, records 0 to 3 fill the first and record 4 is the earliest that may report.
    EXPECT_EQ((record - runStart_) % kRecordsPerBuffer, 0u)
        << "record " << record << " reported a slow writer, but no buffer was handed before it";
    ++tooSlowReports_;
    // The life ends before this record, which was received but belongs to no buffer handed to that
    // writer. The Logging() test keeps EndLife from touching an empty list or a life already
    // ended.
    if (Logging()) EndLife(record, "a too-slow stop", StatusValues());
    return Outcome::TooSlow;
}

bool WriterPathsHost::RunTransfers(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (Transfer() == Outcome::Failed) return false;
    }
    return true;
}

bool WriterPathsHost::RunToHandoff() {
    const size_t inBuffer = (records_.size() - runStart_) % kRecordsPerBuffer;
    // On a buffer boundary this runs a whole buffer, never zero transfers. Six records into a run
    // of four-record buffers, 6 % 4 = 2, so two more are made.
    return RunTransfers(static_cast<uint32_t>(kRecordsPerBuffer - inBuffer));
}

bool WriterPathsHost::RunWhileAbandonedWritersWrite(milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (StatusValues()[kAbandonedWritersInWrite] != 0) {
        if (Clock::now() > end) {
            ADD_FAILURE() << "a writer given up was still in its write after " << limit.count()
                          << " ms";
            return false;
        }
        if (Transfer() == Outcome::Failed) return false;
    }
    return true;
}

void WriterPathsHost::WaitForAbandonedWriters() {
    const Clock::time_point end = Clock::now() + milliseconds(15000);
    while (StatusValues()[kAbandonedWritersInWrite] != 0) {
        // A fatal failure only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_LT(Clock::now(), end) << "a writer given up never returned from its write";
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool WriterPathsHost::RunFor(milliseconds duration, uint32_t reopenAfterMin,
                             uint32_t reopenAfterMax) {
    // Counts down only while no writer runs. A draw of 2 lets two delivered transfers pass and
    // opens the log after the third; 0 opens it after the next one. The wrap below zero at the
    // open does no harm, since the next too-slow stop draws afresh.
    uint32_t untilReopen = 0;
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        const Outcome outcome = Transfer();
        if (outcome == Outcome::Failed) return false;
        if (outcome == Outcome::TooSlow) {
            untilReopen = Pick(reopenAfterMin, reopenAfterMax);
        } else if (!Logging() && untilReopen-- == 0) {
            OpenLog();
        }
    }
    return true;
}

void WriterPathsHost::OpenLog() {
    WriterLife life;
    life.file = scratch_.File("log_" + std::to_string(lives_.size() + 1) + ".bin");
    // The new writer takes the capture buffer being filled, from its start.
    life.from = BufferStart(records_.size());
    // Read before the open, so that whatever the new writer counts from its first moment falls
    // into its own difference.
    life.atStart = StatusValues();
    TestCluster error;
    // The open is expected to return the number of files listed so far. A too-slow stop does not
    // clear that list, so a log opened after one counts on from it.
    EXPECT_EQ(QVX_Open_Log_File(life.file.c_str(), error), ++listed_);
    EXPECT_FALSE(error.failed()) << error.text();
    EXPECT_EQ(StatusValues()[kWriterState], kWriterRunning) << "no writer runs after the open";
    lives_.push_back(std::move(life));
}

milliseconds WriterPathsHost::CloseLog() {
    const bool logging = Logging();
    const Clock::time_point start = Clock::now();
    QVX_Close_Log_File();
    const milliseconds took = Since(start);
    listed_ = 0;
    // The close hands the partly filled buffer too.
    if (logging) EndLife(records_.size(), "the close", StatusValues());
    return took;
}

milliseconds WriterPathsHost::Reset() {
    const bool logging = Logging();
    // The reset zeroes the counters, so this reading has to serve as the life's end. EndLife is
    // not used: its checks expect a finished writer, and here buffers may still be waiting.
    const std::vector<uint64_t> before = StatusValues();
    TestCluster error;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(QVX_Reset(error), 512);
    const milliseconds took = Since(start);
    EXPECT_FALSE(error.failed()) << error.text();
    const std::vector<uint64_t> after = StatusValues();
    listed_ = 0;
    if (logging) {
        // Only full buffers were handed. The counters before the reset are the last there are:
        // a writer it gives up was blocked already, one it does not give up writes the rest.
        WriterLife& life = lives_.back();
        // The partly filled buffer is dropped, unlike at a close. With four records per buffer and
        // ten in the run, the life ends at 8 and records 8 and 9 go unlogged.
        life.to = BufferStart(records_.size());
        life.atEnd = before;
        life.endedBy = "a reset";
        life.ended = true;
        // kWritersAbandoned is zeroed too, so the count of writers still in a write has to tell.
        // An earlier one returning between the two readings would hide a new one, so wait for
        // those first where the answer matters.
        life.abandoned = after[kAbandonedWritersInWrite] > before[kAbandonedWritersInWrite];
    }
    for (int32_t i = 0; i < kStatusValueCount; ++i) {
        // These two outlive the reset: the depth goes to 2, not 0, and a blocked writer stays
        // blocked.
        if (i == kLogDepth || i == kAbandonedWritersInWrite) continue;
        EXPECT_EQ(after[i], 0u) << "status value " << i << " after the reset";
    }
    EXPECT_EQ(after[kLogDepth], 2u) << "the reset kept the log depth";
    return took;
}

void WriterPathsHost::EndLife(size_t to, const std::string& how, std::vector<uint64_t> atEnd) {
    WriterLife& life = lives_.back();
    life.to = to;
    life.endedBy = how;
    life.atEnd = std::move(atEnd);
    life.ended = true;
    // Delta reads life.atEnd, so this must follow the move above.
    life.abandoned = Delta(life, kWritersAbandoned) != 0;
    SCOPED_TRACE("writer " + std::to_string(lives_.size()) + ", ended by " + how);
    EXPECT_NE(life.atEnd[kWriterState], kWriterRunning);
    EXPECT_TRUE(CountersBalance(life.atEnd));
    const uint64_t handed = Words(life.from, to).size();
    if (life.abandoned) {
        EXPECT_LE(Delta(life, kWordsWritten), handed);
        EXPECT_GT(Delta(life, kBuffersNotWritten), 0u) << "given up with nothing left to write";
    } else {
        EXPECT_EQ(Delta(life, kWordsWritten), handed) << "it ended before it wrote all handed";
        EXPECT_EQ(Delta(life, kBuffersNotWritten), 0u) << "buffers went unwritten unreported";
    }
}

// What a writer's log holds:
//  - ended by itself or stopped: every record handed to it, and the counters say so;
//  - given up: the records its counters call written, then at most the buffer it was writing
//    then (its write may still have gone through).
void WriterPathsHost::ExpectLogged(const WriterLife& life) {
    std::optional<std::vector<uint32_t>> log = ReadLogWords(life.file);
    ASSERT_TRUE(log.has_value()) << "cannot read the log";
    ASSERT_EQ(log->size() % kRecordWords, 0u) << "the log splits a record";
    const size_t logged = log->size() / kRecordWords;
    size_t expected = life.to;
    if (life.abandoned) {
        // Example with four records per buffer: a life from 8 to 20 with four records counted
        // written gives written = 12 and inFlightEnd = 16. A log of eight records is compared up
        // to 16, one of any other length up to 12. The min covers a last buffer that a close
        // handed partly filled.
        const size_t written =
            life.from + static_cast<size_t>(Delta(life, kWordsWritten) / kRecordWords);
        const size_t inFlightEnd = std::min(written + kRecordsPerBuffer, life.to);
        expected = life.from + logged == inFlightEnd ? inFlightEnd : written;
    }
    const std::string difference = FirstDifference(*log, Words(life.from, expected), kRecordWords);
    EXPECT_TRUE(difference.empty()) << "the log differs from the records: " << difference;
}

void WriterPathsHost::ExpectLogsKeepThePromise() {
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        EXPECT_EQ(Sim_SamplesDropped(device), 0u) << "device " << device << "'s FIFO overflowed";
    }
    const std::vector<uint64_t> status = StatusValues();
    // A writer still in its write could change its file during the comparison.
    EXPECT_EQ(status[kAbandonedWritersInWrite], 0u) << "compared before every writer ended";
    EXPECT_TRUE(CountersBalance(status));
    // Where the streams cannot be counted, the check passes.
    EXPECT_EQ(OpenStreamsIn(scratch_.path().string()).value_or(0), 0)
        << "a stream of a log is still open after every writer ended";
    for (size_t i = 0; i < lives_.size(); ++i) {
        const WriterLife& life = lives_[i];
        SCOPED_TRACE("writer " + std::to_string(i + 1) + " (records " + std::to_string(life.from) +
                     " to " + std::to_string(life.to) + "), ended by " + life.endedBy +
                     (life.abandoned ? ", given up" : ""));
        EXPECT_TRUE(life.ended) << "the host never ended it";
        // A fatal failure inside returns only from ExpectLogged, so the remaining logs are still
        // compared.
        ExpectLogged(life);
    }
}

void WriterPathsHost::PrintSummary(const char* name) const {
    size_t abandoned = 0;
    for (const WriterLife& life : lives_) abandoned += life.abandoned ? 1 : 0;
    std::string ends;
    for (const WriterLife& life : lives_) {
        ends += (ends.empty() ? "" : "; ") + life.endedBy + (life.abandoned ? " (given up)" : "");
    }
    std::printf(
        "[ %s ] seed %u: %zu records, %zu writers, %zu given up, %u too-slow reports; ended by "
        "%s\n",
        name, static_cast<unsigned>(seed_), records_.size(), lives_.size(), abandoned,
        tooSlowReports_, ends.c_str());
}

StatusWatcher::StatusWatcher() {
    // Started in the body, when all members exist, because Run uses them at once.
    thread_ = std::thread([this] { Run(); });
}

// Joins even when a failed assertion leaves the test early; destroying a joinable std::thread
// would end the program.
StatusWatcher::~StatusWatcher() { Stop(); }

std::string StatusWatcher::Stop() {
    stop_.store(true, std::memory_order_relaxed);
    // The test makes a second call harmless, as when the destructor follows an explicit Stop.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_;
}

void StatusWatcher::Run() {
    std::vector<uint64_t> last = StatusValues();
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::vector<uint64_t> now = StatusValues();
        reads_.fetch_add(1, std::memory_order_relaxed);
        for (StatusValue counter : kEventCounters) {
            // Each reading is compared with the one just before. A reset would count as a fall, so
            // the watcher suits only stretches without one.
            if (now[counter] >= last[counter]) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // Keeps the first fall only; later ones may just follow from it.
            if (fault_.empty()) {
                fault_ = "status value " + std::to_string(counter) + " went down from " +
                         std::to_string(last[counter]) + " to " + std::to_string(now[counter]);
            }
        }
        last = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

}  // namespace qvx::robustness

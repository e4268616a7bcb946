// Shared test helpers: the simulator around each test, log files and the pattern.
#include "test_support.h"

#include <utility>
#include <vector>

#include "log_file.h"
#include "platform/fault_seam.h"

namespace qvx::test {

// The reader hands the file over in chunks, appended here in order. An empty vector means the file
// was read but gave no whole word; nullopt means it could not be opened or read to the end.
std::optional<std::vector<uint32_t>> ReadLogWords(const std::string& path) {
    std::vector<uint32_t> words;
    const tools::LogFileSummary summary =
        tools::ReadLogFile(path, [&words](const uint32_t* chunk, std::size_t count) {
            words.insert(words.end(), chunk, chunk + count);
        });
    // A read error drops the words gathered so far, so a test never compares half a file by
    // mistake.
    if (!summary.opened || summary.readError) return std::nullopt;
    // EXPECT, not ASSERT: a fatal assertion returns void, which a function with a result cannot
    // do.
    EXPECT_EQ(summary.trailingBytes, 0u) << path << " ends inside a word";
    return words;
}

std::vector<uint32_t> ReadLog(const std::string& path) {
    return ReadLogWords(path).value_or(std::vector<uint32_t>{});
}

PatternFollower::PatternFollower(uint32_t tag, std::string board)
    : tag_(tag), board_(std::move(board)) {}

::testing::AssertionResult PatternFollower::Follow(const uint32_t* words, size_t count) {
    if (count == 0) return ::testing::AssertionSuccess();
    // Only a stream that has not started is held to this check. Returning before Check leaves it
    // unstarted and the block uncounted, so the next block must pass the same check.
    if (!stream_.Stats().started && tools::PatternTag(words[0]) != tag_) {
        return ::testing::AssertionFailure() << board_ << " word 0 of the block is "
                                             << Hex(words[0]) << ", not a word of tag " << tag_;
    }
    // The counters run over the whole stream, so a copy from before the check is needed to tell
    // this block's faults from earlier ones.
    const tools::StreamStats before = stream_.Stats();
    const size_t faultsBefore = stream_.Faults().size();
    const tools::WordPosition block{blocks_++, 0, 0};
    stream_.Check(block, words, static_cast<uint32_t>(count));
    const tools::StreamStats& after = stream_.Stats();
    const bool newFault =
        after.gaps != before.gaps || after.repeatedWords != before.repeatedWords ||
        after.reorderedWords != before.reorderedWords || after.foreignWords != before.foreignWords;
    if (!newFault) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // Index faultsBefore is the first fault this block added. The counters can rise without the
    // list growing; then only the block number can be given.
    if (stream_.Faults().size() > faultsBefore) {
        const std::string names[2] = {board_, board_};
        failure << board_ << ": " << tools::DescribeFault(stream_.Faults()[faultsBefore], names);
    } else {
        failure << board_ << ": more faults in block " << block.record << " of tag " << tag_;
    }
    return failure;
}

// A fresh checker also forgets all counts and faults. The block number runs on, so later messages
// still count from the first block.
void PatternFollower::Restart() { stream_ = tools::StreamChecker(); }

// The first call only asks for the number of values, the second fetches them. A count of zero or
// less gives an empty vector, which CountersBalance reports as too few.
std::vector<uint64_t> StatusValues() {
    const int32_t count = QVX_Get_Status(nullptr, 0);
    std::vector<uint64_t> values(static_cast<size_t>(count > 0 ? count : 0));
    QVX_Get_Status(values.data(), count);
    return values;
}

::testing::AssertionResult CountersBalance(const std::vector<uint64_t>& status) {
    if (status.size() < kStatusValueCount) {
        return ::testing::AssertionFailure() << "only " << status.size() << " status values";
    }
    // While the writer runs, a buffer handed over may be in neither count yet, so the sums would
    // prove nothing.
    if (status[kWriterState] == kWriterRunning) {
        return ::testing::AssertionFailure() << "the writer still runs";
    }
    const uint64_t buffers = status[kBuffersWritten] + status[kBuffersNotWritten];
    const uint64_t words = status[kWordsWritten] + status[kWordsNotWritten];
    // Buffers and words must both add up: 10 buffers handed balance with 8 written and 2 not
    // written.
    if (status[kBuffersHanded] == buffers && status[kWordsHanded] == words) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "handed " << status[kBuffersHanded] << " buffers / " << status[kWordsHanded]
           << " words, written " << status[kBuffersWritten] << " / " << status[kWordsWritten]
           << ", not written " << status[kBuffersNotWritten] << " / " << status[kWordsNotWritten];
}

SimCall CallAt(uint32_t index) {
    SimCall call{};
    EXPECT_EQ(Sim_GetCall(index, &call), 1) << "no call " << index << " in the log";
    return call;
}

std::vector<SimCall> CallsOf(SimFunction function) {
    std::vector<SimCall> calls;
    for (uint32_t i = 0; i < Sim_CallLogSize(); ++i) {
        SimCall call = CallAt(i);
        if (call.function == function) calls.push_back(call);
    }
    return calls;
}

void SimTest::SetUp() {
    Sim_Reset();
    qvx::platform::DisarmFaults();
}

void SimTest::TearDown() {
    // Faults are cleared before QVX_Reset, so that none left armed can strike the reset itself.
    Sim_ClearFaults();
    qvx::platform::DisarmFaults();
    // The next test starts from a library as freshly loaded, whatever this one left armed.
    QVX_Reset(nullptr);
}

// A failed ASSERT here leaves only this function; a caller that must not go on has to check
// HasFatalFailure().
void SimTest::OpenDefaultBoards() {
    char report[1024];
    ASSERT_EQ(QVX_FindBoards(report), 2);
    TestCluster error;
    ASSERT_EQ(QVX_Get_Handle(error, 1), 2);
    ASSERT_EQ(QVX_Get_Handle(error, 2), 2);
    ASSERT_FALSE(error.failed()) << error.text();
    // From here CallAt(0) is the first call the test itself causes, not one from discovery or
    // opening.
    Sim_ClearCallLog();
}

}  // namespace qvx::test

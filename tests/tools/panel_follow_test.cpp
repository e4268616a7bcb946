// The follower as the panel's feeder, on runs written here: what the observer is told of one
// finished run, and of a folder in which runs start one after another. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "followed_run.h"
#include "logread_options.h"
#include "pattern_check.h"
#include "scratch_folder.h"

namespace qvx::tools::panel {
namespace {

using Json = nlohmann::json;

// What the feeder tells, kept in order; the folder's feeder runs on a thread of its own.
class RecordingObserver : public RunObserver {
  public:
    // Each callback takes the mutex because the folder test runs the feeder on its own thread
    // while the test thread polls.
    void RunStarts(RunFacts facts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        starts.push_back(std::move(facts));
    }
    // The words are copied out, so nothing here points into the feeder's record once the call
    // returns. Each call overwrites the one before: the fields end up holding the newest record
    // only.
    void BlockWords(const uint32_t* record, std::size_t words, uint64_t number) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lastBlock.assign(record, record + words);
        lastNumber = number;
    }
    void Counters(const CountersSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lastTransfers = snapshot.transfers;
    }
    // Reports are dropped; no test here looks at them.
    void Report(std::string, int32_t, std::string) override {}
    void RunEnds(RunEnd end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ends.push_back(std::move(end));
    }
    // The one read that is sound while the feeder still runs, since it locks. The public fields
    // below are read without the lock, so a test may touch them only after FollowRuns has returned
    // or its thread is joined.
    std::size_t Ends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends.size();
    }

    std::vector<RunFacts> starts;
    std::vector<uint32_t> lastBlock;
    uint64_t lastNumber = 0;
    uint64_t lastTransfers = 0;
    std::vector<RunEnd> ends;

  private:
    std::mutex mutex_;
};

class PanelFollow : public ::testing::Test {
  protected:
    // A finished run of `records` records of 8 + 4 words, as the library leaves it.
    std::string WriteRun(const std::string& name, uint32_t records, const std::string& stopReason) {
        // Records lie back to back, board 1's eight words and then board 2's four, and each
        // board's pattern index runs on across records: record 2 begins with PatternWord(1, 16),
        // and its ninth word is PatternWord(2, 8).
        std::vector<uint32_t> words;
        for (uint32_t r = 0; r < records; ++r) {
            for (uint32_t i = 0; i < 8; ++i) words.push_back(PatternWord(1, 8 * r + i));
            for (uint32_t i = 0; i < 4; ++i) words.push_back(PatternWord(2, 4 * r + i));
        }
        // The temporary stream closes at the end of this statement, so the data is complete before
        // the description that names it appears.
        std::ofstream(folder_.File(name + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(words.size() * 4));
        // The numbers must agree: 8 + 4 is the 12 of record_words, and three records give 36 words
        // in files. The end_reason is "close" whatever stopReason says, so a test can tell which
        // of the two was reported. Json::array keeps a single-element list an array.
        Json run = {
            {"format", "qvx-run/2"},
            {"host", "bench-7"},
            {"process_id", 4242},
            {"two_boards", true},
            {"block_words", {8, 4}},
            {"record_words", 12},
            {"block_changes", Json::array({{{"word_offset", 0}, {"block_words", {8, 4}}}})},
            {"record_boards",
             {{{"number", 1}, {"input_threshold", 7}}, {{"number", 2}, {"input_threshold", 3}}}},
            {"log_depth", 4},
            {"end_utc", "2027-01-04T12:00:00.000Z"},
            {"end_reason", "close"},
            {"properties",
             {{"title", name + " of the rig"},
              {"data_a", "pattern"},
              {"data_b", "pattern"},
              {"acquire.stop_reason", stopReason},
              {"acquire.blocks", std::to_string(records)}}},
            {"files", Json::array({{{"path", name + ".bin"}, {"words", words.size()}}})}};
        const std::string path = folder_.File(name + ".bin.run.json");
        // This stream too is closed by the end of the statement; a later flush would overwrite the
        // time set below.
        std::ofstream(path) << run.dump();
        // Later runs are written later: their times tell them apart.
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++runs_));
        return path;
    }

    ScratchFolder folder_{"panel_follow"};
    // Counts up before use, so the first run is stamped one second ahead of now and the second
    // two, which keeps their order clear even when both are written within one clock tick.
    int runs_ = 0;
    std::ostringstream out_, err_;
};

TEST_F(PanelFollow, AFinishedRunIsToldWholeWithItsWriterAndItsEnd) {
    RecordingObserver observer;
    std::atomic<bool> stop{false};
    FollowedRunOptions options;
    options.path = WriteRun("run", 3, "blocks");
    options.program = "qvx_logread 9.9";
    // Runs on the test's own thread and has to return by itself, as stop is never set.
    ASSERT_EQ(FollowRuns(options, observer, stop, out_, err_), 0) << err_.str();
    ASSERT_EQ(observer.starts.size(), 1u);
    const RunFacts& facts = observer.starts.front();
    EXPECT_FALSE(facts.stoppable);
    EXPECT_EQ(facts.writerHost, "bench-7");
    EXPECT_EQ(facts.writerProcess, 4242);
    // The acquire.blocks property and the file's 36 words at 12 a record both give 3.
    EXPECT_EQ(facts.blocks, 3u);
    EXPECT_EQ(facts.logDepth, 4u);
    ASSERT_EQ(facts.recordBoards.size(), 2u);
    EXPECT_EQ(facts.recordBoards[1].offset, 8u);
    EXPECT_EQ(facts.recordBoards[1].blockWords, 4u);
    EXPECT_EQ(facts.recordBoards[0].inputThreshold, 7u);
    EXPECT_EQ(facts.recordBoards[0].data, "pattern");
    EXPECT_EQ(observer.lastNumber, 3u) << "the newest record, numbered from 1";
    ASSERT_EQ(observer.lastBlock.size(), 12u);
    // The newest of three records has r = 2, so board 1 starts at 8 * 2 = 16 and board 2, from
    // word 8 on, at 4 * 2 = 8.
    EXPECT_EQ(observer.lastBlock[0], PatternWord(1, 16));
    EXPECT_EQ(observer.lastBlock[8], PatternWord(2, 8));
    EXPECT_EQ(observer.lastTransfers, 3u);
    ASSERT_EQ(observer.ends.size(), 1u);
    EXPECT_EQ(observer.ends[0].reason, "blocks") << "the stop reason its program recorded";
    EXPECT_TRUE(observer.ends[0].final);
    EXPECT_FALSE(observer.ends[0].nextRunMayFollow);
}

TEST_F(PanelFollow, ARunThatCannotBeFollowedFails) {
    RecordingObserver observer;
    std::atomic<bool> stop{false};
    FollowedRunOptions options;
    options.path = folder_.File("none.bin.run.json");
    EXPECT_EQ(FollowRuns(options, observer, stop, out_, err_), 1);
    EXPECT_NE(err_.str(), "");
    EXPECT_TRUE(observer.starts.empty());
}

// A folder: the newest run at first (an older one is a run that has passed), then each run
// that starts after it, each end saying that another may follow.
TEST_F(PanelFollow, AFolderShowsTheNewestRunThenEachNextOne) {
    WriteRun("old", 2, "time");
    WriteRun("newest", 4, "time");
    RecordingObserver observer;
    std::atomic<bool> stop{false};
    FollowedRunOptions options;
    options.path = folder_.path().string();
    // Written by the follower's thread and read only after the join; -1 is neither of the results
    // 0 and 1 that these tests expect.
    int status = -1;
    std::thread follower([&] { status = FollowRuns(options, observer, stop, out_, err_); });
    // Returns a bool instead of asserting: a fatal assertion would leave the test with the thread
    // still joinable, and destroying it then ends the whole program.
    const auto waitForEnds = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (observer.Ends() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return observer.Ends() >= count;
    };
    const bool first = waitForEnds(1);
    // Written only once the first end has been told; any earlier, the follower might find this run
    // as the newest and never show the one before.
    if (first) WriteRun("next", 5, "ctrl-c");
    const bool second = first && waitForEnds(2);
    // Leaves time for a wrong extra run, such as "old", to be told and so break the counts of two
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // nothing more comes
    stop.store(true);
    follower.join();
    ASSERT_TRUE(first && second) << out_.str() << err_.str();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(observer.starts.size(), 2u) << out_.str();
    EXPECT_NE(observer.starts[0].description.find("newest.bin.run.json"), std::string::npos);
    EXPECT_NE(observer.starts[1].description.find("next.bin.run.json"), std::string::npos);
    ASSERT_EQ(observer.ends.size(), 2u);
    EXPECT_EQ(observer.ends[1].reason, "ctrl-c");
    EXPECT_TRUE(observer.ends[0].nextRunMayFollow);
    EXPECT_EQ(observer.lastTransfers, 5u);
}

// qvx_logread --serve takes a port as --serve does everywhere, and a run description or a
// folder to watch, and no reading of another kind beside it.
TEST_F(PanelFollow, TheLogReaderServesADescriptionOrAFolderOnly) {
    struct Case {
        std::vector<std::string> arguments;
        int status;  // -1: goes on
    };
    const std::string folder = folder_.path().string();
    const Case cases[] = {
        {{"--serve", "0", "run.bin.run.json"}, -1},
        {{"--serve", "127.0.0.1:8080", folder}, -1},
        {{"--serve", "[::]:8080", folder}, -1},
        {{"--serve", "080", "run.bin.run.json"}, 2},
        {{"--serve", "example.org:80", "run.bin.run.json"}, 2},
        {{"--serve", "0", "run.bin"}, 2},
        {{"--serve", "0", "run.bin.run.json", "--csv", "out.csv"}, 2},
        {{"--serve", "0", "run.bin.run.json", "--follow"}, 2},
        {{"--serve", "0", "run.bin.run.json", "--verify"}, 2},
    };
    for (const Case& c : cases) {
        // The pointers refer to strings owned by the case, which outlives the call.
        std::vector<const char*> argv{"qvx_logread"};
        for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
        // Fresh for each case, so that serve cannot carry over from an earlier one.
        Options options;
        std::ostringstream out, err;
        const int status =
            ParseLogReadOptions(static_cast<int>(argv.size()), argv.data(), options, out, err);
        // Indexing up to 2 relies on every case having at least three arguments.
        EXPECT_EQ(status, c.status) << c.arguments[1] << " " << c.arguments[2] << ": " << err.str();
        if (c.status == -1) {
            EXPECT_TRUE(options.serve) << c.arguments[1];
        }
    }
}

}  // namespace
}  // namespace qvx::tools::panel

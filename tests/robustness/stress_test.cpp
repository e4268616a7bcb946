// Logging under load: two boards streaming faster than a slowed log writer can keep up with,
// log files added while it runs, and a new file opened after the writer was stopped. What the
// library promises, and what is checked by reading every log back:
//  - every record the host received is logged once, in order, whole, with nothing between;
//  - records go unlogged only from a transfer that reported "Wait & Xfer - File Write too Slow "
//    (the first transfer after a handoff, whose buffer the writer had not taken yet: the
//    writer is stopped once it has written everything handed before) until logging starts
//    again with a newly opened file, which takes the capture buffer then being filled whole;
//  - the close logs everything captured while a writer runs, the partly filled buffer too;
//  - files change only between buffers, and a file is left only for the next listed one once
//    more than the file limit went into it.
// Each run is bounded in time and ends by itself; under ThreadSanitizer it also proves the
// handoff between the caller's thread and the writer free of data races. The random choices
// come from a seed printed with each run; QVX_STRESS_SEED=<number> repeats them (the timing
// of the threads still differs from run to run), and scripts/stress.sh runs many seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "platform/fault_seam.h"
#include "stress_rig.h"
#include "test_support.h"

namespace qvx::robustness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kRunLimit{60};

struct Span {
    size_t begin;  // record indexes [begin, end)
    size_t end;
};

// What the host did and saw, and what the library must therefore have logged.
struct StressRun {
    std::vector<std::vector<uint32_t>> records;
    std::vector<size_t> tooSlowAt;  // the records of the transfers that reported it
    std::vector<std::string> files;
    std::vector<int> writerOf;  // the writer each file was opened for: 0, 1, ...
    std::vector<Span> logged;
    std::vector<uint64_t> status;  // QVX_Get_Status after the close
};

struct StressPlan {
    milliseconds duration;
    uint32_t addFileEvery;    // transfers between files added while a writer runs; 0 = none
    uint32_t reopenAfterMin;  // transfers after a too-slow report before a new file is opened
    uint32_t reopenAfterMax;
};

class LoggingStress : public StressRig {
  protected:
    void OpenLogFile(StressRun& run, int writer) {
        run.files.push_back(scratch_.File("log_" + std::to_string(run.files.size() + 1) + ".bin"));
        run.writerOf.push_back(writer);
        test::TestCluster error;
        EXPECT_EQ(QVX_Open_Log_File(run.files.back().c_str(), error),
                  static_cast<int32_t>(run.files.size()));
        EXPECT_FALSE(error.failed()) << error.text();
    }

    // The host's loop: one transfer after another for the plan's time, then the close.
    StressRun RunLoggedAcquisition(const StressPlan& plan, std::mt19937& random) {
        Watchdog watchdog("the logged acquisition", kRunLimit);
        std::uniform_int_distribution<uint32_t> reopenAfter(plan.reopenAfterMin,
                                                            plan.reopenAfterMax);
        StressRun run;
        int writer = 0;
        OpenLogFile(run, writer);
        size_t loggedFrom = 0;
        bool writerStopped = false;
        uint32_t untilReopen = 0;
        const Clock::time_point end = Clock::now() + plan.duration;
        while (Clock::now() < end) {
            std::vector<uint32_t> data(kRecordWords);
            test::TestCluster error;
            const uint32_t words = QVX_Wait_And_Transfer(
                kBoard1, kBoard2, kChannel, kChannel, kBlockWords, kBlockWords, data.data(), error);
            if (words != kRecordWords) {
                ADD_FAILURE() << "transfer " << run.records.size() + 1 << " delivered " << words
                              << " words; " << error.text();
                break;
            }
            run.records.push_back(std::move(data));
            const size_t done = run.records.size();
            if (error.failed()) {
                EXPECT_EQ(error.text(), kTooSlow) << "transfer " << done;
                EXPECT_EQ(error.code(), 513);
                EXPECT_FALSE(writerStopped) << "transfer " << done << ": no writer ran to be slow";
                run.tooSlowAt.push_back(done - 1);
                run.logged.push_back({loggedFrom, done - 1});
                writerStopped = true;
                untilReopen = reopenAfter(random);
            } else if (writerStopped) {
                if (untilReopen-- == 0) {
                    OpenLogFile(run, ++writer);
                    // The new writer gets the capture buffer now being filled, from its start.
                    loggedFrom = done / kRecordsPerBuffer * kRecordsPerBuffer;
                    writerStopped = false;
                }
            } else if (plan.addFileEvery != 0 && done % plan.addFileEvery == 0) {
                OpenLogFile(run, writer);
            }
        }
        QVX_Close_Log_File();
        if (!writerStopped) run.logged.push_back({loggedFrom, run.records.size()});
        run.status = test::StatusValues();
        return run;
    }

    ScratchFolder scratch_{"stress"};
};

std::vector<uint32_t> ExpectedLog(const StressRun& run) {
    std::vector<uint32_t> words;
    for (const Span& span : run.logged) {
        for (size_t i = span.begin; i < span.end; ++i) {
            words.insert(words.end(), run.records[i].begin(), run.records[i].end());
        }
    }
    return words;
}

void ExpectRecordsFollowPattern(const StressRun& run) {
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        ASSERT_EQ(Sim_SamplesDropped(device), 0u)
            << "device " << device << "'s FIFO overflowed: samples were lost before any transfer";
    }
    PatternFollower boardA(kTagOfBoard1, "board 1");
    PatternFollower boardB(kTagOfBoard2, "board 2");
    for (size_t i = 0; i < run.records.size(); ++i) {
        ASSERT_TRUE(boardA.Follow(run.records[i].data(), kBlockWords)) << "record " << i;
        ASSERT_TRUE(boardB.Follow(run.records[i].data() + kBlockWords, kBlockWords))
            << "record " << i;
    }
}

// The files' contents, in the order opened, are the promised records; each file holds whole
// records, and a writer leaves a file for its next one only once the limit is passed.
void ExpectLogsKeepThePromise(const StressRun& run, uint32_t fileLimit) {
    for (size_t at : run.tooSlowAt) {
        EXPECT_EQ(at % kRecordsPerBuffer, 0u)
            << "transfer " << at + 1 << " reported a slow writer but handed no buffer before";
    }
    std::vector<std::vector<uint32_t>> files;
    for (const std::string& file : run.files) {
        std::optional<std::vector<uint32_t>> words = ReadLogWords(file);
        ASSERT_TRUE(words.has_value()) << file;
        files.push_back(std::move(*words));
    }
    std::vector<uint32_t> logged;
    for (size_t f = 0; f < files.size(); ++f) {
        EXPECT_EQ(files[f].size() % kRecordWords, 0u) << "file " << f + 1 << " splits a record";
        const bool nextOfSameWriter =
            f + 1 < files.size() && run.writerOf[f + 1] == run.writerOf[f];
        if (nextOfSameWriter && !files[f + 1].empty()) {
            EXPECT_GT(files[f].size(), fileLimit)
                << "file " << f + 1 << " was left before it passed the limit";
        }
        if (nextOfSameWriter && files[f].empty()) {
            EXPECT_TRUE(files[f + 1].empty())
                << "file " << f + 2 << " was written, file " << f + 1 << " before it not";
        }
        logged.insert(logged.end(), files[f].begin(), files[f].end());
    }
    const std::string difference = FirstDifference(logged, ExpectedLog(run), kRecordWords);
    EXPECT_TRUE(difference.empty()) << "the logs differ from the promised records: " << difference;
    // The counters tell the same story as the files, and account for every handed word.
    EXPECT_TRUE(test::CountersBalance(run.status));
    ASSERT_GT(run.status.size(), static_cast<size_t>(test::kWordsWritten));
    EXPECT_EQ(run.status[test::kWordsWritten], logged.size());
    EXPECT_EQ(run.status[test::kTooSlowReports], run.tooSlowAt.size());
}

size_t FilesWritten(const StressRun& run) {
    size_t written = 0;
    for (const std::string& file : run.files) {
        written += ReadLogWords(file).value_or(std::vector<uint32_t>{}).empty() ? 0 : 1;
    }
    return written;
}

size_t LoggedRecords(const StressRun& run) {
    size_t count = 0;
    for (const Span& span : run.logged) count += span.end - span.begin;
    return count;
}

void PrintSummary(const char* name, const StressRun& run, uint32_t seed) {
    std::printf(
        "[ %s ] seed %u: %zu records, %zu too-slow reports, %zu records logged, "
        "%zu of %zu files written\n",
        name, static_cast<unsigned>(seed), run.records.size(), run.tooSlowAt.size(),
        LoggedRecords(run), FilesWritten(run), run.files.size());
}

TEST_F(LoggingStress, RandomlySlowedWriterLogsEveryRecordOnceOrReportsTheLoss) {
    const uint32_t seed = SeedOfThisRun();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A small limit, so the writer moves through the files added while it runs.
    const uint32_t fileLimit = 3 * kBufferWords;
    acquisition::SetFileWordLimit(fileLimit);
    StressRun run;
    {
        Disturber disturber(seed ^ 0x5A5A5A5Au, {{0, 0, 0, 2, 5, 10, 20, 35, 60}, {}, 0});
        run = RunLoggedAcquisition({milliseconds(4000), 16, 0, 12}, random);
    }
    PrintSummary("random", run, seed);
    ExpectRecordsFollowPattern(run);
    ExpectLogsKeepThePromise(run, fileLimit);
}

TEST_F(LoggingStress, WriterTooSlowForEveryBufferStopsAtEachReportAndResumesInANewFile) {
    const uint32_t seed = SeedOfThisRun();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each buffer keeps the writer far longer than four transfers take.
    platform::SlowLogWrites(150);
    const StressRun run = RunLoggedAcquisition({milliseconds(3000), 0, 2, 9}, random);
    PrintSummary("slow", run, seed);
    EXPECT_GE(run.tooSlowAt.size(), 2u) << "a writer this slow is stopped again after each restart";
    ExpectRecordsFollowPattern(run);
    ExpectLogsKeepThePromise(run, acquisition::kFileWordLimit);
}

TEST_F(LoggingStress, UndelayedWriterLogsEveryRecordThroughFileSwitches) {
    const uint32_t seed = SeedOfThisRun();
    std::mt19937 random(seed);
    const uint32_t fileLimit = 2 * kBufferWords;
    acquisition::SetFileWordLimit(fileLimit);
    const StressRun run = RunLoggedAcquisition({milliseconds(2000), 8, 0, 0}, random);
    PrintSummary("keeps up", run, seed);
    EXPECT_GT(FilesWritten(run), 2u) << "the writer should have moved through the added files";
    ExpectRecordsFollowPattern(run);
    ExpectLogsKeepThePromise(run, fileLimit);
}

}  // namespace
}  // namespace qvx::robustness

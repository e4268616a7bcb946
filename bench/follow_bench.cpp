// The run follower: how long a record takes from reaching the system (the writer's write has
// returned) to being handed out by the follower, and how fast it reads a finished run against
// plain reads of the same file as cat makes them. Two boards' 32,768-word blocks, records of
// 256 KiB, in a file of the benchmarks' folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "pattern_check.h"
#include "run_follower.h"

namespace qvx::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockWords = 32768;
constexpr uint32_t kRecordWords = 2 * kBlockWords;
constexpr std::size_t kRecordBytes = kRecordWords * 4;

std::string LogPath() { return FilesFolder() + "/follow.bin"; }
std::string DescriptionPath() { return LogPath() + ".run.json"; }

// A description as the library writes it, of one file; ended or still going on.
void Describe(uint64_t words, bool ended) {
    std::ofstream(DescriptionPath())
        << R"({"format":"qvx-run/2","two_boards":true,"block_words":[32768,32768],)"
        << R"("record_words":65536,"end_utc":)"
        << (ended ? R"("2027-01-04T12:00:00.000Z")" : "null") << R"(,"end_reason":)"
        << (ended ? R"("close")" : "null") << R"(,"files":[{"path":"follow.bin","words":)" << words
        << "}]}";
}

std::vector<uint32_t> Record(uint64_t record) {
    std::vector<uint32_t> words(kRecordWords);
    for (uint32_t i = 0; i < kBlockWords; ++i) {
        words[i] = tools::PatternWord(1, static_cast<uint32_t>(record * kBlockWords + i));
        words[kBlockWords + i] =
            tools::PatternWord(2, static_cast<uint32_t>(record * kBlockWords + i));
    }
    return words;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A writer thread appends a record every period; the follower waits for each. Lag: the time
// from the write's return to the follower's hand-out of that record.
void BM_FollowLag(benchmark::State& state) {
    const auto period = std::chrono::milliseconds(state.range(0));
    constexpr uint64_t kRecords = 100;
    std::vector<double> lagsMs;
    for (auto _ : state) {
        std::remove(LogPath().c_str());
        const int fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Describe(0, false);
        tools::RunFollower follower;
        std::string error;
        if (fd < 0 || !follower.Open(DescriptionPath(), {}, error)) {
            state.SkipWithError(("cannot follow: " + error).c_str());
            if (fd >= 0) ::close(fd);
            return;
        }
        std::vector<std::atomic<int64_t>> written(kRecords);
        std::thread writer([&] {
            auto next = Clock::now();
            for (uint64_t record = 0; record < kRecords; ++record) {
                std::this_thread::sleep_until(next);
                next += period;
                const std::vector<uint32_t> words = Record(record);
                if (::write(fd, words.data(), kRecordBytes) != static_cast<ssize_t>(kRecordBytes)) {
                    return;
                }
                written[record].store(Clock::now().time_since_epoch().count());
            }
            Describe(kRecords * kRecordWords, true);
        });
        const auto deadline = Clock::now() + period * kRecords + std::chrono::seconds(10);
        while (!follower.Done() && Clock::now() < deadline) {
            for (const tools::FollowPiece& piece : follower.Wait(200)) {
                const int64_t now = Clock::now().time_since_epoch().count();
                for (uint64_t r = 0; r < piece.records; ++r) {
                    const int64_t at = written[piece.firstRecord + r].load();
                    lagsMs.push_back(static_cast<double>(now - at) * 1e3 * Clock::period::num /
                                     Clock::period::den);
                }
            }
        }
        writer.join();
        ::close(fd);
        if (lagsMs.size() != kRecords) {
            state.SkipWithError("the follower did not hand out every record");
            return;
        }
    }
    state.counters["lag_median_ms"] = Percentile(lagsMs, 0.5);
    state.counters["lag_p99_ms"] = Percentile(lagsMs, 0.99);
    state.counters["lag_worst_ms"] = Percentile(lagsMs, 1.0);
    std::remove(LogPath().c_str());
    std::remove(DescriptionPath().c_str());
}

// Reads the whole file in 128 KiB reads, as cat does.
bool ReadLikeCat(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> buffer(128 << 10);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) benchmark::DoNotOptimize(buffer);
    ::close(fd);
    return got == 0;
}

bool FollowToTheEnd(uint64_t records) {
    tools::RunFollower follower;
    std::string error;
    if (!follower.Open(DescriptionPath(), {}, error)) return false;
    uint64_t words = 0;
    while (!follower.Done()) {
        for (const tools::FollowPiece& piece : follower.Wait(1000)) {
            benchmark::DoNotOptimize(piece.words.data());
            words += piece.words.size();
        }
    }
    return !follower.Failed() && words == records * kRecordWords;
}

// A finished run of 400 records (100 MiB), warm in the page cache: the follower's time and
// cat's, each the best of five, and their ratio (cat's time over the follower's).
void BM_FollowFinishedRun(benchmark::State& state) {
    constexpr uint64_t kRecords = 400;
    {
        std::ofstream file(LogPath(), std::ios::binary | std::ios::trunc);
        for (uint64_t record = 0; record < kRecords; ++record) {
            const std::vector<uint32_t> words = Record(record);
            file.write(reinterpret_cast<const char*>(words.data()), kRecordBytes);
        }
    }
    Describe(kRecords * kRecordWords, true);
    ReadLikeCat(LogPath());  // warm
    double catBest = 1e9, followBest = 1e9;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            auto start = Clock::now();
            if (!ReadLikeCat(LogPath())) state.SkipWithError("cat's read failed");
            catBest =
                std::min(catBest, std::chrono::duration<double>(Clock::now() - start).count());
            start = Clock::now();
            if (!FollowToTheEnd(kRecords)) state.SkipWithError("the follow failed");
            followBest =
                std::min(followBest, std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.SetIterationTime(followBest);
    }
    state.counters["cat_ms"] = catBest * 1e3;
    state.counters["follow_ms"] = followBest * 1e3;
    state.counters["of_cat"] = catBest / followBest;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordBytes));
    std::remove(LogPath().c_str());
    std::remove(DescriptionPath().c_str());
}

BENCHMARK(BM_FollowLag)
    ->ArgName("period_ms")
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowFinishedRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvx::bench

// The log writer's throughput against plain fwrite of the same buffers into the same folder.
// An acquisition hands the writer a buffer only every fourth transfer, each of which sleeps
// 5 ms, so the writer idles most of the time: its throughput is the bytes it wrote per
// second of its own thread's CPU time spent on them (its copy into the staging buffer and
// its fwrite), that is its CPU time while the buffers came less what its polls cost in the
// same time when nothing came; fwrite's is the bytes per second of the writing thread's CPU.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "qvx_tarnel.h"

namespace qvx::bench {
namespace {

constexpr uint32_t kSampleRate = 16000000;
constexpr uint32_t kFifoWords = 1u << 20;
constexpr int kBuffersPerRun = 32;
constexpr int kTransfersPerBuffer = 4;  // a capture buffer holds four threshold blocks
constexpr int kRuns = 5;                // each starts the writer, which takes 500 ms
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr auto kIdleMeasurement = std::chrono::milliseconds(300);

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string FileIn(const char* name) { return FilesFolder() + "/" + name; }

long long FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// The thread that the call started, or 0 when there is not exactly one.
template <class Call>
pid_t ThreadStartedBy(Call&& call) {
    std::vector<pid_t> before = ThreadIds();
    call();
    pid_t started = 0;
    for (pid_t tid : ThreadIds()) {
        if (std::find(before.begin(), before.end(), tid) != before.end()) continue;
        if (started != 0) return 0;
        started = tid;
    }
    return started;
}

// Waits until the file holds the bytes (less what stdio may still buffer), then gives the
// writer one more pass to finish its last write.
bool WaitForFile(const std::string& path, long long bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (FileBytes(path) < bytes - BUFSIZ) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return true;
}

void BM_LogWriter(benchmark::State& state) {
    const auto bufferWords = static_cast<uint32_t>(state.range(0));
    const uint32_t blockWords = bufferWords / kTransfersPerBuffer;
    const std::string problem = BringUpBoards(kSampleRate, kFifoWords, blockWords - 1);
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    const std::string path = FileIn("log_writer.bin");
    const long long bytesPerRun = static_cast<long long>(kBuffersPerRun) * bufferWords * 4;
    WordArray data(blockWords, kHalfPage);
    Cluster error;
    double idleMicrosPerSecond = 0;
    for (auto _ : state) {
        if (QVX_Setup_Interrupts(1, 0, 0, error.get()) != 0) {
            state.SkipWithError(("set-up failed: " + error.text()).c_str());
            break;
        }
        const pid_t writer = ThreadStartedBy([&] { QVX_Open_Log_File(path.c_str(), error.get()); });
        if (writer == 0 || error.failed()) {
            state.SkipWithError(("no writer started: " + error.text()).c_str());
            break;
        }
        // What the writer's polls cost while nothing is handed.
        const Clock::time_point idleStart = Clock::now();
        const double idleCpu = ThreadCpuSeconds(writer);
        std::this_thread::sleep_for(kIdleMeasurement);
        const double idleRate = (ThreadCpuSeconds(writer) - idleCpu) / SecondsSince(idleStart);

        const Clock::time_point start = Clock::now();
        const double startCpu = ThreadCpuSeconds(writer);
        for (int i = 0; i < kBuffersPerRun * kTransfersPerBuffer; ++i) {
            QVX_Wait_And_Transfer(1, 0, 0, 0, blockWords, 0, data.data(), error.get());
        }
        const bool written = WaitForFile(path, bytesPerRun);
        const double busy = ThreadCpuSeconds(writer) - startCpu - idleRate * SecondsSince(start);
        idleMicrosPerSecond += idleRate * 1e6;
        QVX_Close_Log_File();
        if (!written || error.failed() || FileBytes(path) != bytesPerRun) {
            state.SkipWithError(("the log file is incomplete: " + error.text()).c_str());
            break;
        }
        state.SetIterationTime(busy);
    }
    state.SetBytesProcessed(state.iterations() * bytesPerRun);
    state.counters["idle_poll_us_per_s"] = idleMicrosPerSecond / static_cast<double>(kRuns);
    std::remove(path.c_str());
    TearDownBoards();
}
BENCHMARK(BM_LogWriter)
    ->RangeMultiplier(4)
    ->Range(4096, 65536)
    ->Arg(131072)
    ->UseManualTime()
    ->Iterations(kRuns);

// The baseline: as many distinct buffers of the same size as a run hands the writer, written
// with fwrite into a file opened the same way in the same folder; only the writes are timed.
void BM_Fwrite(benchmark::State& state) {
    const auto bufferWords = static_cast<std::size_t>(state.range(0));
    const std::string path = FileIn("fwrite.bin");
    std::vector<std::unique_ptr<WordArray>> buffers;
    for (int i = 0; i < kBuffersPerRun; ++i) {
        buffers.push_back(std::make_unique<WordArray>(bufferWords, kHalfPage));
    }
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        if (file == nullptr) {
            state.SkipWithError("cannot open the file");
            break;
        }
        const double start = ThisThreadCpuSeconds();
        for (const auto& buffer : buffers) {
            std::fwrite(buffer->data(), sizeof(uint32_t), bufferWords, file);
        }
        state.SetIterationTime(ThisThreadCpuSeconds() - start);
        std::fclose(file);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kBuffersPerRun * bufferWords * sizeof(uint32_t)));
    std::remove(path.c_str());
}
BENCHMARK(BM_Fwrite)
    ->RangeMultiplier(4)
    ->Range(4096, 65536)
    ->Arg(131072)
    ->UseManualTime()
    ->Iterations(kRuns * 4);

}  // namespace
}  // namespace qvx::bench

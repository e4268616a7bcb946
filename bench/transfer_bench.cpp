// The block transfer's own CPU work against a plain copy of the same block. The wall time of
// a transfer is the 5 ms sleep it ends with plus the wait for the board, so the benchmarks
// count the CPU time of the calling thread only. The simulated DMA runs on that thread too
// (on a board the bridge's DMA engine moves the words): it is measured alone, under the same
// conditions (a full FIFO, 5 ms idle before each block), so that it can be taken out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "bench_rig.h"
#include "qvx_tarnel.h"
#include "zreb_sim.h"

namespace qvx::bench {
namespace {

// Every block is ready when its interrupt comes: the boards sample far faster than 200
// blocks of 65,536 words per second and their FIFOs hold several blocks.
constexpr uint32_t kSampleRate = 16000000;
constexpr uint32_t kFifoWords = 1u << 20;
// Blocks above the largest threshold block (32,768 words) take two threshold blocks' time.
constexpr int64_t kLargestThresholdBlock = 32768;
constexpr int kTransfersPerSize = 200;  // each one sleeps 5 ms
constexpr auto kTransferSleep = std::chrono::milliseconds(5);
constexpr int kRepetitions = 3;

uint32_t ThresholdFor(int64_t words) {
    return static_cast<uint32_t>(std::min(words, kLargestThresholdBlock) - 1);
}

// A full FIFO takes no new samples, so the measured thread's simulated DMA does the same work
// in both benchmarks: it makes the block's words, nothing more.
void WaitForFullFifo() {
    while (Sim_InputFifoCount(kDeviceOfBoard[1]) < kFifoWords) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// QVX_Wait_And_Transfer on board 1, one block per call, no logging.
void BM_Transfer(benchmark::State& state) {
    const auto words = static_cast<uint32_t>(state.range(0));
    const std::string problem = BringUpBoards(kSampleRate, kFifoWords, ThresholdFor(words));
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    Cluster error;
    if (QVX_Setup_Interrupts(1, 0, 0, error.get()) != 0) {
        return state.SkipWithError(("set-up failed: " + error.text()).c_str());
    }
    WordArray data(words, kHalfPage);
    WaitForFullFifo();
    for (auto _ : state) {
        if (QVX_Wait_And_Transfer(1, 0, 0, 0, words, 0, data.data(), error.get()) != words) {
            state.SkipWithError(("transfer failed: " + error.text()).c_str());
            break;
        }
    }
    if (error.failed()) state.SkipWithError(("transfer reported: " + error.text()).c_str());
    state.SetBytesProcessed(state.iterations() * int64_t{words} * 4);
    TearDownBoards();
}
// The difference of two measurements is taken: each is the median of three repetitions.
BENCHMARK(BM_Transfer)
    ->RangeMultiplier(4)
    ->Range(4, 65536)
    ->Iterations(kTransfersPerSize)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The simulated board's DMA alone: QVX_DMA_FROM_Buffer of the same block on the same rig,
// each after 5 ms of rest (not timed) and with a full FIFO, as in a transfer.
void BM_DmaFromBoard(benchmark::State& state) {
    const auto words = static_cast<int32_t>(state.range(0));
    const std::string problem = BringUpBoards(kSampleRate, kFifoWords, ThresholdFor(words));
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    Cluster error;
    WordArray data(static_cast<std::size_t>(words), kHalfPage);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(kTransferSleep);
        WaitForFullFifo();
        state.ResumeTiming();
        if (QVX_DMA_FROM_Buffer(1, 0, words, data.data(), error.get()) != words) {
            state.SkipWithError(("DMA failed: " + error.text()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{words} * 4);
    TearDownBoards();
}
BENCHMARK(BM_DmaFromBoard)
    ->RangeMultiplier(4)
    ->Range(4, 65536)
    ->Iterations(kTransfersPerSize)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The baseline: one plain copy of the block, between two arrays half a page apart.
void BM_Memcpy(benchmark::State& state) {
    const auto words = static_cast<std::size_t>(state.range(0));
    WordArray source(words, 0);
    WordArray target(words, kHalfPage);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), words * sizeof(uint32_t));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words * 4));
}
BENCHMARK(BM_Memcpy)
    ->RangeMultiplier(4)
    ->Range(4, 65536)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace qvx::bench

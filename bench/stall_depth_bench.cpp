// The longest single stall of the log writer that a ring of each depth rides out at the largest
// blocks (two boards at InputThreshold 0x7FFF) with nothing lost, as a ratio to the time
// between two handoffs of the same run. Each trial sets up, opens a log, stalls the writer's
// next write once and transfers until the stall is long over; a too-slow report means the
// ring did not ride it out. The search doubles the stall, then halves the gap five times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "bench_rig.h"
#include "platform/fault_seam.h"
#include "qvx_tarnel.h"

namespace qvx::bench {
namespace {

constexpr uint32_t kLargestThreshold = 0x7FFF;
constexpr uint32_t kBlockWords = kLargestThreshold + 1;
constexpr uint32_t kSampleRate = 1638400;  // a block every 20 ms per board
constexpr uint32_t kFifoWords = 1u << 22;
constexpr int kTransfersPerBuffer = 4;
constexpr double kLongestStallMs = 20000;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Trial {
    bool riddenOut = true;
    double handoffMs = 0;  // mean time between handoffs before the stall
    std::string failure;
};

// One logged run at the depth with one stall of stallMs (0: none).
Trial RunTrial(int32_t depth, double stallMs) {
    Trial trial;
    trial.failure = BringUpBoards(kSampleRate, kFifoWords, kLargestThreshold);
    if (!trial.failure.empty()) return trial;
    Cluster error;
    QVX_Set_Log_Depth(depth, error.get());
    if (QVX_Setup_Interrupts(1, 2, 0, error.get()) != 0 ||
        QVX_Open_Log_File((FilesFolder() + "/stall.log").c_str(), error.get()) != 1) {
        trial.failure = "set-up or log open failed: " + error.text();
        QVX_Reset(nullptr);
        TearDownBoards();
        return trial;
    }
    // What piled up during the log's open would let the first transfers run ahead of the board.
    for (int32_t board : {1, 2}) QVX_Clear_Input_Buffer(board, error.get());
    std::vector<uint32_t> data(2 * kBlockWords);
    auto transfer = [&] {
        Cluster transferError;
        const uint32_t words = QVX_Wait_And_Transfer(1, 2, 0, 0, kBlockWords, kBlockWords,
                                                     data.data(), transferError.get());
        if (words != 2 * kBlockWords) trial.failure = "a transfer failed: " + transferError.text();
        if (transferError.failed()) trial.riddenOut = false;
    };
    const int before = kTransfersPerBuffer * 4;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < before && trial.failure.empty(); ++i) transfer();
    trial.handoffMs = MsSince(start) / (before / kTransfersPerBuffer);
    platform::StallNextLogWrite(static_cast<uint32_t>(stallMs));
    // Long enough for the stall and for the ring to come round once more after it.
    const double until = stallMs + (depth + 2) * trial.handoffMs;
    const Clock::time_point stalled = Clock::now();
    while (MsSince(stalled) < until && trial.riddenOut && trial.failure.empty()) transfer();
    platform::StallNextLogWrite(0);
    QVX_Reset(nullptr);  // the depth and every registration back to a fresh load's
    TearDownBoards();
    return trial;
}

void BM_StallRiddenOut(benchmark::State& state) {
    const auto depth = static_cast<int32_t>(state.range(0));
    double riddenMs = 0;
    double handoffMs = 0;
    for (auto _ : state) {
        const Trial base = RunTrial(depth, 0);
        if (!base.failure.empty()) return state.SkipWithError(base.failure.c_str());
        handoffMs = base.handoffMs;
        double failedMs = handoffMs;
        for (;;) {
            const Trial trial = RunTrial(depth, failedMs);
            if (!trial.failure.empty()) return state.SkipWithError(trial.failure.c_str());
            if (!trial.riddenOut || failedMs > kLongestStallMs) break;
            riddenMs = failedMs;
            failedMs *= 2;
        }
        for (int step = 0; step < 5; ++step) {
            const double middle = (riddenMs + failedMs) / 2;
            const Trial trial = RunTrial(depth, middle);
            if (!trial.failure.empty()) return state.SkipWithError(trial.failure.c_str());
            (trial.riddenOut ? riddenMs : failedMs) = middle;
        }
    }
    state.counters["stall_ms"] = riddenMs;
    state.counters["handoff_ms"] = handoffMs;
    state.counters["ratio"] = handoffMs > 0 ? riddenMs / handoffMs : 0;
}
BENCHMARK(BM_StallRiddenOut)->Arg(2)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qvx::bench

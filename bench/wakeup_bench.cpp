// Wake-up latency: from the moment another thread raises the board's interrupt in the
// simulator to the return of QVX_Wait_For_Interrupt, against the moment another thread sets a
// bare event to the return of the wait on it. Both use the same helper thread and clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "board_registers.h"
#include "platform/os_services.h"
#include "qvx_tarnel.h"
#include "zreb_sim.h"

namespace qvx::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWakeUps = 2000;
constexpr int kWarmUps = 20;
constexpr uint32_t kWaitMs = 5000;
// The group and source the acquisition set-up selects.
constexpr int32_t kThresholdGroup = static_cast<int32_t>(board_regs::kInputThresholdGroup);
constexpr int32_t kThresholdSelection = static_cast<int32_t>(board_regs::kInputThresholdSelection);
// Long enough for the waiting thread to be asleep in its wait when the signal comes.
constexpr auto kDelayBeforeSignal = std::chrono::microseconds(200);

int64_t Nanos(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A thread that, each time it is asked, waits a little, notes the time and signals.
class Signaller {
  public:
    explicit Signaller(std::function<void()> signal)
        : signal_(std::move(signal)), thread_([this] { Run(); }) {}
    ~Signaller() {
        stop_.store(true, std::memory_order_relaxed);
        Ask();
        thread_.join();
    }

    // Returns the number of the request.
    uint32_t Ask() {
        const uint32_t number = requests_.fetch_add(1, std::memory_order_release) + 1;
        requests_.notify_one();
        return number;
    }
    // How many signals have been started, and when the last one was.
    uint32_t Given() const { return given_.load(std::memory_order_acquire); }
    int64_t SignalledAtNs() const { return signalledAt_.load(std::memory_order_acquire); }

  private:
    void Run() {
        uint32_t served = 0;
        for (;;) {
            requests_.wait(served, std::memory_order_acquire);
            served = requests_.load(std::memory_order_acquire);
            if (stop_.load(std::memory_order_relaxed)) return;
            std::this_thread::sleep_for(kDelayBeforeSignal);
            signalledAt_.store(Nanos(Clock::now()), std::memory_order_release);
            given_.fetch_add(1, std::memory_order_release);
            signal_();
        }
    }

    std::function<void()> signal_;
    std::atomic<uint32_t> requests_{0};
    std::atomic<uint32_t> given_{0};
    std::atomic<int64_t> signalledAt_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs the round trips: ask, wait, time from the signal to the wait's return. A wait that
// returns before this round's signal was given has taken a signal left from before: the
// warm-up rounds take those, and a measured round must not meet one.
void MeasureWakeUps(benchmark::State& state, Signaller& signaller,
                    const std::function<bool()>& wait) {
    for (int i = 0; i < kWarmUps; ++i) {
        const uint32_t round = signaller.Ask();
        if (!wait()) return state.SkipWithError("the wait timed out");
        if (signaller.Given() < round && !wait()) return state.SkipWithError("no signal");
    }
    std::vector<double> latencies;
    latencies.reserve(kWakeUps);
    for (auto _ : state) {
        const uint32_t round = signaller.Ask();
        const bool woken = wait();
        const int64_t returned = Nanos(Clock::now());
        if (!woken) {
            state.SkipWithError("the wait timed out");
            break;
        }
        if (signaller.Given() < round) {
            state.SkipWithError("a signal left from an earlier round");
            break;
        }
        const double seconds = static_cast<double>(returned - signaller.SignalledAtNs()) * 1e-9;
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2] * 1e6;
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
}

// Board 1 set up for acquisition, not sampling, so that only the raised source interrupts.
void BM_WakeUpFromBoardInterrupt(benchmark::State& state) {
    const std::string problem = BringUpBoards(0, 1024, 0x3FF);
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    Cluster error;
    if (QVX_Setup_Interrupts(1, 0, 0, error.get()) != 0) {
        return state.SkipWithError(("set-up failed: " + error.text()).c_str());
    }
    {
        Signaller signaller([] { Sim_RaiseSource(kDeviceOfBoard[1], kThresholdGroup); });
        MeasureWakeUps(state, signaller, [] { return QVX_Wait_For_Interrupt(1, 0) == 1; });
    }
    TearDownBoards();
}
BENCHMARK(BM_WakeUpFromBoardInterrupt)->UseManualTime()->Iterations(kWakeUps);

// The simulator's part alone: the same raised interrupt setting an event of the benchmark's
// own, registered through the library, on which the benchmark waits itself. The simulator
// hands the interrupt to its clock thread, which sets the event: one thread switch more than
// a bare event takes, as a driver's interrupt service would add.
void BM_WakeUpThroughSimulator(benchmark::State& state) {
    const std::string problem = BringUpBoards(0, 1024, 0x3FF);
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    platform::EventHandle event = platform::CreateAutoResetEvent();
    if (event == nullptr) return state.SkipWithError("no event");
    Cluster error;
    NotifyObject notify{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);
    QVX_EnableInterrupt(1, kThresholdSelection, 0, 1, error.get());
    QVX_Register_Interrupt_Notify(1, &notify, kThresholdSelection, 0, error.get());
    if (error.failed())
        return state.SkipWithError(("registration failed: " + error.text()).c_str());
    {
        Signaller signaller([] { Sim_RaiseSource(kDeviceOfBoard[1], kThresholdGroup); });
        MeasureWakeUps(state, signaller, [event] {
            return platform::WaitForEvent(event, kWaitMs) == platform::WaitResult::Signalled;
        });
    }
    QVX_Cancel_Interrupt_Notify(1, &notify, error.get());
    TearDownBoards();
    platform::CloseEvent(event);
}
BENCHMARK(BM_WakeUpThroughSimulator)->UseManualTime()->Iterations(kWakeUps);

// The baseline: the platform's auto-reset event, set by the helper thread.
void BM_WakeUpFromBareEvent(benchmark::State& state) {
    platform::EventHandle event = platform::CreateAutoResetEvent();
    if (event == nullptr) return state.SkipWithError("no event");
    {
        Signaller signaller([event] { platform::SetEvent(event); });
        MeasureWakeUps(state, signaller, [event] {
            return platform::WaitForEvent(event, kWaitMs) == platform::WaitResult::Signalled;
        });
    }
    platform::CloseEvent(event);
}
BENCHMARK(BM_WakeUpFromBareEvent)->UseManualTime()->Iterations(kWakeUps);

}  // namespace
}  // namespace qvx::bench

// The frame of every board-access call: its delay, its lock, its injected fault and its entry
// in the call log with the status it returned.
#pragma once

#include <chrono>

#include "simulator.h"
#include "thread_wait.h"

namespace zreb::sim {

class Simulator::CallScope {
  public:
    // Sleeps the function's delay without the lock, then takes the lock for the call's work.
    CallScope(Simulator& simulator, SimFunction function)
        : simulator_(simulator), function_(function), lock_(simulator.mutex_, std::defer_lock) {
        TakeLock(lock_);
        const uint32_t delayMs = simulator_.recorder_.Delay(function);
        if (delayMs != 0) {
            lock_.unlock();
            SleepFor(std::chrono::milliseconds(delayMs));
            lock_.lock();
        }
        simulator_.EnsureClockThread();
        call_.function = function;
        call_.device = -1;
    }
    // What the call changed may be news to the clock thread or to a waiting transfer.
    ~CallScope() {
        simulator_.Changed(Now());
        simulator_.AwaitDeliveries(lock_);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    SimCall& Log() { return call_; }
    std::unique_lock<std::mutex>& Lock() { return lock_; }

    // True when an injected fault decides this call; status then holds what it returns.
    bool Injected(uint32_t* status) { return simulator_.recorder_.TakeFault(function_, status); }
    // Counts and logs the call with the status it returns.
    uint32_t Finish(uint32_t status) {
        call_.status = status;
        simulator_.recorder_.Record(call_);
        return status;
    }

  private:
    Simulator& simulator_;
    const SimFunction function_;
    std::unique_lock<std::mutex> lock_;
    SimCall call_{};
};

}  // namespace zreb::sim

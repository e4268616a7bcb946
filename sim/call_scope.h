// The frame of every board-access call: its delay, its lock, its injected fault and its entry
// in the call log with the status it returned.
#pragma once

#include <chrono>

#include "simulator.h"

namespace zreb::sim {

class Simulator::CallScope {
  public:
    // Sleeps the function's delay without the lock, then takes the lock for the call's work.
    CallScope(Simulator& simulator, SimFunction function)
        : simulator_(simulator), lock_(simulator.mutex_) {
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
    // The clock thread is woken once the lock is free, so it never wakes only to wait for it.
    ~CallScope() {
        if (!notifyClock_) return;
        lock_.unlock();
        simulator_.clockWake_.notify_one();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    SimCall& Log() { return call_; }
    std::unique_lock<std::mutex>& Lock() { return lock_; }

    // Lets the clock thread see to what this call made due, as soon as the call is over.
    // A kick not yet taken needs no second wake-up.
    void KickClock() {
        if (simulator_.clockKicked_) return;
        simulator_.clockKicked_ = true;
        notifyClock_ = true;
    }
    // True when an injected fault decides this call; status then holds what it returns.
    bool Injected(uint32_t* status) {
        return simulator_.recorder_.TakeFault(static_cast<SimFunction>(call_.function), status);
    }
    // Counts and logs the call with the status it returns.
    uint32_t Finish(uint32_t status) {
        call_.status = status;
        simulator_.recorder_.Record(call_);
        return status;
    }

  private:
    Simulator& simulator_;
    std::unique_lock<std::mutex> lock_;
    SimCall call_{};
    bool notifyClock_ = false;
};

}  // namespace zreb::sim

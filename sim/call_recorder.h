// Fault injection, delays, call counts and the call log of the board-access functions.
#pragma once

#include <cstdint>
#include <vector>

#include "zreb_sim.h"

namespace zreb::sim {

// Not thread-safe: used with the driver model's lock held.
class CallRecorder {
  public:
    static constexpr uint32_t kLogCapacity = 65536;

    void Reset();

    // A countdown of 0 disarms the function's fault.
    void InjectFault(int32_t function, uint32_t countdown, bool persistent, uint32_t status);
    void InjectFaultAnyCall(uint32_t countdown, uint32_t status);
    void ClearFaults();
    // Consumes this call's place in every armed countdown; true and the status when the call
    // is to fail. A function's own fault wins over the any-call fault when both strike.
    bool TakeFault(SimFunction function, uint32_t* status);

    void SetDelay(int32_t function, uint32_t ms);
    uint32_t Delay(SimFunction function) const { return delayMs_[function]; }

    void Record(const SimCall& call);
    void ClearLog();
    uint32_t Count(int32_t function) const;
    uint32_t TotalCount() const { return totalCalls_; }
    uint32_t LogSize() const { return static_cast<uint32_t>(log_.size()); }
    bool Entry(uint32_t index, SimCall* call) const;

  private:
    struct Fault {
        bool armed = false;
        bool striking = false;  // a persistent fault whose countdown has run out
        bool persistent = false;
        uint32_t countdown = 0;
        uint32_t status = 0;
    };
    static bool Strikes(Fault& fault);

    Fault faults_[SIM_FUNCTION_COUNT];
    Fault anyCallFault_;
    uint32_t delayMs_[SIM_FUNCTION_COUNT] = {};
    uint32_t counts_[SIM_FUNCTION_COUNT] = {};
    uint32_t totalCalls_ = 0;
    std::vector<SimCall> log_;
};

bool IsSimFunction(int32_t function);

}  // namespace zreb::sim

// What the simulator remembers about the calls made to it, and the faults it was told to inject.
#include "call_recorder.h"

namespace zreb::sim {

// Faults are countdowns that calls use up through TakeFault, kept beside delays, counts and a
// bounded log. Function numbers from the control API are checked with IsSimFunction before they
// index an array, while TakeFault and Record index unchecked and need a valid function. Clearing
// the log or the faults leaves the delays set; Reset clears them all.
bool IsSimFunction(int32_t function) { return function >= 0 && function < SIM_FUNCTION_COUNT; }

void CallRecorder::Reset() {
    ClearFaults();
    for (uint32_t& delay : delayMs_) delay = 0;
    ClearLog();
}

void CallRecorder::InjectFault(int32_t function, uint32_t countdown, bool persistent,
                               uint32_t status) {
    if (!IsSimFunction(function)) return;
    // Replaces the whole fault, so one that is already striking starts over.
    faults_[function] = Fault{countdown != 0, false, persistent, countdown, status};
}

void CallRecorder::InjectFaultAnyCall(uint32_t countdown, uint32_t status) {
    anyCallFault_ = Fault{countdown != 0, false, false, countdown, status};
}

void CallRecorder::ClearFaults() {
    for (Fault& fault : faults_) fault = Fault{};
    anyCallFault_ = Fault{};
}

bool CallRecorder::Strikes(Fault& fault) {
    if (!fault.armed) return false;
    if (fault.striking) return true;
    // With a countdown of 3, two calls pass and the third strikes; after that a persistent fault
    // strikes on every call and a one-shot is disarmed.
    if (--fault.countdown != 0) return false;
    fault.striking = fault.persistent;
    fault.armed = fault.persistent;
    return true;
}

bool CallRecorder::TakeFault(SimFunction function, uint32_t* status) {
    const bool own = Strikes(faults_[function]);
    // Evaluated even when the function's own fault struck, because this countdown has to count
    // every call.
    const bool any = Strikes(anyCallFault_);
    if (own)
        *status = faults_[function].status;
    else if (any)
        *status = anyCallFault_.status;
    return own || any;
}

void CallRecorder::SetDelay(int32_t function, uint32_t ms) {
    if (IsSimFunction(function)) delayMs_[function] = ms;
}

void CallRecorder::Record(const SimCall& call) {
    ++counts_[call.function];
    ++totalCalls_;
    // A full log keeps its oldest entries; the counts above go on.
    if (log_.size() < kLogCapacity) log_.push_back(call);
}

void CallRecorder::ClearLog() {
    for (uint32_t& count : counts_) count = 0;
    totalCalls_ = 0;
    log_.clear();
}

uint32_t CallRecorder::Count(int32_t function) const {
    return IsSimFunction(function) ? counts_[function] : 0;
}

bool CallRecorder::Entry(uint32_t index, SimCall* call) const {
    if (call == nullptr || index >= log_.size()) return false;
    *call = log_[index];
    return true;
}

}  // namespace zreb::sim

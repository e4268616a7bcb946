// Setting a registered event: offered first to a front module (the tracer) that claims its own,
// then through the caller's own setter when it installed one, else as the OS does.
#include <atomic>

#include "event_signal.h"

namespace zreb::sim {
namespace {

std::atomic<SimEventSetter> g_setter{nullptr};
std::atomic<int32_t (*)(int64_t)> g_frontClaim{nullptr};
std::atomic<void (*)()> g_frontEnded{nullptr};

}  // namespace

void InstallEventSetter(SimEventSetter setter) {
    g_setter.store(setter, std::memory_order_release);
}

void AttachFrontModule(const ZrFrontModule* front) {
    g_frontClaim.store(front != nullptr ? front->claimEvent : nullptr, std::memory_order_release);
    g_frontEnded.store(front != nullptr ? front->registrationsEnded : nullptr,
                       std::memory_order_release);
}

void SetEventAsHost(int64_t eventHandle) {
    const SimEventSetter setter = g_setter.load(std::memory_order_acquire);
    if (setter != nullptr) {
        setter(eventHandle);
    } else {
        SignalEvent(eventHandle);
    }
}

void SetRegisteredEvent(int64_t eventHandle) {
    const auto claim = g_frontClaim.load(std::memory_order_acquire);
    if (claim != nullptr && claim(eventHandle) != 0) return;
    SetEventAsHost(eventHandle);
}

void RegistrationsEnded() {
    const auto ended = g_frontEnded.load(std::memory_order_acquire);
    if (ended != nullptr) ended();
}

}  // namespace zreb::sim

// Setting a registered event: through the caller's own setter when it installed one, else as
// the OS does.
#include <atomic>

#include "event_signal.h"

namespace zreb::sim {
namespace {

std::atomic<SimEventSetter> g_setter{nullptr};

}  // namespace

void InstallEventSetter(SimEventSetter setter) {
    g_setter.store(setter, std::memory_order_release);
}

void SetRegisteredEvent(int64_t eventHandle) {
    const SimEventSetter setter = g_setter.load(std::memory_order_acquire);
    if (setter != nullptr) {
        setter(eventHandle);
    } else {
        SignalEvent(eventHandle);
    }
}

}  // namespace zreb::sim

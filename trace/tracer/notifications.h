// Notifications through the tracer: each registration gets a tracer-owned event in place of
// the caller's, so the tracer sees the moment the library sets it, records it, and sets the
// caller's event in turn.
#pragma once

#include <cstdint>

#include "board_access.h"
#include "zreb_sim.h"

namespace qvx::trace::tracer {

// Registrations traced at once; beyond these a registration is forwarded untraced.
inline constexpr uint32_t kRegistrationSlots = 64;

// ZR_RegisterForNotification through the tracer; `callIndex` names the registration.
uint32_t RegisterTraced(DeviceObject* device, InterruptSelection* selection, NotifyObject* notify,
                        uint64_t callIndex) noexcept;
uint32_t CancelTraced(DeviceObject* device, NotifyObject* notify) noexcept;
// After a successful close of `device`, or a reset of the simulator (device null: all):
// the library ended those registrations itself.
void ForgetRegistrations(const DeviceObject* device) noexcept;

// Sim_SetEventSetter through the tracer: the simulator then calls the tracer's setter, which
// records a traced event and passes every event on to the caller's setter.
void InstallCallerEventSetter(SimEventSetter setter) noexcept;

}  // namespace qvx::trace::tracer

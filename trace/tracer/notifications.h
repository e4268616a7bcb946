// Notifications through the tracer: each registration gets a tracer-owned event in place of
// the caller's, so the tracer sees the moment the library sets it, records it, and sets the
// caller's event in turn.
#pragma once

#include <cstdint>

#include "board_access.h"

namespace qvx::trace::tracer {

// Registrations traced at once; beyond these a registration is forwarded untraced.
inline constexpr uint32_t kRegistrationSlots = 64;

// ZR_RegisterForNotification through the tracer; `callIndex` names the registration.
uint32_t RegisterTraced(DeviceObject* device, InterruptSelection* selection, NotifyObject* notify,
                        uint64_t callIndex) noexcept;
uint32_t CancelTraced(DeviceObject* device, NotifyObject* notify) noexcept;
// After a successful close of `device`, or when the library says it ended every registration
// (device null: all; board_access_extensions.h): the library ended those itself.
void ForgetRegistrations(const DeviceObject* device) noexcept;

}  // namespace qvx::trace::tracer

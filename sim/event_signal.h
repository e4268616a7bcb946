// Setting the event a registration names: the one thing about notification that differs by OS,
// and the front module (board_access_extensions.h) that may stand before the caller.
#pragma once

#include <cstdint>

#include "board_access_extensions.h"
#include "zreb_sim.h"

namespace zreb::sim {

// Sets the event whose handle a NotifyObject carried (bytes 16-23, sign-extended).
void SignalEvent(int64_t eventHandle);

// A registration's event: offered to the front module, else set as SetEventAsHost does.
void SetRegisteredEvent(int64_t eventHandle);
// Through the caller's own setter once one is installed (Sim_SetEventSetter), else SignalEvent.
void SetEventAsHost(int64_t eventHandle);
void InstallEventSetter(SimEventSetter setter);

void AttachFrontModule(const ZrFrontModule* front);
// Tells the front module that every registration ended (called without the lock held).
void RegistrationsEnded();

}  // namespace zreb::sim

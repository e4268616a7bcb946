// Setting the event a registration names: the one thing about notification that differs by OS.
#pragma once

#include <cstdint>

#include "zreb_sim.h"

namespace zreb::sim {

// Sets the event whose handle a NotifyObject carried (bytes 16-23, sign-extended).
void SignalEvent(int64_t eventHandle);

// The same through the caller's own setter once one is installed (Sim_SetEventSetter).
void SetRegisteredEvent(int64_t eventHandle);
void InstallEventSetter(SimEventSetter setter);

}  // namespace zreb::sim

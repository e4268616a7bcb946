// Setting the event a registration names: the one thing about notification that differs by OS.
#pragma once

#include <cstdint>

namespace zreb::sim {

// Sets the event whose handle a NotifyObject carried (bytes 16-23, sign-extended).
void SignalEvent(int64_t eventHandle);

}  // namespace zreb::sim

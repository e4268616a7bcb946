// Keeping the simulator's own module mapped for the rest of the process, for its threads,
// which never end: the one thing about its thread start that differs by OS.
#pragma once

namespace zreb::sim {

// Pins the module holding this code, so that no unload, by any number of releases, can unmap
// it while a thread of it runs. False when the pin cannot be taken.
bool PinModuleForProcessLife();

}  // namespace zreb::sim

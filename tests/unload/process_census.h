// What a process holds, counted from inside it: its handles (open file descriptors on POSIX)
// and its threads. The unloading host compares counts taken before and after load cycles.
#pragma once

#include <string>

namespace unload_host {

struct Census {
    long handles = -1;  // -1: could not be counted
    long threads = -1;
};

Census TakeCensus();

// Raises the timer resolution and ends it again through the system's own library, which then
// stays loaded for the rest of the process, and returns what that cost in handles and
// threads: wine's winmm keeps registry keys of its own. Zero where there is no such call.
Census TimerResolutionCost(std::string& error);

}  // namespace unload_host

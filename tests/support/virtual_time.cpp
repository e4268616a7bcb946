// Puts a test program on the virtual clock before main: its main thread is the clock's first
// thread, and the simulator keeps the same time and sets the clock's events, so bounds and
// delays cost no real time.
// Compiled into each test program of the virtual variant (qvx_add_virtual_test).
#include <cstdio>
#include <cstdlib>

#include "platform/fuzz_clock.h"
#include "platform/os_services.h"
#include "zreb_sim.h"

namespace {

namespace fuzzclock = qvx::platform::fuzzclock;

uint64_t VirtualNowNs(void*) { return fuzzclock::NowNs(); }
void VirtualSleepUntilNs(void*, uint64_t deadlineNs) { fuzzclock::SleepUntilNs(deadlineNs); }
// The simulator's thread runs for the whole program: the clock need not wait for it.
void* AnnounceSimThread(void*) { return fuzzclock::AnnounceThread(true); }
void EnterSimThread(void*, void* ticket) { fuzzclock::EnterAnnouncedThread(ticket); }
// The library's events are the clock's, which the system cannot set (Windows' SetEvent).
void SetClockEvent(int64_t eventHandle) {
    qvx::platform::SetEvent(qvx::platform::NotifyValueToEventHandle(eventHandle));
}

bool StartVirtualTime() {
    fuzzclock::AttachThisThread();
    const SimTimeSource source{nullptr, VirtualNowNs, VirtualSleepUntilNs, AnnounceSimThread,
                               EnterSimThread};
    if (Sim_SetTimeSource(&source) != 1) {
        std::fprintf(stderr, "the simulator refused the virtual clock\n");
        std::abort();
    }
    Sim_SetEventSetter(SetClockEvent);
    return true;
}

const bool g_virtualTime = StartVirtualTime();

}  // namespace

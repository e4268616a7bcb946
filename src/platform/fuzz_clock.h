// The fuzz build's virtual clock, beyond the OS services it implements: its time, and the
// threads it knows. Only the fuzz build (and the clock's own test) links it.
#pragma once

#include <cstdint>

namespace qvx::platform::fuzzclock {

// Virtual time since the clock began, in nanoseconds. It moves only when every known thread
// is blocked: then it jumps to the earliest deadline.
uint64_t NowNs();

// Blocks the calling thread until the virtual time reaches the deadline.
void SleepUntilNs(uint64_t deadlineNs);

// For the simulator's waits, which end early when what they wait for changes: the calling
// thread (null when it is not known to the clock), a sleep that WakeThread may end before its
// deadline, and the wake, which ends the thread's wakeable sleep at the current virtual time
// or, when the thread is not in one, its next. Other sleeps and waits ignore it.
void* CurrentThread();
void WakeableSleepUntilNs(uint64_t deadlineNs);
void WakeThread(void* thread);

// Sets the one timer (replacing the one set before; UINT64_MAX or a null fire: none): fire
// runs once, when every known thread is blocked and none is due before atNs, with virtual
// time at atNs (or later, when it was set for a time passed). It runs on the thread that
// blocked last, with no lock of the clock's held, and may set events and the timer again.
// Work that would need a thread of its own, just to wait for a time, costs no hand-off.
void SetTimer(uint64_t atNs, void (*fire)(void*), void* argument);

// Makes the calling thread known to the clock and waits for its turn: known threads run one
// at a time, each until it blocks. A thread that sleeps or waits joins by itself; the host's
// thread joins at its start so the order of everything after is fixed.
void AttachThisThread();
// The calling thread leaves the clock (and gives up its turn).
void DetachThisThread();

// For a thread that is started elsewhere (such as the simulator's): the starter announces
// it, so the clock counts it from before it runs; the thread enters with the ticket as its
// first step. A daemon thread runs for the whole process and is not waited for by Settle.
void* AnnounceThread(bool daemon);
void EnterAnnouncedThread(void* ticket);

// From now on every known thread, and each that joins later, keeps to the CPU the caller
// runs on. They run one at a time anyway, and a turn handed to a thread on the same CPU costs
// far less than a wake-up on another. The fuzzer asks at its first input, not at its start:
// in libFuzzer's fork mode the parent starts the workers, which would inherit its CPU.
void ShareOneCpu();

// Whether the library has raised the timer resolution and not yet ended it.
bool FineTimerRaised();

// Lets virtual time pass, for at most maxMs, until no known thread but the caller and the
// daemons is left. False when one still runs then.
bool Settle(uint32_t maxMs);

}  // namespace qvx::platform::fuzzclock

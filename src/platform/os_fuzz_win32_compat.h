// What the virtual clock's services use of Linux, for their Windows build (the tests'): the
// thread's id, and CPU affinity, which only the fuzzer asks for and which does nothing here.
// Included before os_fuzz.cpp by the build.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

using cpu_set_t = unsigned long;
inline void CPU_ZERO(cpu_set_t* set) { *set = 0; }
inline void CPU_SET(int cpu, cpu_set_t* set) { *set |= 1ul << cpu; }
inline int sched_setaffinity(pid_t, std::size_t, const cpu_set_t*) { return 0; }
// No CPU is known, so every thread may run on any.
inline int sched_getcpu() { return -1; }
// Not the system's id, but one the clock only needs to be non-zero (winpthreads counts from 1).
inline pid_t gettid() { return static_cast<pid_t>(pthread_self()); }

// POSIX: clock_gettime, dlopen, open, a pthread for the writer, and the tracer's
// events as PosixEventHeader objects whose set() reports to the notification code.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notifications.h"
#include "posix_event_abi.h"
#include "tracer_platform.h"

namespace qvx::trace::tracer {
namespace {

// Widens the seconds to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
uint64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The tracer's events: the board-access library sets one by calling header.set(&header).
struct TracedEvent {
    // Must stay the first member: SetTracedEvent casts the header's address back to the whole
    // object, and TracedEventSlot compares handles with the addresses of the array's elements.
    PosixEventHeader header;
    uint32_t slot;
};
// Static storage keeps each event at one address for as long as the library is loaded, so a handle
// given out never points to freed memory.
TracedEvent g_tracedEvents[kRegistrationSlots];

void SetTracedEvent(PosixEventHeader* event) {
    OnTracedEventSet(reinterpret_cast<TracedEvent*>(event)->slot);
}

// Carries both values to the thread, whose start routine takes a single pointer.
struct WriterStart {
    void (*entry)(void*);
    void* context;
};
// Static because the new thread may read it after StartWriterThread has returned. There is one
// copy, so it serves one writer.
WriterStart g_writerStart;

void* WriterThread(void*) {
    g_writerStart.entry(g_writerStart.context);
    return nullptr;
}

}  // namespace

const char* const kDefaultTargetName = "libZRebApi.real.so";

uint64_t MonotonicNs() noexcept { return ClockNs(CLOCK_MONOTONIC); }
uint64_t WallClockUnixNs() noexcept { return ClockNs(CLOCK_REALTIME); }
uint32_t CurrentThreadId() noexcept { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t CurrentProcessId() noexcept { return static_cast<uint32_t>(getpid()); }

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the zeroed array keeps the name terminated even if it is cut.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

void* LoadTargetLibrary(const std::string& path) noexcept {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps
    // the real library's exports, which share the tracer's names, out of global symbol lookup.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindTargetFunction(void* library, const char* name) noexcept { return dlsym(library, name); }

std::string LoadedLibraryPath(void* library, const std::string& loadedAs) {
    link_map* map = nullptr;
    const char* name = loadedAs.c_str();
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0') {
        name = map->l_name;
    }
    char full[PATH_MAX];
    return realpath(name, full) != nullptr ? std::string(full) : std::string(name);
}

void KeepTracerLoaded() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepTracerLoaded), &info) != 0 && info.dli_fname) {
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

bool CreateTraceFile(const std::string& path, TraceFile& file) noexcept {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    file = fd;
    return true;
}

bool StartWriterThread(void (*entry)(void* context), void* context) noexcept {
    // Filled before pthread_create, so the thread finds both values set.
    g_writerStart = {entry, context};
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, WriterThread, nullptr) != 0) return false;
    pthread_detach(thread);
    return true;
}

void SleepMs(uint32_t ms) noexcept {
    // 1500 ms becomes 1 s and 500000000 ns. After a signal, nanosleep leaves the remaining time in
    // pause, and the loop sleeps only that.
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The slot must be below kRegistrationSlots. The handle is the header's address, so the same slot
// yields the same handle each time.
int64_t CreateTracedEvent(uint32_t slot) noexcept {
    TracedEvent& event = g_tracedEvents[slot];
    event.header.magic = kPosixEventMagic;
    event.header.set = SetTracedEvent;
    event.slot = slot;
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(&event.header));
}

// The objects stay as they are: once the cancellation returned, nothing sets them.
void DestroyTracedEvent(uint32_t) noexcept {}

bool TracedEventSlot(int64_t handle, uint32_t& slot) noexcept {
    const auto address = static_cast<uintptr_t>(handle);
    const auto first = reinterpret_cast<uintptr_t>(&g_tracedEvents[0]);
    const auto end = reinterpret_cast<uintptr_t>(&g_tracedEvents[kRegistrationSlots]);
    // Accepts only the exact start of an element: two element sizes past the first gives slot 2,
    // while an address inside an element is refused and slot stays unchanged. It doesn't tell
    // whether the slot is in use.
    if (address < first || address >= end || (address - first) % sizeof(TracedEvent) != 0) {
        return false;
    }
    slot = static_cast<uint32_t>((address - first) / sizeof(TracedEvent));
    return true;
}

void SetCallerEvent(int64_t handle) noexcept {
    auto* event = reinterpret_cast<PosixEventHeader*>(static_cast<intptr_t>(handle));
    // A handle of 0 is ignored; any other must point to readable memory, because the magic is read
    // through it.
    if (event != nullptr && event->magic == kPosixEventMagic && event->set != nullptr) {
        event->set(event);
    }
}

bool WriterEndsBeforeExitHooks() noexcept { return false; }

}  // namespace qvx::trace::tracer

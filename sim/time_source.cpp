// The simulator's time source: the system's steady clock unless the host installed its own.
#include "time_source.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "thread_wait.h"

namespace zreb::sim {
namespace {

// A sleeper that nothing can wake looks again this often.
constexpr auto kUnwokenPoll = std::chrono::milliseconds(1);

// Written only before the simulator's thread starts, and published by the flag.
SimDiscreteTimeSource g_source{};
std::atomic<bool> g_installed{false};

// Null means the system clock is in use. The acquire load pairs with the release store in
// InstallTimeSource, so whoever sees the flag set also sees the whole copied source.
const SimDiscreteTimeSource* Installed() {
    return g_installed.load(std::memory_order_acquire) ? &g_source : nullptr;
}

uint64_t ToNs(SourceTime time) {
    // SourceTime::max() stands for no deadline or no timer and is passed on as UINT64_MAX, not as
    // its own nanosecond count.
    if (time == SourceTime::max()) return UINT64_MAX;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Times before the clock's epoch become 0; cast unsigned, -1 ns would turn into UINT64_MAX and
    // read as no deadline.
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// The source's name of the calling thread, when the source can wake it.
void* WakeableSelf(const SimDiscreteTimeSource& source) {
    if (source.currentThread == nullptr || source.wakeThread == nullptr) return nullptr;
    return source.currentThread(source.clock.context);
}

}  // namespace

// The three discrete-event functions must come together: with currentThread and wakeThread set but
// setTimer null, both plain and discrete are false and the source is refused.
bool TimeSourceValid(const SimDiscreteTimeSource& source) {
    const SimTimeSource& clock = source.clock;
    const bool plain = source.currentThread == nullptr && source.wakeThread == nullptr &&
                       source.setTimer == nullptr;
    const bool discrete = source.currentThread != nullptr && source.wakeThread != nullptr &&
                          source.setTimer != nullptr;
    return clock.nowNs != nullptr && clock.sleepUntilNs != nullptr &&
           clock.announceThread != nullptr && clock.enterThread != nullptr && (plain || discrete);
}

void InstallTimeSource(const SimDiscreteTimeSource* source) {
    // The flag goes down before the copy, so a call that begins meanwhile takes the system clock,
    // not a half-written source. For null this is the whole job.
    g_installed.store(false, std::memory_order_release);
    if (source == nullptr) return;
    g_source = *source;
    g_installed.store(true, std::memory_order_release);
}

SourceTime Now() {
    const SimDiscreteTimeSource* source = Installed();
    if (source == nullptr) return std::chrono::steady_clock::now();
    return SourceTime(std::chrono::duration_cast<SourceTime::duration>(
        std::chrono::nanoseconds(source->clock.nowNs(source->clock.context))));
}

bool SourceHasTimer() {
    const SimDiscreteTimeSource* source = Installed();
    return source != nullptr && source->setTimer != nullptr;
}

void SetSourceTimer(SourceTime at, void (*fire)(void*), void* argument) {
    const SimDiscreteTimeSource* source = Installed();
    if (source != nullptr && source->setTimer != nullptr) {
        source->setTimer(source->clock.context, ToNs(at), fire, argument);
    }
}

// The lock is free during the sleep, so guarded state may have changed by the return and callers
// must check it again.
bool SleepOnSource(std::unique_lock<std::mutex>& lock, SourceTime deadline) {
    const SimDiscreteTimeSource* source = Installed();
    if (source == nullptr) return false;
    lock.unlock();
    source->clock.sleepUntilNs(source->clock.context, ToNs(deadline));
    lock.lock();
    return true;
}

void Condition::WaitUntil(std::unique_lock<std::mutex>& lock, SourceTime deadline) {
    ++waiters_;
    const SimDiscreteTimeSource* source = Installed();
    if (source == nullptr) {
        // A notification between the lock's release and the sleep changes the count, and the
        // sleep then ends at once.
        const uint32_t seen = notifications_.load(std::memory_order_relaxed);
        ++unwokenWordSleepers_;
        lock.unlock();
        SleepWhileWordIs(notifications_, seen, deadline);
        TakeLock(lock);
    } else if (void* self = WakeableSelf(*source); self != nullptr) {
        // A wake that comes between the lock's release and the sleep ends the sleep at once.
        sourceSleepers_.push_back(self);
        SleepOnSource(lock, deadline);
        sourceSleepers_.erase(std::find(sourceSleepers_.begin(), sourceSleepers_.end(), self));
    } else {
        SleepOnSource(lock, std::min(deadline, Now() + kUnwokenPoll));
    }
    --waiters_;
}

void Condition::NotifyAll() {
    if (waiters_ == 0) return;
    const SimDiscreteTimeSource* source = Installed();
    if (source != nullptr && source->wakeThread != nullptr) {
        for (void* thread : sourceSleepers_) source->wakeThread(source->clock.context, thread);
    }
    // Sleepers woken before need no second wake: they look again once they have the lock.
    if (unwokenWordSleepers_ == 0) return;
    unwokenWordSleepers_ = 0;
    notifications_.fetch_add(1, std::memory_order_relaxed);
    WakeWordSleepers(notifications_);
}

void SleepFor(std::chrono::milliseconds duration) {
    const SimDiscreteTimeSource* source = Installed();
    if (source == nullptr) {
        std::this_thread::sleep_for(duration);
        return;
    }
    // A wake meant for another sleep of this thread may end one early.
    const SourceTime deadline = Now() + duration;
    while (Now() < deadline) source->clock.sleepUntilNs(source->clock.context, ToNs(deadline));
}

// The ticket is null on the system clock, where EnterThread ignores it.
void* AnnounceThread() {
    const SimDiscreteTimeSource* source = Installed();
    return source == nullptr ? nullptr : source->clock.announceThread(source->clock.context);
}

void EnterThread(void* ticket) {
    const SimDiscreteTimeSource* source = Installed();
    if (source != nullptr) source->clock.enterThread(source->clock.context, ticket);
}

}  // namespace zreb::sim

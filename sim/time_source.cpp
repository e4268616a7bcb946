// The simulator's time source: the system's steady clock unless the host installed its own.
#include "time_source.h"

#include <atomic>
#include <thread>

namespace zreb::sim {
namespace {

// Written only before the simulator's thread starts, and published by the flag.
SimTimeSource g_source{};
std::atomic<bool> g_installed{false};

const SimTimeSource* Installed() {
    return g_installed.load(std::memory_order_acquire) ? &g_source : nullptr;
}

uint64_t ToNs(SourceTime time) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace

bool TimeSourceValid(const SimTimeSource& source) {
    return source.nowNs != nullptr && source.sleepUntilNs != nullptr &&
           source.announceThread != nullptr && source.enterThread != nullptr;
}

void InstallTimeSource(const SimTimeSource* source) {
    g_installed.store(false, std::memory_order_release);
    if (source == nullptr) return;
    g_source = *source;
    g_installed.store(true, std::memory_order_release);
}

SourceTime Now() {
    const SimTimeSource* source = Installed();
    if (source == nullptr) return std::chrono::steady_clock::now();
    return SourceTime(std::chrono::duration_cast<SourceTime::duration>(
        std::chrono::nanoseconds(source->nowNs(source->context))));
}

bool SleepOnSource(std::unique_lock<std::mutex>& lock, SourceTime deadline) {
    const SimTimeSource* source = Installed();
    if (source == nullptr) return false;
    lock.unlock();
    source->sleepUntilNs(source->context, ToNs(deadline));
    lock.lock();
    return true;
}

void SleepFor(std::chrono::milliseconds duration) {
    const SimTimeSource* source = Installed();
    if (source == nullptr) {
        std::this_thread::sleep_for(duration);
        return;
    }
    source->sleepUntilNs(source->context, ToNs(Now() + duration));
}

void* AnnounceThread() {
    const SimTimeSource* source = Installed();
    return source == nullptr ? nullptr : source->announceThread(source->context);
}

void EnterThread(void* ticket) {
    const SimTimeSource* source = Installed();
    if (source != nullptr) source->enterThread(source->context, ticket);
}

}  // namespace zreb::sim

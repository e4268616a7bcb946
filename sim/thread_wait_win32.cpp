// Win32: WaitOnAddress, which wine keeps inside the process. ntdll's form of it takes the
// time-out in 100 ns units where the documented one rounds it up to whole milliseconds, so
// a deadline between two milliseconds is kept when ntdll has it. The runtime's std::mutex
// blocks on an event, and its release then sets that event: both requests to wine's server.
#include <synchapi.h>
#include <windows.h>

#include "thread_wait.h"

namespace zreb::sim {
namespace {

using Clock = std::chrono::steady_clock;
// Longer than the simulator holds its lock for a call or a tick, short against a block.
constexpr auto kLockTrying = std::chrono::microseconds(300);
using FineWait = LONG(WINAPI*)(const void* address, const void* seen, SIZE_T size,
                               const LARGE_INTEGER* timeout);

FineWait FindFineWait() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    // GetProcAddress returns a generic function pointer; go through void* to the real type.
    return reinterpret_cast<FineWait>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWaitOnAddress")));
}

}  // namespace

void SleepWhileWordIs(const std::atomic<uint32_t>& word, uint32_t seen,
                      Clock::time_point deadline) {
    static const FineWait fineWait = FindFineWait();
    auto* address = const_cast<std::atomic<uint32_t>*>(&word);
    const bool endless = deadline == Clock::time_point::max();
    const auto left = endless ? Clock::duration::zero() : deadline - Clock::now();
    if (!endless && left <= Clock::duration::zero()) return;
    if (fineWait != nullptr) {
        LARGE_INTEGER timeout{};
        // Negative: relative, in 100 ns units, rounded up so the wait never ends early.
        const auto ticks =
            (std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 99) / 100;
        timeout.QuadPart = -static_cast<LONGLONG>(ticks);
        fineWait(address, &seen, sizeof seen, endless ? nullptr : &timeout);
        return;
    }
    DWORD ms = INFINITE;
    if (!endless) {
        const auto whole = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        ms = whole >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(whole);
    }
    ::WaitOnAddress(address, &seen, sizeof seen, ms);
}

void WakeWordSleepers(std::atomic<uint32_t>& word) { ::WakeByAddressAll(&word); }

void TakeLock(std::unique_lock<std::mutex>& lock) {
    if (lock.try_lock()) return;
    const Clock::time_point until = Clock::now() + kLockTrying;
    do {
        // Lets the holder run where it shares this processor.
        ::SwitchToThread();
        if (lock.try_lock()) return;
    } while (Clock::now() < until);
    lock.lock();
}

}  // namespace zreb::sim

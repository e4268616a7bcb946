// A thread's turn word on the virtual clock: the thread that hands a turn changes the word and
// wakes its one waiter. One implementation per OS, picked by the build.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvx::platform {

// Blocks while the word holds value. May return early: the caller looks at the word again.
void WaitWhileTurnWordIs(std::atomic<uint32_t>& word, uint32_t value);

// Wakes the thread waiting on the word, if any.
void WakeTurnWordWaiter(std::atomic<uint32_t>& word);

}  // namespace qvx::platform

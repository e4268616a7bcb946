// Turn words on Windows: WaitOnAddress on the word itself.
#include <windows.h>
// after windows.h, which it needs
#include <synchapi.h>

#include "platform/turn_word.h"

namespace qvx::platform {

void WaitWhileTurnWordIs(std::atomic<uint32_t>& word, uint32_t value) {
    ::WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void WakeTurnWordWaiter(std::atomic<uint32_t>& word) { ::WakeByAddressSingle(&word); }

}  // namespace qvx::platform

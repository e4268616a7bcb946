// Turn words on Linux: a private futex on the word itself.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/turn_word.h"

namespace qvx::platform {
namespace {

long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, nullptr,
                   nullptr, 0);
}

}  // namespace

void WaitWhileTurnWordIs(std::atomic<uint32_t>& word, uint32_t value) {
    Futex(word, FUTEX_WAIT_PRIVATE, value);
}

void WakeTurnWordWaiter(std::atomic<uint32_t>& word) { Futex(word, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace qvx::platform

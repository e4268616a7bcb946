// POSIX: the handle in a NotifyObject is the address of an event that starts with a
// PosixEventHeader; an event closed since registration has lost its magic and is skipped.
#include "event_signal.h"
#include "posix_event_abi.h"

namespace zreb::sim {

void SignalEvent(int64_t eventHandle) {
    auto* event = reinterpret_cast<PosixEventHeader*>(static_cast<intptr_t>(eventHandle));
    if (event != nullptr && event->magic == kPosixEventMagic) event->set(event);
}

}  // namespace zreb::sim

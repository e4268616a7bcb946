// Win32: the handle in a NotifyObject is the caller's event HANDLE.
#include <windows.h>

#include "event_signal.h"

namespace zreb::sim {

void SignalEvent(int64_t eventHandle) {
    // A handle the caller has already closed makes SetEvent fail, which is harmless here.
    ::SetEvent(reinterpret_cast<HANDLE>(static_cast<intptr_t>(eventHandle)));
}

}  // namespace zreb::sim

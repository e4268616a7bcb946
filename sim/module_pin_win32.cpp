// Win32: a pinned reference on the module, found from the address of its own code.
#include <windows.h>

#include "module_pin.h"

namespace zreb::sim {

bool PinModuleForProcessLife() {
    HMODULE module = nullptr;
    const auto* ownCode = reinterpret_cast<LPCWSTR>(&PinModuleForProcessLife);
    return ::GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, ownCode,
               &module) != FALSE;
}

}  // namespace zreb::sim

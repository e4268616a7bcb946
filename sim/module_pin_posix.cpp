// POSIX: the shared object that holds this code, found by dladdr, reopened as nodelete.
#include <dlfcn.h>

#include "module_pin.h"

namespace zreb::sim {

bool PinModuleForProcessLife() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinModuleForProcessLife), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    // The handle is never closed: RTLD_NODELETE keeps the object for the life of the process.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace zreb::sim

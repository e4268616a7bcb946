// The real library as the tracer found it: its twelve board-access functions, bound by the names
// of the call table, and the front-module extension when it offers one.
#pragma once

#include <string>

#include "board_access.h"
#include "board_access_extensions.h"
#include "board_calls.h"

namespace qvx::trace::tracer {

struct TargetApi {
    void* library = nullptr;
    std::string path;       // UTF-8 full path of the loaded library; empty when none
    bool complete = false;  // all twelve board-access functions were found
    void* functions[zreb::kFunctionCount] = {};  // by ZrebFunction
    // The optional extension (board_access_extensions.h): null when the library lacks it.
    ZrAttachFrontModuleFunction attachFrontModule = nullptr;
    ZrSetEventFunction setEvent = nullptr;

    template <ZrebFunction function>
    typename zreb::CallSignature<function>::Pointer Function() const noexcept {
        return reinterpret_cast<typename zreb::CallSignature<function>::Pointer>(
            functions[function]);
    }
};

}  // namespace qvx::trace::tracer

// Checks of what cannot fail in a sound program (a lock, a wait, closing a handle of ours):
// kept in every build, NDEBUG or not, since one that fails means the process is already broken.
#pragma once

namespace qvx::platform {

// Prints the check, its file and line to stderr, then aborts.
[[noreturn]] void FailCheck(const char* condition, const char* file, int line);

}  // namespace qvx::platform

#define TARNEL_CHECK(condition)         \
    ((condition) ? static_cast<void>(0) \
                 : ::qvx::platform::FailCheck(#condition, __FILE__, __LINE__))

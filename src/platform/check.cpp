// The end of a failed check: one line on stderr, then abort.
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace qvx::platform {

void FailCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qvx::platform

// A failed check ends the process with its file and line, whether or not NDEBUG is defined.
#include "platform/check.h"

#include <gtest/gtest.h>

namespace qvx::platform {
namespace {

TEST(CheckDeathTest, AFailedCheckAbortsNamingItsFileAndLine) {
    const int line = __LINE__ + 1;
    EXPECT_DEATH(TARNEL_CHECK(1 + 1 == 3),
                 "check_test\\.cpp:" + std::to_string(line) + ": check failed: 1 \\+ 1 == 3");
}

TEST(CheckDeathTest, APassedCheckDoesNothing) {
    int evaluated = 0;
    TARNEL_CHECK(++evaluated == 1);
    EXPECT_EQ(evaluated, 1) << "the condition is evaluated once";
}

}  // namespace
}  // namespace qvx::platform

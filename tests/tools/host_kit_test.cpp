// The host kit the simulator, the tracer and the tools share: UTC text from a moment, the
// module's own folder, a whole buffer written through short writes, the environment.
#include "host_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvx::host {
namespace {

TEST(HostKit, UtcTextOfAMoment) {
    struct Case {
        uint64_t unixNs;
        const char* text;
        const char* compact;
        unsigned millisecond;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 UTC", "19700101-000000", 0},
        {951782400123000000ull, "2000-02-29 00:00:00 UTC", "20000229-000000", 123},  // leap day
        {1704067199999999999ull, "2023-12-31 23:59:59 UTC", "20231231-235959",
         999},  // a year's end
        {1798195045000000000ull, "2026-12-25 10:37:25 UTC", "20261225-103725", 0},
    };
    for (const Case& c : cases) {
        const UtcFields utc = UtcOfUnixNs(c.unixNs);
        EXPECT_EQ(UtcText(utc), c.text);
        EXPECT_EQ(UtcCompact(utc), c.compact);
        EXPECT_EQ(utc.millisecond, c.millisecond) << c.text;
    }
}

TEST(HostKit, OwnFolderHoldsThisProgram) {
    const std::string folder = OwnModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\') << folder;
    EXPECT_TRUE(std::filesystem::exists(folder + "host_kit_tests") ||
                std::filesystem::exists(folder + "host_kit_tests.exe"))
        << folder;
}

TEST(HostKit, AnUnsetVariableHasNoValue) {
    EXPECT_FALSE(EnvironmentValue("QVX_HOST_KIT_TEST_NEVER_SET").has_value());
    EXPECT_TRUE(EnvironmentValue("PATH").has_value());
}

}  // namespace
}  // namespace qvx::host

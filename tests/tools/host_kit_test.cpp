// The host kit the simulator, the tracer and the tools share: UTC text from a moment, the
// module's own folder, a whole buffer written through short writes, the environment, the
// stream of a file that outside input names.
#include "host_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input_file.h"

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

// The stream a follower reads: the size at the open, then on past the end it reached into
// what was appended since (the C runtime of Windows would keep the end mark without the seek).
TEST(HostKit, AStreamReadsOnIntoWhatWasWrittenSince) {
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / "host_kit_grows.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "abcd";
    const RegularStream opened = OpenRegularStream(path);
    ASSERT_TRUE(opened.file) << opened.error;
    EXPECT_EQ(opened.bytes, 4u);
    char text[16] = {};
    ASSERT_EQ(std::fread(text, 1, sizeof text, opened.file.get()), 4u);
    EXPECT_EQ(std::string(text, 4), "abcd");
    std::ofstream(path, std::ios::binary | std::ios::app) << "efg";
    ASSERT_TRUE(ReadOnAfterEnd(opened.file.get()));
    ASSERT_EQ(std::fread(text, 1, sizeof text, opened.file.get()), 3u);
    EXPECT_EQ(std::string(text, 3), "efg");
}

// Refused without a stream, in the same words on both systems.
TEST(HostKit, AStreamIsRefusedNamingWhy) {
    const std::filesystem::path folder = ::testing::TempDir();
    const struct {
        std::string path;
        const char* error;
    } cases[] = {{(folder / "host_kit_no_such.bin").string(), "No such file or directory"},
                 {folder.string(), "a folder, not a regular file"}};
    for (const auto& c : cases) {
        const RegularStream opened = OpenRegularStream(c.path);
        EXPECT_FALSE(opened.file) << c.path;
        EXPECT_EQ(opened.error, c.error) << c.path;
    }
}

}  // namespace
}  // namespace qvx::host

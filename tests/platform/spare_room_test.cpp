// The spare room kept on a disk: its bytes are taken at once, it leaves no file behind once
// given back, and it never takes a name that is in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_services.h"
#include "test_support.h"

namespace qvx::platform {
namespace {

namespace fs = std::filesystem;

// The files in the folder; on Windows the room is a hidden file there until it is given back.
std::size_t FilesIn(const fs::path& folder) {
    std::size_t files = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        ++files;
    }
    return files;
}

TEST(SpareRoom, IsTakenAtOnceAndLeavesNothingBehind) {
    test::ScratchFolder dir("spare_room");
    const std::string beside = dir.File("run.bin.run.json");
    SpareRoom* room = ReserveSpareRoom(beside.c_str(), 64u << 10);
    ASSERT_NE(room, nullptr);
    EXPECT_LE(FilesIn(dir.path()), 1u);
    EXPECT_TRUE(GrowSpareRoom(room, 200u << 10));
    EXPECT_TRUE(GrowSpareRoom(room, 100u << 10)) << "a room that holds enough stays as it is";
    EXPECT_EQ(ReserveSpareRoom(dir.File("other").c_str(), 4096), nullptr) << "one room at a time";
    ReleaseSpareRoom(room);
    ReleaseSpareRoom(nullptr);
    EXPECT_EQ(FilesIn(dir.path()), 0u) << "the room left a file behind";
    EXPECT_FALSE(GrowSpareRoom(nullptr, 1));

    // A file of the room's name is somebody's: it is neither taken nor touched.
    std::ofstream(beside + ".spare") << "kept";
    EXPECT_EQ(ReserveSpareRoom(beside.c_str(), 4096), nullptr);
    EXPECT_EQ(fs::file_size(beside + ".spare"), 4u);
    room = ReserveSpareRoom(dir.File("again").c_str(), 4096);
    EXPECT_NE(room, nullptr) << "a refused room is no room held";
    ReleaseSpareRoom(room);
}

}  // namespace
}  // namespace qvx::platform

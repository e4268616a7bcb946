// Discovery: the report byte for byte, the numbering, the filtering and the calls it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace qvx::test {
namespace {

// Only devices with this vendor id receive a board number. The other id below stands for devices
// that discovery has to step over.
constexpr uint16_t kBoardVendor = 0x10B5;
constexpr uint16_t kOtherVendor = 0x8086;

class Discovery : public SimTest {
  protected:
    // The base SetUp puts the default rig in place, so it has to run before the clear. Each test
    // then starts with no devices and adds its own.
    void SetUp() override {
        SimTest::SetUp();
        Sim_ClearDevices();
    }
    // Fills the buffer with a non-zero byte first, so the end of the text has to come from
    // QVX_FindBoards and not from a buffer that was already zero. Clearing the log makes the find
    // counts cover this discovery alone.
    int32_t Discover() {
        Sim_ClearCallLog();
        report_.assign(1024, '\x7F');
        return QVX_FindBoards(report_.data());
    }
    // Cuts the text at its first zero byte; comparing report_ itself would include the filler up
    // to 1024 characters.
    std::string Report() const { return std::string(report_.c_str()); }
    std::string report_;
};

TEST_F(Discovery, NoDeviceAtAll) {
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(Report(), "No Devices Available\n");
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 1u);
}

// The device index moves on for every device, the board number only for matching ones. Two foreign
// devices therefore take indexes 0 and 1, and a third find at index 2 ends the list.
TEST_F(Discovery, OnlyOtherVendorsUseIndexesButNoNumbers) {
    Sim_AddDevice(kOtherVendor, 1, 1, 1, 0x1111, 0);
    Sim_AddDevice(kOtherVendor, 2, 1, 2, 0x2222, 0);
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(Report(), "No Devices Available\n");
    std::vector<SimCall> finds = CallsOf(SIM_DEVICE_FIND);
    ASSERT_EQ(finds.size(), 3u);
    for (uint32_t i = 0; i < finds.size(); ++i) EXPECT_EQ(finds[i].args[0], i);
}

// Bus and slot are printed in upper-case hex without leading zeros (0x0F as F, 0x03 as 3), while
// the SSID has four digits (0x00AB as 00AB). The foreign device at index 1 leaves no gap in the
// numbers.
TEST_F(Discovery, ReportLinesNumbersAndFormats) {
    Sim_AddDevice(kBoardVendor, 0x9056, 0x1A, 0x0F, 0x00AB, 1);
    Sim_AddDevice(kOtherVendor, 0x1234, 0x02, 0x00, 0x3A11, 0);
    Sim_AddDevice(kBoardVendor, 0x9056, 0x03, 0x1C, 0x3A11, 2);
    Sim_AddDevice(kBoardVendor, 0x8311, 0xFF, 0x1F, 0x72D6, 3);
    EXPECT_EQ(Discover(), 3);
    EXPECT_EQ(Report(),
              "Board # - 1 : Bus - 1A : Slot - F : SSID - 00AB : Type - Unknown\n"
              "Board # - 2 : Bus - 3 : Slot - 1C : SSID - 3A11 : Type - AXR16-PCI\n"
              "Board # - 3 : Bus - FF : Slot - 1F : SSID - 72D6 : Type - Shrike-20HR-PCIe\n");
    // Indexes 0 to 3 found, index 4 ends the list.
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 5u);
    EXPECT_EQ(CallsOf(SIM_DEVICE_FIND).back().status, uint32_t{SIM_STATUS_NO_MORE_DEVICES});
}

// A board whose id has no known type is still numbered, counted and listed; only its type text
// differs.
TEST_F(Discovery, TheClosingRowIdAndUnlistedIdsAreUnknown) {
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 1, 0x4500, 1);
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 2, 0xFFFF, 2);
    EXPECT_EQ(Discover(), 2);
    EXPECT_EQ(Report(),
              "Board # - 1 : Bus - 1 : Slot - 1 : SSID - 4500 : Type - Unknown\n"
              "Board # - 2 : Bus - 1 : Slot - 2 : SSID - FFFF : Type - Unknown\n");
}

TEST_F(Discovery, StopsAtTenBoardsWithoutAskingForAnEleventh) {
    // Two more devices than can be numbered, so the search must stop on the board count and not at
    // the end of the bus. Slots start at 0, which puts board 10 in slot 9.
    for (int i = 0; i < 12; ++i) {
        Sim_AddDevice(kBoardVendor, 0x9056, 4, static_cast<uint8_t>(i), 0x51E0, 1);
    }
    EXPECT_EQ(Discover(), 10);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 10u);
    std::string report = Report();
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 10);
    EXPECT_NE(report.find("Board # - 10 : Bus - 4 : Slot - 9 : SSID - 51E0 : Type - Kestrel-8\n"),
              std::string::npos);
}

TEST_F(Discovery, EnumerationEndsAfterTheLastEightBitIndex) {
    // Foreign devices, so that the limit of ten boards cannot end the search first. Indexes 0 to
    // 255 give the 256 finds; an eight-bit index that went on would wrap to 0 and meet the same
    // devices again.
    for (int i = 0; i < 300; ++i) Sim_AddDevice(kOtherVendor, 1, 9, 9, 1, 0);
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 256u);
}

TEST_F(Discovery, AFailingFindEndsTheListAndKeepsTheBoardsBefore) {
    for (int i = 0; i < 4; ++i)
        Sim_AddDevice(kBoardVendor, 0x9056, 1, static_cast<uint8_t>(i), 0x51E1, 1);
    // The third find fails, which is index 2. The boards at indexes 0 and 1 stay in the result,
    // and the fourth device is not asked for.
    Sim_InjectFault(SIM_DEVICE_FIND, 3, 0, 0x2BAD);
    EXPECT_EQ(Discover(), 2);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 3u);
}

TEST_F(Discovery, ALaterDiscoveryLowersTheCount) {
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 1, 0x51E1, 1);
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 2, 0x51E1, 2);
    EXPECT_EQ(Discover(), 2);
    Sim_ClearDevices();
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 1, 0x51E1, 1);
    EXPECT_EQ(Discover(), 1);
    TestCluster error;
    Sim_ClearCallLog();
    // Board 2 existed after the first discovery only. Asking for it now returns the new count of
    // 1, opens nothing and reports no error, so no record from the earlier discovery is used.
    EXPECT_EQ(QVX_Get_Handle(error, 2), 1);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_OPEN), 0u);
    EXPECT_FALSE(error.failed());
}

TEST_F(Discovery, ANullReportBufferStillEnumerates) {
    Sim_AddDevice(kBoardVendor, 0x9056, 1, 1, 0x51E1, 1);
    EXPECT_EQ(QVX_FindBoards(nullptr), 1);
}

}  // namespace
}  // namespace qvx::test

namespace qvx::test {
namespace {

// Uses the rig as SimTest sets it up, without clearing it. Other tests rely on this layout: the
// foreign device takes index 1, so board 1 is sim device 0 and board 2 is sim device 2.
class DefaultRig : public SimTest {};

TEST_F(DefaultRig, ReportSkipsTheOtherVendorBetweenTheTwoBoards) {
    char report[1024];
    // The filler holds no zero byte, so the string comparison below succeeds only if the report
    // brings its own terminator.
    std::memset(report, 0x7F, sizeof report);
    EXPECT_EQ(QVX_FindBoards(report), 2);
    EXPECT_STREQ(report,
                 "Board # - 1 : Bus - 1A : Slot - F : SSID - 3A11 : Type - AXR16-PCI\n"
                 "Board # - 2 : Bus - 1B : Slot - 4 : SSID - 51E1 : Type - Kestrel-16\n");
    // Three devices found, the fourth index ends the list.
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 4u);
}

}  // namespace
}  // namespace qvx::test

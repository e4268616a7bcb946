// ReportError and the table of reports: exact texts, block sizes, and what is never touched.
#include "core/error_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace qvx::test {
namespace {

using core::ReportId;

// Looks up each id through ReportFor and compares the entry with a row written out by hand, so a
// changed text or code fails here even if the table stays consistent with itself.
TEST(ReportTable, TextsAndCodesAreTheInterfaces) {
    struct Expected {
        ReportId id;
        const char* text;
        int32_t code;  // 0: the board-access status is the code
    };
    // Some ids share a text and differ only in code: RegisterNotify carries the status (0),
    // RegisterNotifyWithoutRecord a fixed 513. The id therefore picks the entry, not the text.
    // Trailing blanks count, and the %d placeholders are compared unexpanded.
    const Expected expected[] = {
        {ReportId::InvalidBoardNumber, "Invalid Board Number ", 518},
        {ReportId::GetHandle, "Get Handle ", 0},
        {ReportId::CloseHandle, "Close Handle ", 0},
        {ReportId::ReadLocal, "Read Local ", 0},
        {ReportId::WriteLocal, "Write Local ", 0},
        {ReportId::Autocal, "Autocal ", 531},
        {ReportId::EnableInterrupt, "Enable Interrupt ", 0},
        {ReportId::DisableInterrupt, "Disable Interrupt ", 0},
        {ReportId::RegisterNotify, "Register Notify ", 0},
        {ReportId::RegisterNotifyWithoutRecord, "Register Notify ", 513},
        {ReportId::CancelNotify, "Cancel Notify ", 0},
        {ReportId::CancelNotifyWithoutRecord, "Cancel Notify ", 513},
        {ReportId::OpenDma, "Open DMA ", 0},
        {ReportId::ReceiveDma, "chan%d, words%d RX DMA xfer", 0},
        {ReportId::ReceiveDmaRefused, "chan%d, words%d RX DMA xfer", 513},
        {ReportId::TransmitDma, "TX DMA ", 0},
        {ReportId::TransmitDmaRefused, "TX DMA ", 513},
        {ReportId::CloseDma, "Close DMA ", 0},
        {ReportId::SetupInterrupts, "Setup Interrupts ", 531},
        {ReportId::SetupMemAllocation, "Setup Interrupts - Mem Allocation ", 531},
        {ReportId::MustRunSetupFirst, "Must Run Setup Interrupts First ", 513},
        {ReportId::FileWriteTooSlow, "Wait & Xfer - File Write too Slow ", 513},
        {ReportId::LogWriteFailed, "Wait & Xfer - Log Write Failed ", 513},
        {ReportId::BlockTooLarge, "Wait & Xfer - Block too Large ", 513},
        {ReportId::OpenLogFileOpen, "Open Log File - File Open ", 513},
        {ReportId::OpenLogCreateThread, "Open Log File - Create Thread ", 513},
        {ReportId::OpenLogWorkerThread, "Open Log File - Worker Thread ", 513},
        {ReportId::SetLogDepth, "Set Log Depth ", 513},
        {ReportId::RunDescriptionWriteFailed, "Run Description - Write Failed ", 513},
        {ReportId::SetRunPropertyName, "Set Run Property - Invalid Name ", 513},
        {ReportId::SetRunPropertyValue, "Set Run Property - Invalid Value ", 513},
        {ReportId::SetRunPropertyFull, "Set Run Property - Too Many Properties ", 513},
        {ReportId::SetRunDescription, "Set Run Description ", 513},
        {ReportId::GetStatusNameIndex, "Get Status Name - Invalid Index ", 513},
        {ReportId::GetStatusNameSize, "Get Status Name - Buffer too Small ", 513},
    };
    // A ReportId added without a row here changes Count and stops the test before any row is
    // compared.
    ASSERT_EQ(std::size(expected), static_cast<size_t>(ReportId::Count));
    for (const Expected& row : expected) {
        const core::ReportEntry& entry = core::ReportFor(row.id);
        // Compares characters rather than pointers, so where the literals are stored does not
        // matter.
        EXPECT_STREQ(entry.text, row.text);
        EXPECT_EQ(entry.code, row.code) << row.text;
    }
}

TEST(ReportError, WritesCountTextStatusAndCode) {
    TestCluster error;
    core::ReportError(error, "Close Handle ", 515);
    EXPECT_EQ(error.get()->status, 1);
    EXPECT_EQ(error.code(), 515);
    EXPECT_EQ(error.text(), "Close Handle ");
    // The block is a 4-byte count followed by the characters, with no terminator: "Close Handle "
    // has 13, and 4 + 13 = 17.
    EXPECT_EQ(error.blockSize(), 17u);
}

TEST(ReportError, ReplacesAnEarlierReportAndResizesTheBlockBothWays) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The first case shrinks the block, to 7 + 4 = 11 bytes for "TX DMA "; the second grows it
    // from an empty text to 34 + 4 = 38.
    const Case cases[] = {
        {"a much longer text the caller left in the cluster", "TX DMA "},
        {"", "Setup Interrupts - Mem Allocation "},
    };
    for (const Case& c : cases) {
        TestCluster error;
        // The earlier code 42 differs from the 600 reported below, so a code left unreplaced would
        // show.
        error.preset(1, 42, c.before);
        core::ReportError(error, c.after, 600);
        EXPECT_EQ(error.text(), c.after);
        EXPECT_EQ(error.blockSize(), std::strlen(c.after) + 4) << c.after;
        EXPECT_EQ(error.code(), 600);
    }
}

TEST(ReportError, NullClusterIsIgnored) {
    // The count is taken before the call and compared afterwards, so resizes made earlier in the
    // program do not matter.
    const uint32_t resizesBefore = LvStandIn_ResizeCalls();
    core::ReportError(nullptr, "Get Handle ", 601);
    EXPECT_EQ(LvStandIn_ResizeCalls(), resizesBefore)
        << "a null cluster reached the memory manager";
}

TEST(ReportError, NullHandleGetsOneFromTheMemoryManager) {
    // Built by hand instead of through TestCluster, so that source starts as null and ReportError
    // has to obtain a handle.
    ErrorCluster cluster{0, 0, nullptr};
    core::ReportError(&cluster, "Read Local ", 602);
    // Copies: the packed fields are unaligned, so no reference may bind to them.
    const QvxStringHandle source = cluster.source;
    const int32_t code = cluster.code;
    // Has to stop the test on null, because the next lines dereference the handle.
    ASSERT_NE(source, nullptr);
    EXPECT_EQ((*source)->cnt, 11);
    // The string is counted, not terminated, so the length 11 is passed explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>((*source)->str), 11), "Read Local ");
    EXPECT_EQ(cluster.status, 1);
    EXPECT_EQ(code, 602);
    // The new handle belongs to whoever holds the cluster, here the test, which must free it.
    DSDisposeHandle(source);
}

TEST(ReportError, FailedResizeKeepsTheTextAndStillReports) {
    TestCluster error;
    error.preset(0, 0, "previous");
    // Armed after the preset, so the single failure is left for the resize inside ReportError.
    LvStandIn_FailNextResizes(1);
    core::ReportError(error, "Write Local ", 603);
    EXPECT_EQ(error.get()->status, 1);
    EXPECT_EQ(error.code(), 603);
    // The old text survives whole, while status and code above are already the new ones: they do
    // not depend on the resize succeeding.
    EXPECT_EQ(error.text(), "previous");
}

}  // namespace
}  // namespace qvx::test

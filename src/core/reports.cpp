// Source texts and codes of every report. Texts end in one blank, as callers compare them.
#include "core/reports.h"

namespace qvx::core {
namespace {

// Rows are found by position, not by searching for the id, so a new report needs its row at the
// same place here as its name has in ReportId. A row with kCodeIsStatus has no code of its own: it
// goes through ReportStatus or ReportTransfer, which put in the caller's status, while Report
// would write code 0. The two receive texts hold %d twice and need ReportTransfer to fill them.
constexpr ReportEntry kReports[] = {
    {ReportId::InvalidBoardNumber, "Invalid Board Number ", kCodeInvalidBoardNumber},
    {ReportId::GetHandle, "Get Handle ", kCodeIsStatus},
    {ReportId::CloseHandle, "Close Handle ", kCodeIsStatus},
    {ReportId::ReadLocal, "Read Local ", kCodeIsStatus},
    {ReportId::WriteLocal, "Write Local ", kCodeIsStatus},
    {ReportId::Autocal, "Autocal ", kCodeResourceFailure},
    {ReportId::EnableInterrupt, "Enable Interrupt ", kCodeIsStatus},
    {ReportId::DisableInterrupt, "Disable Interrupt ", kCodeIsStatus},
    {ReportId::RegisterNotify, "Register Notify ", kCodeIsStatus},
    {ReportId::RegisterNotifyWithoutRecord, "Register Notify ", kCodeLibraryFailure},
    {ReportId::CancelNotify, "Cancel Notify ", kCodeIsStatus},
    {ReportId::CancelNotifyWithoutRecord, "Cancel Notify ", kCodeLibraryFailure},
    {ReportId::OpenDma, "Open DMA ", kCodeIsStatus},
    {ReportId::ReceiveDma, "chan%d, words%d RX DMA xfer", kCodeIsStatus},
    {ReportId::ReceiveDmaRefused, "chan%d, words%d RX DMA xfer", kCodeLibraryFailure},
    {ReportId::TransmitDma, "TX DMA ", kCodeIsStatus},
    {ReportId::TransmitDmaRefused, "TX DMA ", kCodeLibraryFailure},
    {ReportId::CloseDma, "Close DMA ", kCodeIsStatus},
    {ReportId::SetupInterrupts, "Setup Interrupts ", kCodeResourceFailure},
    {ReportId::SetupMemAllocation, "Setup Interrupts - Mem Allocation ", kCodeResourceFailure},
    {ReportId::MustRunSetupFirst, "Must Run Setup Interrupts First ", kCodeLibraryFailure},
    {ReportId::FileWriteTooSlow, "Wait & Xfer - File Write too Slow ", kCodeLibraryFailure},
    {ReportId::LogWriteFailed, "Wait & Xfer - Log Write Failed ", kCodeLibraryFailure},
    {ReportId::BlockTooLarge, "Wait & Xfer - Block too Large ", kCodeLibraryFailure},
    {ReportId::OpenLogFileOpen, "Open Log File - File Open ", kCodeLibraryFailure},
    {ReportId::OpenLogCreateThread, "Open Log File - Create Thread ", kCodeLibraryFailure},
    {ReportId::OpenLogWorkerThread, "Open Log File - Worker Thread ", kCodeLibraryFailure},
    {ReportId::SetLogDepth, "Set Log Depth ", kCodeLibraryFailure},
    {ReportId::RunDescriptionWriteFailed, "Run Description - Write Failed ", kCodeLibraryFailure},
    {ReportId::SetRunPropertyName, "Set Run Property - Invalid Name ", kCodeLibraryFailure},
    {ReportId::SetRunPropertyValue, "Set Run Property - Invalid Value ", kCodeLibraryFailure},
    {ReportId::SetRunPropertyFull, "Set Run Property - Too Many Properties ", kCodeLibraryFailure},
    {ReportId::SetRunDescription, "Set Run Description ", kCodeLibraryFailure},
    {ReportId::GetStatusNameIndex, "Get Status Name - Invalid Index ", kCodeLibraryFailure},
    {ReportId::GetStatusNameSize, "Get Status Name - Buffer too Small ", kCodeLibraryFailure},
};

// Count stands last in ReportId and so equals the number of names before it. A name added without
// a row, or a row without a name, stops the build here.
static_assert(sizeof(kReports) / sizeof(kReports[0]) == static_cast<int>(ReportId::Count));

constexpr bool TableInOrder() {
    for (int i = 0; i < static_cast<int>(ReportId::Count); ++i) {
        // Two swapped rows pass the size check but fail here: with CloseHandle (2) placed in row
        // 1, the comparison is 2 against 1.
        if (static_cast<int>(kReports[i].id) != i) return false;
    }
    return true;
}
static_assert(TableInOrder(), "kReports must list the reports in ReportId order");

}  // namespace

// Constant-time lookup without a range check: Autocal is 5 and yields row 5 with code 531, but
// Count would index one past the last row. The reference is to static data and stays valid.
const ReportEntry& ReportFor(ReportId id) { return kReports[static_cast<int>(id)]; }

}  // namespace qvx::core

// The one table of the reports the library makes: every source text and code, used by name.
#pragma once

#include <cstdint>

namespace qvx::core {

enum class ReportId {
    InvalidBoardNumber,
    GetHandle,
    CloseHandle,
    ReadLocal,
    WriteLocal,
    Autocal,
    EnableInterrupt,
    DisableInterrupt,
    RegisterNotify,
    RegisterNotifyWithoutRecord,  // the caller passed no NotifyObject
    CancelNotify,
    CancelNotifyWithoutRecord,
    OpenDma,
    ReceiveDma,         // a format: channel and word count, no trailing blank
    ReceiveDmaRefused,  // the same format; the count or the buffer cannot be transferred
    TransmitDma,
    TransmitDmaRefused,
    CloseDma,
    SetupInterrupts,
    SetupMemAllocation,
    MustRunSetupFirst,
    FileWriteTooSlow,
    LogWriteFailed,
    BlockTooLarge,
    OpenLogFileOpen,
    OpenLogCreateThread,
    OpenLogWorkerThread,
    SetLogDepth,
    RunDescriptionWriteFailed,
    SetRunPropertyName,   // the name is missing, empty, too long or has a character not allowed
    SetRunPropertyValue,  // the value is missing or too long
    SetRunPropertyFull,   // a new name when the table is full
    SetRunDescription,    // neither 0 nor 1
    GetStatusNameIndex,   // no status value of that index
    GetStatusNameSize,    // no buffer, or one too small for the name
    Count
};

// Codes the library finds itself; every other code is a board-access status passed on.
constexpr int32_t kCodeLibraryFailure = 513;
constexpr int32_t kCodeInvalidBoardNumber = 518;
constexpr int32_t kCodeResourceFailure = 531;
// Marks a report whose code is the board-access library's status.
constexpr int32_t kCodeIsStatus = 0;

struct ReportEntry {
    ReportId id;
    const char* text;
    int32_t code;
};

const ReportEntry& ReportFor(ReportId id);

}  // namespace qvx::core

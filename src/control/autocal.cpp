// QVX_Autocal: starts the board's calibration and blocks until the board's local interrupt
// says it has ended (or 10 s have passed), then returns the calibration's outcome.
#include "control/register_map.h"
#include "core/device_table.h"
#include "core/error_report.h"
#include "platform/os_services.h"
#include "qvx_tarnel.h"

using namespace qvx;

namespace {

constexpr uint32_t kCalibrationTimeoutMs = 10000;
constexpr int32_t kResultTimedOut = 170;  // 0xAA: the wait ended without the event
constexpr int32_t kResultNoEvent = 85;    // 0x55: the event could not be created
constexpr int32_t kLocalRequest = 0;      // DMA flag of a request for the board's interrupt
constexpr int32_t kPassToBridge = 1;

}  // namespace

extern "C" QVX_API int32_t QVX_CALL QVX_Autocal(int32_t board, ErrorCluster* error) {
    if (!core::CheckBoardNumber(board, error)) return kResultTimedOut;
    platform::EventHandle event = platform::CreateAutoResetEvent();
    if (event == nullptr) {
        core::Report(error, core::ReportId::Autocal);
        return kResultNoEvent;
    }
    // The driver part (bytes 0-15) starts zeroed; the library writes only the event handle.
    NotifyObject notify{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);

    // Every step runs whatever the ones before it reported: a source never enabled or
    // registered simply lets the wait run out, and the clean-up still happens.
    const int32_t selection = static_cast<int32_t>(regs::kCalibrationDoneSelection);
    QVX_EnableInterrupt(board, selection, kLocalRequest, kPassToBridge, error);
    QVX_Register_Interrupt_Notify(board, &notify, selection, kLocalRequest, error);
    const uint32_t control = QVX_Read_Local32(board, error, regs::kBoardControl);
    QVX_Write_Local32(board, error, regs::kBoardControl, control | regs::kAutocalStart);

    const bool signalled =
        platform::WaitForEvent(event, kCalibrationTimeoutMs) == platform::WaitResult::Signalled;

    QVX_DisableInterrupt(board, selection, kLocalRequest, error);
    QVX_Cancel_Interrupt_Notify(board, &notify, error);
    platform::CloseEvent(event);
    // Read on every path, time-out included, so the board sees the same sequence each time.
    const uint32_t outcome = QVX_Read_Local32(board, error, regs::kBoardControl);
    if (!signalled) return kResultTimedOut;
    return static_cast<int32_t>((outcome & regs::kAutocalStatus) >> regs::kAutocalStatusShift);
}

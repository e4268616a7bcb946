// The blocking autocalibration: starts the board's calibration and waits on an event that the
// board's calibration-done interrupt sets, then reads the calibration's outcome.
#include "control/control_operations.h"
#include "core/error_report.h"
#include "core/register_map.h"
#include "core/registers.h"
#include "irq_dma/interrupts.h"
#include "platform/os_services.h"

namespace qvx::control {
namespace {

constexpr uint32_t kCalibrationTimeoutMs = 10000;
constexpr int32_t kResultNoEvent = 85;  // 0x55: the event could not be created
constexpr int32_t kLocalRequest = 0;    // DMA flag of a request for the board's interrupt
constexpr int32_t kPassToBridge = 1;

}  // namespace

int32_t RunAutocal(int32_t board, ErrorCluster* error) {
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
    irq_dma::EnableInterrupt(board, selection, kLocalRequest, kPassToBridge, error);
    irq_dma::RegisterInterruptNotify(board, &notify, selection, kLocalRequest, error);
    const uint32_t control = core::ReadRegister(board, error, regs::kBoardControl);
    core::WriteRegister(board, error, regs::kBoardControl, control | regs::kAutocalStart);

    const bool signalled =
        platform::WaitForEvent(event, kCalibrationTimeoutMs) == platform::WaitResult::Signalled;

    irq_dma::DisableInterrupt(board, selection, kLocalRequest, error);
    irq_dma::CancelInterruptNotify(board, &notify, error);
    platform::CloseEvent(event);
    // Read on every path, time-out included, so the board sees the same sequence each time.
    const uint32_t outcome = core::ReadRegister(board, error, regs::kBoardControl);
    if (!signalled) return kAutocalTimedOut;
    return static_cast<int32_t>((outcome & regs::kAutocalStatus) >> regs::kAutocalStatusShift);
}

}  // namespace qvx::control

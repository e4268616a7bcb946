// Interrupt operations: read-modify-writes of InterruptControl and the bridge's interrupt and
// notification calls, each with the board's device object.
#include "irq_dma/interrupts.h"

#include "core/board_table.h"
#include "core/device_table.h"
#include "core/error_report.h"
#include "core/register_map.h"
#include "core/registers.h"
#include "core/status_code.h"

namespace qvx::irq_dma {
namespace {

using core::kSuccess;

// The last enable or disable request of each board, kept for the life of the library. The
// bridge gets the record's address; every request rebuilds it from zero.
InterruptSelection g_keptSelections[core::kMaxBoards];

// Only byte 4 of a selection is ever non-zero.
void SetSelectionByte(InterruptSelection& selection, uint8_t bits) { selection.words[1] = bits; }

uint8_t DmaSource(int32_t channelSelector) {
    return channelSelector != 0 ? kDma1Interrupt : kDma0Interrupt;
}

InterruptSelection& RenewKeptSelection(int32_t board) {
    InterruptSelection& kept = g_keptSelections[board - 1];
    kept = InterruptSelection{};
    return kept;
}

// Clears every group whose bits under groupMask (at group 0's place) the selection meets.
uint32_t ClearNamedGroups(uint32_t value, uint32_t selection, uint32_t groupMask) {
    for (uint32_t group = 0; group < regs::kGroupCount; ++group) {
        const uint32_t shift = group * regs::kGroupBits;
        if ((selection & (groupMask << shift)) != 0) value &= ~(regs::kGroupMask << shift);
    }
    return value;
}

}  // namespace

int32_t EnableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag, int32_t bridgeFlag,
                        ErrorCluster* error) {
    InterruptSelection& kept = RenewKeptSelection(board);
    int32_t result = selection;
    if (dmaFlag != 0) {
        SetSelectionByte(kept, DmaSource(selection));
    } else {
        const uint32_t requested = static_cast<uint32_t>(selection);
        uint32_t value = core::ReadRegister(board, error, regs::kInterruptControl);
        // A named group is rewritten whole: its code replaced, its RequestFlag written as 0.
        value = ClearNamedGroups(value, requested, regs::kSourceSelectMask);
        value |= requested & regs::kAllSourceSelects;
        core::WriteRegister(board, error, regs::kInterruptControl, value);
        result = static_cast<int32_t>(value & regs::kAllSourceSelects);
        // A local request the bridge will not see leaves the kept record zeroed.
        if (bridgeFlag != 0) SetSelectionByte(kept, kLocalInterrupt);
    }
    if (bridgeFlag == 0) return result;
    kept.words[1] |= kHostEnable;
    const uint32_t status = PlxPci_InterruptEnable(core::DeviceObjectOf(board), &kept);
    if (status != kApiSuccess) core::ReportStatus(error, core::ReportId::EnableInterrupt, status);
    return result;
}

int32_t DisableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag, ErrorCluster* error) {
    InterruptSelection& kept = RenewKeptSelection(board);
    if (dmaFlag != 0) {
        SetSelectionByte(kept, DmaSource(selection));
    } else {
        uint32_t value = core::ReadRegister(board, error, regs::kInterruptControl);
        value = ClearNamedGroups(value, static_cast<uint32_t>(selection), regs::kGroupMask);
        const int32_t written = core::WriteRegister(board, error, regs::kInterruptControl, value);
        SetSelectionByte(kept, kLocalInterrupt);
        // The local interrupt stays on at the bridge while any bit of the register remains.
        if (value != 0) return written;
    }
    const uint32_t status = PlxPci_InterruptDisable(core::DeviceObjectOf(board), &kept);
    if (status != kApiSuccess) {
        core::ReportStatus(error, core::ReportId::DisableInterrupt, status);
        return static_cast<int32_t>(status);
    }
    return kSuccess;
}

int32_t CheckInterruptStatus(int32_t board, int32_t mask, ErrorCluster* error) {
    const uint32_t value = core::ReadRegister(board, error, regs::kInterruptControl);
    const uint32_t pending = value & static_cast<uint32_t>(mask) & regs::kAllRequestFlags;
    // Writing a RequestFlag as 0 acknowledges it; everything else is written back as read.
    if (pending != 0) core::WriteRegister(board, error, regs::kInterruptControl, value & ~pending);
    return static_cast<int32_t>(pending);
}

int32_t RegisterInterruptNotify(int32_t board, NotifyObject* notify, int32_t channelSelector,
                                int32_t dmaFlag, ErrorCluster* error) {
    InterruptSelection selection{};
    SetSelectionByte(selection, dmaFlag == 1 ? DmaSource(channelSelector) : kLocalInterrupt);
    const uint32_t status =
        ZR_RegisterForNotification(core::DeviceObjectOf(board), &selection, notify);
    if (status != kApiSuccess) {
        core::ReportStatus(error, core::ReportId::RegisterNotify, status);
        return static_cast<int32_t>(status);
    }
    return kSuccess;
}

int32_t SilenceBoard(int32_t board, ErrorCluster* error) {
    // After the first failure the steps still run, reporting nothing more.
    core::FirstFailure first(error);
    int32_t readStatus = kSuccess;
    const uint32_t value =
        core::ReadRegister(board, first.cluster(), regs::kInterruptControl, readStatus);
    first.Note(readStatus);
    first.Note(core::WriteRegister(board, first.cluster(), regs::kInterruptControl,
                                   value & ~regs::kAllSourceSelects));
    InterruptSelection& kept = RenewKeptSelection(board);
    SetSelectionByte(kept, static_cast<uint8_t>(kLocalInterrupt | kDma0Interrupt | kDma1Interrupt));
    const uint32_t status = PlxPci_InterruptDisable(core::DeviceObjectOf(board), &kept);
    if (status != kApiSuccess) {
        core::ReportStatus(first.cluster(), core::ReportId::DisableInterrupt, status);
        first.Note(static_cast<int32_t>(status));
    }
    kept = InterruptSelection{};
    return first.status();
}

void ForgetKeptSelections() {
    for (InterruptSelection& kept : g_keptSelections) kept = InterruptSelection{};
}

int32_t CancelInterruptNotify(int32_t board, NotifyObject* notify, ErrorCluster* error) {
    const uint32_t status = ZR_CancelNotification(core::DeviceObjectOf(board), notify);
    if (status != kApiSuccess) {
        core::ReportStatus(error, core::ReportId::CancelNotify, status);
        return static_cast<int32_t>(status);
    }
    return kSuccess;
}

}  // namespace qvx::irq_dma

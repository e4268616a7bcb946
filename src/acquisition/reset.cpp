// The reset: the steps of a fresh start in their order, each run whatever the earlier ones
// gave; only the first failure is reported.
#include "acquisition/reset.h"

#include "acquisition/capture.h"
#include "acquisition/log_writer.h"
#include "acquisition/run_description.h"
#include "acquisition/status.h"
#include "board_access.h"
#include "core/board_table.h"
#include "core/registers.h"
#include "core/status_code.h"
#include "irq_dma/dma.h"
#include "irq_dma/interrupts.h"

namespace qvx::acquisition {
namespace {

using core::FirstFailure;
using core::kSuccess;

void StopWriterAndFiles() {
    StopWriter(StopBound::WhileProgressing);
    CloseAllStreams();
    EndRun(RunEnd::Reset);
    StopLogging();
    ForgetWriteFailure();
    FreeCaptureBuffers();
}

void SilenceBoards(FirstFailure& first) {
    for (int32_t board = 1; board <= core::kMaxBoards; ++board) {
        if (core::BoardOpen(board)) first.Note(irq_dma::SilenceBoard(board, first.cluster()));
    }
    irq_dma::ForgetKeptSelections();
}

void CloseDmaChannels(FirstFailure& first) {
    for (int32_t board = 1; board <= core::kMaxBoards; ++board) {
        for (int32_t channel = 0; channel < 2; ++channel) {
            if (!core::BoardOpen(board) ||
                !irq_dma::DmaChannelOpen(board, static_cast<uint32_t>(channel))) {
                continue;
            }
            first.Note(irq_dma::CloseDmaChannel(board, channel, first.cluster()));
        }
    }
}

void CloseBoards(FirstFailure& first) {
    for (int32_t board = 1; board <= core::kMaxBoards; ++board) {
        if (core::BoardOpen(board)) first.Note(core::CloseBoard(board, first.cluster()));
    }
}

}  // namespace

int32_t ResetLibrary(ErrorCluster* error) {
    FirstFailure first(error);
    ForgetOwedDescriptionFailure();
    StopWriterAndFiles();
    const int32_t cancelled = CancelAllRegistrations(first.cluster());
    first.Note(cancelled);
    // An event a registration may still set stays open, so its handle is never reused.
    if (cancelled == kSuccess) CloseInterruptEvents();
    SilenceBoards(first);
    CloseDmaChannels(first);
    CloseBoards(first);
    EndFineTimer();
    ForgetEngineSettings();
    ForgetRunDescription();
    Status.Zero();
    return first.status();
}

}  // namespace qvx::acquisition

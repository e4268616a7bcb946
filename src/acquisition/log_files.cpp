// The logging exports' bodies: open lists a stream and starts the writer on the first open;
// close runs its sequence in one place.
#include "acquisition/log_files.h"

#include <cstdio>

#include "acquisition/capture.h"
#include "acquisition/log_writer.h"
#include "acquisition/run_description.h"
#include "acquisition/status.h"
#include "core/error_report.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

// Room for every listed file, one that finds the list full and the standard streams.
constexpr int kOpenStreamLimit = kMaxLogFiles + 76;

// A failed open closes everything, on whichever path it fails.
class CloseUnlessOpened {
  public:
    CloseUnlessOpened() = default;
    CloseUnlessOpened(const CloseUnlessOpened&) = delete;
    CloseUnlessOpened& operator=(const CloseUnlessOpened&) = delete;
    ~CloseUnlessOpened() {
        if (!opened_) CloseLogFiles();
    }
    void Opened() { opened_ = true; }

  private:
    bool opened_ = false;
};

}  // namespace

int32_t OpenLogFile(const char* fileName, ErrorCluster* error) {
    // The final description of a run the engine ended comes before anything of a new one.
    BringUpToDate();
    CloseUnlessOpened rollback;
    platform::RaiseOpenStreamLimit(kOpenStreamLimit);
    std::FILE* stream = fileName != nullptr ? std::fopen(fileName, "w+b") : nullptr;
    if (stream == nullptr) {
        core::Report(error, core::ReportId::OpenLogFileOpen);
        return 0;
    }
    const int32_t listedBefore = ListedFileCount();
    const int32_t count = ListStream(stream);
    // A writer that ended after a failed write is done with; a fresh one takes over.
    if (WriterEndedByItself()) StopWriter(StopBound::Fixed);
    if (!WriterStarted() && !StartWriter(error)) return 0;
    StartLogging();
    rollback.Opened();
    StartOrExtendRun(fileName, count > listedBefore ? count - 1 : -1);
    return count;
}

void CloseLogFiles() {
    const bool writeFailed = WriterEndedByItself();
    HandOverPartialCapture();
    // The writer drains every handed buffer; it is given up only when it stops progressing.
    // An abandoned writer stays on record until the next one starts.
    if (StopWriter(StopBound::WhileProgressing) == StopOutcome::Ended &&
        Status.Get(StatusIndex::WriterState) != static_cast<uint64_t>(WriterState::Abandoned)) {
        Status.Set(StatusIndex::WriterState, static_cast<uint64_t>(WriterState::None));
    }
    CloseAllStreams();
    EndRun(writeFailed ? RunEnd::FailedWrite : RunEnd::Close);
    StopLogging();
    FreeCaptureBuffers();
    // No transfer of this run is left to report a failed write; the counters keep it.
    ForgetWriteFailure();
    EndFineTimer();
}

}  // namespace qvx::acquisition

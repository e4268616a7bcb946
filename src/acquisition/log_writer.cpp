// The writer thread and the file list it writes to: each pass takes the handed buffers oldest
// first, copies each into the staging buffer and appends it to the current file.
#include "acquisition/log_writer.h"

#include <atomic>
#include <cstring>

#include "acquisition/handoff.h"
#include "acquisition/status.h"
#include "acquisition/writer_context.h"
#include "core/error_report.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

constexpr uint32_t kWriterPollMs = 10;
constexpr uint32_t kWriterStartWaitMs = 500;
constexpr uint32_t kStopPollMs = 1;

// The log files in the order opened. The caller's thread fills a slot (relaxed) and then
// raises the count with release; the writer loads the count with acquire before it reads a
// slot below it. While a writer runs only that writer empties slots, when it ends; the
// caller's thread empties them only after the writer has ended or was abandoned.
struct LogFileList {
    std::atomic<std::FILE*> files[kMaxLogFiles];
    std::atomic<int32_t> count{0};
    // Added to by the writer (relaxed) after each buffer it wrote into the file; set to 0 by
    // the caller's thread before the slot is published.
    std::atomic<uint64_t> wordsWritten[kMaxLogFiles];
};
LogFileList LogFiles;

// Caller's thread only. A stream opened while the list was full; a later one takes its place.
std::FILE* UnlistedStream = nullptr;
uint32_t LastWriterGeneration = 0;
WriterContext* CurrentWriter = nullptr;  // the context of the writer started last

// The generation of a writer whose write failed, 0 when none; taken by the caller's thread.
std::atomic<uint32_t> g_failedWriter{0};
uint32_t CurrentGeneration = 0;  // caller's thread: the generation of the writer started last

std::atomic<uint32_t> g_fileWordLimit{kFileWordLimit};
std::atomic<uint32_t> g_writeDelayMs{0};
std::atomic<uint32_t> g_writerStartDelayMs{0};
std::atomic<uint32_t> g_stallNextWriteMs{0};
std::atomic<uint32_t> g_failWriteCountdown{0};

// The oldest handed buffer of the ring, or null when none is handed. The numbers of live
// handoffs lie within one ring's length, so a wrapped difference still orders them.
CaptureSlot* OldestHanded() {
    CaptureSlot* oldest = nullptr;
    const int32_t ringSize = Handoff.ringSize.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < ringSize; ++i) {
        CaptureSlot& slot = Handoff.slots[i];
        if (slot.freeFlag.load(std::memory_order_acquire)) continue;
        if (oldest == nullptr ||
            static_cast<int32_t>(slot.handoffNumber.load(std::memory_order_relaxed) -
                                 oldest->handoffNumber.load(std::memory_order_relaxed)) < 0) {
            oldest = &slot;
        }
    }
    return oldest;
}

// Every handed buffer goes back to capture unwritten. For the thread that owns the ring:
// the writer inside its shared section, or the caller's thread once no writer can touch it.
void ReleaseHandedUnwritten() {
    while (CaptureSlot* slot = OldestHanded()) {
        Status.Add(StatusIndex::BuffersNotWritten);
        Status.Add(StatusIndex::WordsNotWritten, slot->readyCount.load(std::memory_order_relaxed));
        slot->freeFlag.store(true, std::memory_order_release);
    }
}

bool InjectedWriteFailure() {
    uint32_t left = g_failWriteCountdown.load(std::memory_order_relaxed);
    while (left != 0 &&
           !g_failWriteCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
}

// One buffer to the file and on to the system, so a buffer counted as written is not lost in
// the stream's own buffer later; false when the write or the flush failed or was short. The
// test seams stand for a stalled or a failing disk.
bool WriteBuffer(const uint32_t* words, uint32_t count, std::FILE* file) {
    if (InjectedWriteFailure()) return false;
    const std::size_t written = std::fwrite(words, sizeof(uint32_t), count, file);
    const bool flushed = std::fflush(file) == 0;
    const uint32_t stall = g_stallNextWriteMs.exchange(0, std::memory_order_relaxed);
    if (stall != 0) platform::SleepMs(stall);
    const uint32_t delay = g_writeDelayMs.load(std::memory_order_relaxed);
    if (delay != 0) platform::SleepMs(delay);
    return written == count && flushed;
}

enum class PassOutcome { Done, Failed, Abandoned };

// The writer thread's own state: its context and its place in the file list.
class WriterCursor {
  public:
    explicit WriterCursor(WriterContext& context) : context_(context) {}

    // Files change only between passes, so no buffer is split across two files.
    PassOutcome Pass() {
        bool first = true;
        for (;;) {
            SharedSection section(context_);
            if (!section.entered()) return PassOutcome::Abandoned;
            if (first) SwitchFileIfFull();
            first = false;
            CaptureSlot* handed = OldestHanded();
            if (handed == nullptr) return PassOutcome::Done;
            const PassOutcome outcome = Take(*handed, section);
            if (outcome != PassOutcome::Done) return outcome;
        }
    }

  private:
    void SwitchFileIfFull() {
        if (samplesInFile_ <= g_fileWordLimit.load(std::memory_order_relaxed)) return;
        // With no further file listed the current one goes on growing.
        if (fileIndex_ + 1 < LogFiles.count.load(std::memory_order_acquire)) ++fileIndex_;
        samplesInFile_ = 0;
        PublishPlace();
    }

    // Slots that a writer stopped by the engine closed all come before the open ones.
    std::FILE* CurrentFile() {
        const int32_t count = LogFiles.count.load(std::memory_order_acquire);
        for (; fileIndex_ < count; ++fileIndex_) {
            std::FILE* file = LogFiles.files[fileIndex_].load(std::memory_order_relaxed);
            if (file != nullptr) return file;
        }
        return nullptr;
    }

    // The buffer goes back to capture as soon as it is copied; the write happens outside the
    // shared section, so a write that blocks never keeps the caller from abandoning it.
    PassOutcome Take(CaptureSlot& slot, SharedSection& section) {
        const uint32_t words = slot.readyCount.load(std::memory_order_relaxed);
        uint32_t* staging = Handoff.staging.load(std::memory_order_relaxed);
        std::memcpy(staging, slot.words.load(std::memory_order_relaxed),
                    std::size_t{words} * sizeof(uint32_t));
        slot.freeFlag.store(true, std::memory_order_release);
        std::FILE* file = CurrentFile();
        context_.inFlightWords.store(words, std::memory_order_relaxed);
        section.Leave();

        const bool written = file != nullptr && WriteBuffer(staging, words, file);

        if (!section.Enter()) return PassOutcome::Abandoned;
        context_.inFlightWords.store(0, std::memory_order_relaxed);
        Handoff.writerProgress.fetch_add(1, std::memory_order_relaxed);
        if (!written) {
            Status.Add(StatusIndex::BuffersNotWritten);
            Status.Add(StatusIndex::WordsNotWritten, words);
            if (file == nullptr) return PassOutcome::Done;  // no file is listed to write to
            Status.Add(StatusIndex::FailedWrites);
            return PassOutcome::Failed;
        }
        Status.Add(StatusIndex::BuffersWritten);
        Status.Add(StatusIndex::WordsWritten, words);
        LogFiles.wordsWritten[fileIndex_].fetch_add(words, std::memory_order_relaxed);
        samplesInFile_ += words;
        PublishPlace();
        return PassOutcome::Done;
    }

    void PublishPlace() {
        Status.Set(StatusIndex::CurrentFileIndex, static_cast<uint64_t>(fileIndex_));
        Status.Set(StatusIndex::WordsInCurrentFile, samplesInFile_);
    }

    WriterContext& context_;
    int32_t fileIndex_ = 0;
    uint32_t samplesInFile_ = 0;
};

// The end of a writer that was not abandoned: the listed streams are taken out of the list
// in the shared section and flushed and closed outside it.
void EndWriter(WriterContext& context, uint32_t generation, bool failed) {
    std::FILE* streams[kMaxLogFiles];
    int32_t streamCount = 0;
    {
        SharedSection section(context);
        if (!section.entered()) return FinishAbandoned(context);
        if (failed) {
            ReleaseHandedUnwritten();
            g_failedWriter.store(generation, std::memory_order_relaxed);
        }
        for (int32_t j = 0; j < LogFiles.count.load(std::memory_order_acquire); ++j) {
            std::FILE* file = LogFiles.files[j].exchange(nullptr, std::memory_order_acq_rel);
            if (file != nullptr) streams[streamCount++] = file;
        }
    }
    const int32_t closeFailures = CloseStreams(streams, streamCount);
    SharedSection section(context);
    if (!section.entered()) return FinishAbandoned(context);
    Status.Add(StatusIndex::FailedWrites, static_cast<uint64_t>(closeFailures));
    Handoff.writerAliveFlag.store(false, std::memory_order_release);
    section.Leave();
    context.state.store(WriterContext::kFree, std::memory_order_release);
}

void RunWriter(WriterContext& context, uint32_t generation) {
    {
        SharedSection section(context);
        if (!section.entered()) return FinishAbandoned(context);
        Handoff.writerAliveFlag.store(true, std::memory_order_release);
    }
    WriterCursor cursor(context);
    for (;;) {
        const PassOutcome outcome = cursor.Pass();
        if (outcome == PassOutcome::Abandoned) return FinishAbandoned(context);
        if (outcome == PassOutcome::Failed) return EndWriter(context, generation, true);
        bool run = false;
        {
            SharedSection section(context);
            if (!section.entered()) return FinishAbandoned(context);
            run = Handoff.writerRunFlag.load(std::memory_order_acquire);
        }
        if (!run) break;
        platform::SleepMs(kWriterPollMs);
    }
    // What was handed before the stop.
    const PassOutcome outcome = cursor.Pass();
    if (outcome == PassOutcome::Abandoned) return FinishAbandoned(context);
    EndWriter(context, generation, outcome == PassOutcome::Failed);
}

// The writer thread. Its argument names the generation it was started for and its context.
uint32_t LogWriter(void* start) {
    const auto argument = reinterpret_cast<uintptr_t>(start);
    const uint32_t generation = GenerationOf(argument);
    const uint32_t lateness = g_writerStartDelayMs.load(std::memory_order_relaxed);
    if (lateness != 0) platform::SleepMs(lateness);
    uint32_t expected = generation;
    if (!Handoff.pendingStart.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        return 0;  // its start was abandoned: it touches nothing
    }
    RunWriter(ContextOf(argument), generation);
    return 0;
}

uint32_t NextWriterGeneration() {
    LastWriterGeneration = (LastWriterGeneration + 1) & kGenerationMask;
    if (LastWriterGeneration == 0) LastWriterGeneration = 1;  // 0 means no start is pending
    return LastWriterGeneration;
}

// Caller's thread, once the writer can no longer touch shared state: what it had not written
// counts as not written, and its staging buffer and the listed streams become its own.
void HandOverToAbandonedWriter(WriterContext& context) {
    const uint32_t inFlight = context.inFlightWords.load(std::memory_order_relaxed);
    if (inFlight != 0) {
        Status.Add(StatusIndex::BuffersNotWritten);
        Status.Add(StatusIndex::WordsNotWritten, inFlight);
    }
    ReleaseHandedUnwritten();
    context.ownedFileCount = 0;
    const int32_t count = LogFiles.count.load(std::memory_order_relaxed);
    for (int32_t j = 0; j < count; ++j) {
        std::FILE* file = LogFiles.files[j].exchange(nullptr, std::memory_order_relaxed);
        if (file != nullptr) context.ownedFiles[context.ownedFileCount++] = file;
    }
    context.ownedStaging = Handoff.staging.exchange(nullptr, std::memory_order_relaxed);
    Handoff.writerAliveFlag.store(false, std::memory_order_relaxed);
    Status.Add(StatusIndex::WritersAbandoned);
    Status.Set(StatusIndex::WriterState, static_cast<uint64_t>(WriterState::Abandoned));
    context.state.store(WriterContext::kAbandoned, std::memory_order_relaxed);
    context.handedOver.store(true, std::memory_order_release);
}

}  // namespace

int32_t ListStream(std::FILE* stream) {
    const int32_t count = LogFiles.count.load(std::memory_order_relaxed);
    if (count < kMaxLogFiles) {
        LogFiles.wordsWritten[count].store(0, std::memory_order_relaxed);
        LogFiles.files[count].store(stream, std::memory_order_relaxed);
        LogFiles.count.store(count + 1, std::memory_order_release);
        Status.Set(StatusIndex::LogFilesListed, static_cast<uint64_t>(count + 1));
        return count + 1;
    }
    if (UnlistedStream != nullptr) std::fclose(UnlistedStream);
    UnlistedStream = stream;
    return count;
}

int32_t ListedFileCount() { return LogFiles.count.load(std::memory_order_relaxed); }

uint64_t WordsReachedFile(int32_t listIndex) {
    if (listIndex < 0 || listIndex >= kMaxLogFiles) return 0;
    return LogFiles.wordsWritten[listIndex].load(std::memory_order_relaxed);
}

void CloseAllStreams() {
    const int32_t count = LogFiles.count.load(std::memory_order_relaxed);
    std::FILE* streams[kMaxLogFiles];
    int32_t streamCount = 0;
    for (int32_t j = 0; j < count; ++j) {
        std::FILE* file = LogFiles.files[j].exchange(nullptr, std::memory_order_relaxed);
        if (file != nullptr) streams[streamCount++] = file;
    }
    Status.Add(StatusIndex::FailedWrites,
               static_cast<uint64_t>(CloseStreams(streams, streamCount)));
    if (UnlistedStream != nullptr) {
        std::fclose(UnlistedStream);
        UnlistedStream = nullptr;
    }
    LogFiles.count.store(0, std::memory_order_relaxed);
    Status.Set(StatusIndex::LogFilesListed, 0);
}

// Only the caller's thread stores writerRunFlag, so its own view is current.
bool WriterStarted() { return Handoff.writerRunFlag.load(std::memory_order_relaxed); }

bool WriterActive() {
    return WriterStarted() || Handoff.writerAliveFlag.load(std::memory_order_acquire);
}

// Outside a start, a started writer that is no longer alive has ended after a failed write.
bool WriterEndedByItself() {
    return WriterStarted() && !Handoff.writerAliveFlag.load(std::memory_order_acquire);
}

bool StartWriter(ErrorCluster* error) {
    WriterContext* context = ClaimFreeContext();
    if (context == nullptr) {  // every context is held by an abandoned writer
        core::Report(error, core::ReportId::OpenLogCreateThread);
        return false;
    }
    CurrentWriter = context;
    const uint32_t generation = NextWriterGeneration();
    CurrentGeneration = generation;
    // The thread's creation publishes these stores to it.
    Handoff.writerRunFlag.store(true, std::memory_order_relaxed);
    Handoff.pendingStart.store(generation, std::memory_order_relaxed);
    if (!platform::StartBelowNormalThread(
            LogWriter, reinterpret_cast<void*>(ThreadArgument(generation, *context)))) {
        Handoff.pendingStart.store(0, std::memory_order_relaxed);
        ReleaseContext(*context);
        core::Report(error, core::ReportId::OpenLogCreateThread);
        return false;
    }
    platform::SleepMs(kWriterStartWaitMs);
    uint32_t expected = generation;
    if (Handoff.pendingStart.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        ReleaseContext(*context);  // the late thread will never look at it
        core::Report(error, core::ReportId::OpenLogWorkerThread);
        return false;
    }
    // The writer has claimed its start; setting writerAliveFlag is its very next step.
    while (!Handoff.writerAliveFlag.load(std::memory_order_acquire)) {
        platform::SleepMs(kStopPollMs);
    }
    Status.Set(StatusIndex::WriterState, static_cast<uint64_t>(WriterState::Running));
    return true;
}

StopOutcome StopWriter(StopBound bound) {
    if (!WriterStarted()) return StopOutcome::Ended;
    Handoff.writerRunFlag.store(false, std::memory_order_release);
    const uint64_t startedMs = platform::MonotonicMs();
    uint64_t sinceMs = startedMs;
    uint64_t progress = Handoff.writerProgress.load(std::memory_order_relaxed);
    while (Handoff.writerAliveFlag.load(std::memory_order_acquire)) {
        const uint64_t nowMs = platform::MonotonicMs();
        const uint64_t seen = Handoff.writerProgress.load(std::memory_order_relaxed);
        if (bound == StopBound::WhileProgressing && seen != progress) {
            progress = seen;
            sinceMs = nowMs;
        }
        if (nowMs - sinceMs >= kWriterPatienceMs && CurrentWriter != nullptr &&
            ExcludeWriter(*CurrentWriter)) {
            HandOverToAbandonedWriter(*CurrentWriter);
            return StopOutcome::Abandoned;
        }
        platform::SleepMs(kStopPollMs);
    }
    // The writer has let go of everything; a buffer handed after a failed write stays handed.
    ReleaseHandedUnwritten();
    return StopOutcome::Ended;
}

WriteFailure TakeWriteFailure() {
    const uint32_t failed = g_failedWriter.exchange(0, std::memory_order_acquire);
    if (failed == 0) return WriteFailure::None;
    return failed == CurrentGeneration ? WriteFailure::OfCurrentWriter
                                       : WriteFailure::OfEarlierWriter;
}
void ForgetWriteFailure() { g_failedWriter.store(0, std::memory_order_relaxed); }

uint64_t AbandonedWritersInWrite() { return CountAbandonedContexts(); }

void SetFileWordLimit(uint32_t words) { g_fileWordLimit.store(words, std::memory_order_relaxed); }
void SetWriteDelayMs(uint32_t ms) { g_writeDelayMs.store(ms, std::memory_order_relaxed); }
void SetWriterStartDelayMs(uint32_t ms) {
    g_writerStartDelayMs.store(ms, std::memory_order_relaxed);
}
void StallNextWrite(uint32_t ms) { g_stallNextWriteMs.store(ms, std::memory_order_relaxed); }
void FailWriteAfter(uint32_t countdown) {
    g_failWriteCountdown.store(countdown, std::memory_order_relaxed);
}

}  // namespace qvx::acquisition

// The writer thread and the file list it writes to: each pass takes the handed buffers oldest
// first, copies each into the staging buffer and appends it to the current file.
#include "acquisition/log_writer.h"

#include <atomic>
#include <cstring>

#include "acquisition/handoff.h"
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
// caller's thread empties them only after the writer has ended.
struct LogFileList {
    std::atomic<std::FILE*> files[kMaxLogFiles];
    std::atomic<int32_t> count{0};
};
LogFileList LogFiles;

// Caller's thread only. A stream opened while the list was full; a later one takes its place.
std::FILE* UnlistedStream = nullptr;
uint32_t LastWriterGeneration = 0;

std::atomic<uint32_t> g_fileWordLimit{kFileWordLimit};
std::atomic<uint32_t> g_writeDelayMs{0};
std::atomic<uint32_t> g_writerStartDelayMs{0};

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

// The writer thread's own state: its place in the file list.
class WriterCursor {
  public:
    // Files change only between passes, so no buffer is split across two files.
    void Pass() {
        SwitchFileIfFull();
        const int32_t ringSize = Handoff.ringSize.load(std::memory_order_relaxed);
        for (int32_t taken = 0; taken < ringSize; ++taken) {
            CaptureSlot* handed = OldestHanded();
            if (handed == nullptr) break;
            Take(*handed);
        }
    }

  private:
    void SwitchFileIfFull() {
        if (samplesInFile_ <= g_fileWordLimit.load(std::memory_order_relaxed)) return;
        // With no further file listed the current one goes on growing.
        if (fileIndex_ + 1 < LogFiles.count.load(std::memory_order_acquire)) ++fileIndex_;
        samplesInFile_ = 0;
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

    // The buffer goes back to capture as soon as it is copied; the write is not examined.
    void Take(CaptureSlot& slot) {
        const uint32_t words = slot.readyCount.load(std::memory_order_relaxed);
        uint32_t* staging = Handoff.staging.load(std::memory_order_relaxed);
        std::memcpy(staging, slot.words.load(std::memory_order_relaxed),
                    std::size_t{words} * sizeof(uint32_t));
        slot.freeFlag.store(true, std::memory_order_release);
        std::FILE* file = CurrentFile();
        if (file != nullptr) std::fwrite(staging, sizeof(uint32_t), words, file);
        samplesInFile_ += words;
        const uint32_t delay = g_writeDelayMs.load(std::memory_order_relaxed);
        if (delay != 0) platform::SleepMs(delay);
    }

    int32_t fileIndex_ = 0;
    uint32_t samplesInFile_ = 0;
};

void CloseListedFiles() {
    for (int32_t j = 0; j < LogFiles.count.load(std::memory_order_acquire); ++j) {
        std::FILE* file = LogFiles.files[j].exchange(nullptr, std::memory_order_acq_rel);
        if (file != nullptr) std::fclose(file);
    }
}

// The writer thread. Its argument is the generation it was started for.
uint32_t LogWriter(void* start) {
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    const uint32_t lateness = g_writerStartDelayMs.load(std::memory_order_relaxed);
    if (lateness != 0) platform::SleepMs(lateness);
    uint32_t expected = generation;
    if (!Handoff.pendingStart.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        return 0;  // its start was abandoned: it touches nothing
    }
    Handoff.writerAliveFlag.store(true, std::memory_order_release);
    WriterCursor cursor;
    while (Handoff.writerRunFlag.load(std::memory_order_acquire)) {
        cursor.Pass();
        platform::SleepMs(kWriterPollMs);
    }
    cursor.Pass();  // what was handed before the stop
    CloseListedFiles();
    Handoff.writerAliveFlag.store(false, std::memory_order_release);
    return 0;
}

uint32_t NextWriterGeneration() {
    if (++LastWriterGeneration == 0) ++LastWriterGeneration;  // 0 means no start is pending
    return LastWriterGeneration;
}

}  // namespace

int32_t ListStream(std::FILE* stream) {
    const int32_t count = LogFiles.count.load(std::memory_order_relaxed);
    if (count < kMaxLogFiles) {
        LogFiles.files[count].store(stream, std::memory_order_relaxed);
        LogFiles.count.store(count + 1, std::memory_order_release);
        return count + 1;
    }
    if (UnlistedStream != nullptr) std::fclose(UnlistedStream);
    UnlistedStream = stream;
    return count;
}

int32_t ListedFileCount() { return LogFiles.count.load(std::memory_order_relaxed); }

void CloseAllStreams() {
    const int32_t count = LogFiles.count.load(std::memory_order_relaxed);
    for (int32_t j = 0; j < count; ++j) {
        std::FILE* file = LogFiles.files[j].exchange(nullptr, std::memory_order_relaxed);
        if (file != nullptr) std::fclose(file);
    }
    if (UnlistedStream != nullptr) {
        std::fclose(UnlistedStream);
        UnlistedStream = nullptr;
    }
    LogFiles.count.store(0, std::memory_order_relaxed);
}

// Only the caller's thread stores writerRunFlag, so its own view is current.
bool WriterStarted() { return Handoff.writerRunFlag.load(std::memory_order_relaxed); }

bool StartWriter(ErrorCluster* error) {
    const uint32_t generation = NextWriterGeneration();
    // The thread's creation publishes both stores to it.
    Handoff.writerRunFlag.store(true, std::memory_order_relaxed);
    Handoff.pendingStart.store(generation, std::memory_order_relaxed);
    if (!platform::StartBelowNormalThread(LogWriter,
                                          reinterpret_cast<void*>(uintptr_t{generation}))) {
        Handoff.pendingStart.store(0, std::memory_order_relaxed);
        core::Report(error, core::ReportId::OpenLogCreateThread);
        return false;
    }
    platform::SleepMs(kWriterStartWaitMs);
    uint32_t expected = generation;
    if (Handoff.pendingStart.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        core::Report(error, core::ReportId::OpenLogWorkerThread);
        return false;
    }
    // The writer has claimed its start; setting writerAliveFlag is its very next step.
    while (!Handoff.writerAliveFlag.load(std::memory_order_acquire)) platform::SleepMs(kStopPollMs);
    return true;
}

void StopWriter() {
    if (!WriterStarted()) return;
    Handoff.writerRunFlag.store(false, std::memory_order_release);
    while (Handoff.writerAliveFlag.load(std::memory_order_acquire)) platform::SleepMs(kStopPollMs);
}

void SetFileWordLimit(uint32_t words) { g_fileWordLimit.store(words, std::memory_order_relaxed); }
void SetWriteDelayMs(uint32_t ms) { g_writeDelayMs.store(ms, std::memory_order_relaxed); }
void SetWriterStartDelayMs(uint32_t ms) {
    g_writerStartDelayMs.store(ms, std::memory_order_relaxed);
}

}  // namespace qvx::acquisition

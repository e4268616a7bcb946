// Log files and the writer thread: open lists a stream and starts the writer, which copies
// each handed buffer and appends it to the current file; close ends it all.
#include "acquisition/log_writer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "acquisition/capture.h"
#include "acquisition/handoff.h"
#include "core/error_report.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

constexpr uint32_t kWriterPollMs = 10;
constexpr uint32_t kWriterStartWaitMs = 500;
constexpr uint32_t kClaimPollMs = 1;
// Room for every listed file, one that finds the list full and the standard streams.
constexpr int kOpenStreamLimit = kMaxLogFiles + 76;

// The log files in the order opened. The caller's thread fills a slot (relaxed) and then
// raises LogFileCount with release; the writer loads the count with acquire before it reads
// a slot below it. While a writer runs only that writer empties slots, when it ends; the
// caller's thread empties them only after the writer has ended.
std::atomic<std::FILE*> LogFiles[kMaxLogFiles];
std::atomic<int32_t> LogFileCount{0};

// Caller's thread only. A stream opened while the list was full stays open, unwritten,
// until the close; a later one in that state takes its place.
std::FILE* UnlistedStream = nullptr;
uint32_t WriterGeneration = 0;

std::atomic<uint32_t> g_fileWordLimit{kFileWordLimit};
std::atomic<uint32_t> g_writeDelayMs{0};
std::atomic<uint32_t> g_writerStartDelayMs{0};

enum class Handed { None, A, B };

// The older of the handed buffers: when both are handed the writer must keep their order.
Handed OldestHanded() {
    const bool handedA = FreeFlagA.load(std::memory_order_acquire) == 0;
    const bool handedB = FreeFlagB.load(std::memory_order_acquire) == 0;
    if (handedA && handedB) {
        // The numbers of two live handoffs differ by one, so a wrapped difference still orders.
        const auto aAfterB = static_cast<int32_t>(HandoffNumberA.load(std::memory_order_relaxed) -
                                                  HandoffNumberB.load(std::memory_order_relaxed));
        return aAfterB > 0 ? Handed::B : Handed::A;
    }
    if (handedA) return Handed::A;
    return handedB ? Handed::B : Handed::None;
}

// The writer thread's own place in the file list.
class WriterCursor {
  public:
    // Files change only between passes, so no buffer is split across two files.
    void Pass() {
        SwitchFileIfFull();
        // At most both buffers are handed at once.
        for (int taken = 0; taken < 2; ++taken) {
            const Handed handed = OldestHanded();
            if (handed == Handed::None) break;
            Take(handed == Handed::A ? SideA() : SideB());
        }
    }

  private:
    void SwitchFileIfFull() {
        if (SamplesInFile <= g_fileWordLimit.load(std::memory_order_relaxed)) return;
        // With no further file listed the current one goes on growing.
        if (FileIndex + 1 < LogFileCount.load(std::memory_order_acquire)) ++FileIndex;
        SamplesInFile = 0;
    }

    // Slots that a writer stopped by the engine closed all come before the open ones.
    std::FILE* CurrentFile() {
        const int32_t count = LogFileCount.load(std::memory_order_acquire);
        for (; FileIndex < count; ++FileIndex) {
            std::FILE* file = LogFiles[FileIndex].load(std::memory_order_relaxed);
            if (file != nullptr) return file;
        }
        return nullptr;
    }

    // The buffer goes back to capture as soon as it is copied; the write is not examined.
    void Take(BufferSide side) {
        const uint32_t words = side.readyCount.load(std::memory_order_relaxed);
        uint32_t* staging = StagingBuffer.load(std::memory_order_relaxed);
        std::memcpy(staging, side.words.load(std::memory_order_relaxed),
                    std::size_t{words} * sizeof(uint32_t));
        side.freeFlag.store(1, std::memory_order_release);
        std::FILE* file = CurrentFile();
        if (file != nullptr) std::fwrite(staging, sizeof(uint32_t), words, file);
        SamplesInFile += words;
        const uint32_t delay = g_writeDelayMs.load(std::memory_order_relaxed);
        if (delay != 0) platform::SleepMs(delay);
    }

    int32_t FileIndex = 0;
    uint32_t SamplesInFile = 0;
};

void CloseListedFiles() {
    for (int32_t j = 0; j < LogFileCount.load(std::memory_order_acquire); ++j) {
        std::FILE* file = LogFiles[j].exchange(nullptr, std::memory_order_acq_rel);
        if (file != nullptr) std::fclose(file);
    }
}

// The writer thread. Its argument is the generation it was started for.
uint32_t LogWriter(void* start) {
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    const uint32_t lateness = g_writerStartDelayMs.load(std::memory_order_relaxed);
    if (lateness != 0) platform::SleepMs(lateness);
    uint32_t expected = generation;
    if (!WriterStartGeneration.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        return 0;  // its start was abandoned: it touches nothing
    }
    WriterAliveFlag.store(1, std::memory_order_release);
    WriterCursor cursor;
    while (WriterRunFlag.load(std::memory_order_acquire) != 0) {
        cursor.Pass();
        platform::SleepMs(kWriterPollMs);
    }
    cursor.Pass();  // what was handed before the stop
    CloseListedFiles();
    WriterAliveFlag.store(0, std::memory_order_release);
    return 0;
}

uint32_t NextWriterGeneration() {
    if (++WriterGeneration == 0) ++WriterGeneration;  // 0 means no start is pending
    return WriterGeneration;
}

// Starts the writer and sees it running within 500 ms, or abandons the start.
bool StartWriter(ErrorCluster* error) {
    const uint32_t generation = NextWriterGeneration();
    // The thread's creation publishes both stores to it.
    WriterRunFlag.store(1, std::memory_order_relaxed);
    WriterStartGeneration.store(generation, std::memory_order_relaxed);
    if (!platform::StartBelowNormalThread(LogWriter,
                                          reinterpret_cast<void*>(uintptr_t{generation}))) {
        WriterStartGeneration.store(0, std::memory_order_relaxed);
        core::Report(error, core::ReportId::OpenLogCreateThread);
        return false;
    }
    platform::SleepMs(kWriterStartWaitMs);
    uint32_t expected = generation;
    if (WriterStartGeneration.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        core::Report(error, core::ReportId::OpenLogWorkerThread);
        return false;
    }
    // The writer has claimed its start; setting WriterAliveFlag is its very next step.
    while (WriterAliveFlag.load(std::memory_order_acquire) == 0) platform::SleepMs(kClaimPollMs);
    return true;
}

void ListStream(std::FILE* stream) {
    const int32_t count = LogFileCount.load(std::memory_order_relaxed);
    if (count < kMaxLogFiles) {
        LogFiles[count].store(stream, std::memory_order_relaxed);
        LogFileCount.store(count + 1, std::memory_order_release);
        return;
    }
    if (UnlistedStream != nullptr) std::fclose(UnlistedStream);
    UnlistedStream = stream;
}

}  // namespace

int32_t OpenLogFile(const char* fileName, ErrorCluster* error) {
    platform::RaiseOpenStreamLimit(kOpenStreamLimit);
    std::FILE* stream = fileName != nullptr ? std::fopen(fileName, "w+b") : nullptr;
    if (stream == nullptr) {
        core::Report(error, core::ReportId::OpenLogFileOpen);
        CloseLogFiles();
        return 0;
    }
    ListStream(stream);
    if (WriterRunFlag.load(std::memory_order_relaxed) == 0 && !StartWriter(error)) {
        CloseLogFiles();
        return 0;
    }
    SetLoggingEnabled(true);
    return LogFileCount.load(std::memory_order_relaxed);
}

void CloseLogFiles() {
    if (WriterRunFlag.load(std::memory_order_relaxed) != 0) {
        // A running writer also takes the words captured since the last handoff.
        if (WriterAliveFlag.load(std::memory_order_acquire) != 0) HandOverPartialCapture();
        StopWriterAndWait();
    }
    const int32_t count = LogFileCount.load(std::memory_order_relaxed);
    for (int32_t j = 0; j < count; ++j) {
        std::FILE* file = LogFiles[j].exchange(nullptr, std::memory_order_relaxed);
        if (file != nullptr) std::fclose(file);
    }
    if (UnlistedStream != nullptr) {
        std::fclose(UnlistedStream);
        UnlistedStream = nullptr;
    }
    LogFileCount.store(0, std::memory_order_relaxed);
    SetLoggingEnabled(false);
    FreeCaptureBuffers();
}

void SetFileWordLimit(uint32_t words) { g_fileWordLimit.store(words, std::memory_order_relaxed); }
void SetWriteDelayMs(uint32_t ms) { g_writeDelayMs.store(ms, std::memory_order_relaxed); }
void SetWriterStartDelayMs(uint32_t ms) {
    g_writerStartDelayMs.store(ms, std::memory_order_relaxed);
}

}  // namespace qvx::acquisition

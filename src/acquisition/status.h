// The status counters a host reads with QVX_Get_Status: what the engine and the writer did
// since load or the last reset. Every counter is an atomic read and written relaxed: each is
// a count on its own, and no thread decides anything from another's counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "acquisition/handoff.h"
#include "qvx_tarnel.h"

namespace qvx::acquisition {

// The engine's names for the public indexes of include/qvx_tarnel.h, which fix the order.
enum class StatusIndex : int32_t {
    TransfersCompleted = QVX_STATUS_TRANSFERS_COMPLETED,
    WordsDelivered = QVX_STATUS_WORDS_DELIVERED,
    WaitsFailed = QVX_STATUS_WAITS_FAILED,
    BlocksRefused = QVX_STATUS_BLOCKS_REFUSED,
    BuffersHanded = QVX_STATUS_BUFFERS_HANDED,
    WordsHanded = QVX_STATUS_WORDS_HANDED,
    BuffersWritten = QVX_STATUS_BUFFERS_WRITTEN,
    WordsWritten = QVX_STATUS_WORDS_WRITTEN,
    BuffersNotWritten = QVX_STATUS_BUFFERS_NOT_WRITTEN,
    WordsNotWritten = QVX_STATUS_WORDS_NOT_WRITTEN,
    TooSlowReports = QVX_STATUS_TOO_SLOW_REPORTS,
    FailedWrites = QVX_STATUS_FAILED_WRITES,
    WriterState = QVX_STATUS_WRITER_STATE,
    LogFilesListed = QVX_STATUS_LOG_FILES_LISTED,
    CurrentFileIndex = QVX_STATUS_CURRENT_FILE_INDEX,
    WordsInCurrentFile = QVX_STATUS_CURRENT_FILE_WORDS,
    WaitsAlreadySignalled = QVX_STATUS_WAITS_FOUND_SIGNALLED,
    LogDepth = QVX_STATUS_LOG_DEPTH,
    DmaWordsLost = QVX_STATUS_WORDS_DMA_FAILED,
    BuffersHandedNow = QVX_STATUS_BUFFERS_WAITING,
    MostBuffersHanded = QVX_STATUS_MOST_BUFFERS_WAITING,
    WritersAbandoned = QVX_STATUS_WRITERS_GIVEN_UP,
    AbandonedWritersInWrite = QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE,
    SetupRefusedTransfers = QVX_STATUS_TRANSFERS_WITHOUT_SETUP,
    SetupsCompleted = QVX_STATUS_SETUPS_COMPLETED,
    RingBuffers = QVX_STATUS_RING_BUFFERS,
    RunDescriptionWriteFailures = QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES,
    Count = QVX_STATUS_COUNT,
};

enum class WriterState : uint64_t { None = 0, Running = 1, StoppedByEngine = 2, Abandoned = 3 };

struct StatusCounters {
    std::atomic<uint64_t> values[static_cast<int32_t>(StatusIndex::Count)] = {};

    StatusCounters() { Set(StatusIndex::LogDepth, kMinRingBuffers); }

    void Add(StatusIndex index, uint64_t amount = 1) {
        values[static_cast<int32_t>(index)].fetch_add(amount, std::memory_order_relaxed);
    }
    void Set(StatusIndex index, uint64_t value) {
        values[static_cast<int32_t>(index)].store(value, std::memory_order_relaxed);
    }
    uint64_t Get(StatusIndex index) const {
        return values[static_cast<int32_t>(index)].load(std::memory_order_relaxed);
    }
    void RaiseTo(StatusIndex index, uint64_t value) {
        std::atomic<uint64_t>& counter = values[static_cast<int32_t>(index)];
        uint64_t seen = counter.load(std::memory_order_relaxed);
        while (seen < value &&
               !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
    }
    // Back to the values at load.
    void Zero() {
        for (std::atomic<uint64_t>& value : values) value.store(0, std::memory_order_relaxed);
        Set(StatusIndex::LogDepth, kMinRingBuffers);
    }
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counters must not take a lock");

// Written by the caller's thread and by the running writer; an abandoned writer never
// touches it again.
extern StatusCounters Status;

// The counter's name in a run description ("transfers_completed"), the same the tools use;
// null outside 0 .. Count - 1.
const char* StatusName(int32_t index);

// QVX_Get_Status_Name's body: 512, or 0 after a refusal (reported with 513).
int32_t CopyStatusName(int32_t index, char* name, int32_t size, ErrorCluster* error);

// Fills values[0..count) (at most the number this version has) and returns that number.
// Values computed on the spot (the ring's fill, the abandoned writers) are filled here.
int32_t ReadStatus(uint64_t* values, int32_t count);

}  // namespace qvx::acquisition

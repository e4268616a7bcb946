// The status counters a host reads with QVX_Get_Status: what the engine and the writer did
// since load or the last reset. Every counter is an atomic read and written relaxed: each is
// a count on its own, and no thread decides anything from another's counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "acquisition/handoff.h"

namespace qvx::acquisition {

// The order is part of the interface: a later version only appends.
enum class StatusIndex : int32_t {
    TransfersCompleted,           // transfers with a non-zero result
    WordsDelivered,               // words delivered to the caller
    WaitsFailed,                  // transfer waits that timed out or failed
    BlocksRefused,                // blocks that did not fit the room left
    BuffersHanded,                // full capture buffers handed while logging
    WordsHanded,                  //
    BuffersWritten,               //
    WordsWritten,                 //
    BuffersNotWritten,            // too slow, failed write, abandoned writer, writer stopped
    WordsNotWritten,              //
    TooSlowReports,               // "Wait & Xfer - File Write too Slow "
    FailedWrites,                 // failed or short writes, flushes and closes of log files
    WriterState,                  // a WriterState value
    LogFilesListed,               //
    CurrentFileIndex,             // from 0
    WordsInCurrentFile,           //
    WaitsAlreadySignalled,        // the host is behind the board
    LogDepth,                     // the number of ring buffers the next set-up allocates
    DmaWordsLost,                 // words of blocks whose DMA failed
    BuffersHandedNow,             // handed and not yet taken by the writer
    MostBuffersHanded,            // the highest number handed and not yet taken at once
    WritersAbandoned,             // writers given up after 2,000 ms without progress
    AbandonedWritersInWrite,      // abandoned writers whose write has not returned yet
    SetupRefusedTransfers,        // "Must Run Setup Interrupts First "
    SetupsCompleted,              //
    RingBuffers,                  // ring buffers allocated now, 0 when none
    RunDescriptionWriteFailures,  // "Run Description - Write Failed "
    Count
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

// Fills values[0..count) (at most the number this version has) and returns that number.
// Values computed on the spot (the ring's fill, the abandoned writers) are filled here.
int32_t ReadStatus(uint64_t* values, int32_t count);

}  // namespace qvx::acquisition

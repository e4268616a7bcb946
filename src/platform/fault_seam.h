// Test seam: makes chosen platform operations fail, so the library's error paths can be
// tested, makes log writes block or slow as on a stalled or slow disk, and threads start late
// as on a loaded machine. Disarmed unless a test arms it; the product never arms it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

enum class FaultPoint {
    EventCreate,
    Allocate,
    ThreadCreate,
    LogOpen,        // the log file is not opened (nothing is created)
    LogWrite,       // the write fails before a byte reaches the system
    LogShortWrite,  // the write fails part way (see SetShortLogWriteBytes)
    LogFlush,       // the flush reports a failure
    LogClose,       // the close reports a failure; the stream is closed all the same
    FileReplace,    // a whole replaced file fails to be written once its temporary exists
    Count
};

// The countdown-th next call at the point fails (1 = the very next one); persistent makes
// every call from then on fail too.
void ArmFault(FaultPoint point, uint32_t countdown, bool persistent);
// Disarms every point, ends a pending stall, slow writes and late thread starts.
void DisarmFaults();

// Counts a call at the point; true when this call is to fail.
bool ConsumeFault(FaultPoint point);

// Number of calls seen at the point since the last DisarmFaults.
uint32_t FaultPointCalls(FaultPoint point);

// The next log write blocks this long before it writes (once), as on a stalled disk or a
// network share; 0 disarms. Taken by the write that blocks: it returns the stall, then 0.
void StallNextLogWrite(uint32_t ms);
uint32_t TakeLogWriteStall();

// Every log write takes this much longer, after it has written, as on a slow disk; 0 ends it.
void SlowLogWrites(uint32_t ms);
uint32_t LogWriteDelayMs();

// Every thread StartBelowNormalThread starts sleeps this long before its entry runs; 0 ends
// it. The log writer then claims its start late.
void DelayThreadStarts(uint32_t ms);
uint32_t ThreadStartDelayMs();

// How much of its bytes a write failed at LogShortWrite passes to the system first: this many
// bytes, never all of them; 0, the default, passes half of them and one more.
void SetShortLogWriteBytes(uint32_t bytes);
std::size_t ShortLogWriteBytes(std::size_t asked);

}  // namespace qvx::platform

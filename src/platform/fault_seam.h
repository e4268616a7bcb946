// Test seam: makes chosen platform operations fail, so the library's error paths can be
// tested, and makes log writes block as on a stalled disk. Disarmed unless a test arms it;
// the product never arms it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

enum class FaultPoint {
    EventCreate,
    Allocate,
    ThreadCreate,
    LogOpen,      // the log file is not opened (nothing is created)
    LogWrite,     // the write fails before a byte reaches the system
    LogFlush,     // the flush reports a failure
    LogClose,     // the close reports a failure; the stream is closed all the same
    FileReplace,  // a whole replaced file fails to be written once its temporary exists
    Count
};

// The countdown-th next call at the point fails (1 = the very next one); persistent makes
// every call from then on fail too.
void ArmFault(FaultPoint point, uint32_t countdown, bool persistent);
// Disarms every point and ends a pending stall.
void DisarmFaults();

// Counts a call at the point; true when this call is to fail.
bool ConsumeFault(FaultPoint point);

// Number of calls seen at the point since the last DisarmFaults.
uint32_t FaultPointCalls(FaultPoint point);

// The next log write blocks this long before it writes (once), as on a stalled disk or a
// network share; 0 disarms. Taken by the write that blocks: it returns the stall, then 0.
void StallNextLogWrite(uint32_t ms);
uint32_t TakeLogWriteStall();

}  // namespace qvx::platform

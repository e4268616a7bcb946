// Test seam: makes chosen platform operations fail, so the library's error paths can be
// tested. Disarmed unless a test arms it; the product never arms it.
#pragma once

#include <cstdint>

namespace qvx::platform {

// FileReplace fails the write of a whole replaced file once its temporary exists.
enum class FaultPoint { EventCreate, Allocate, ThreadCreate, FileReplace, Count };

// The countdown-th next call at the point fails (1 = the very next one); persistent makes
// every call from then on fail too.
void ArmFault(FaultPoint point, uint32_t countdown, bool persistent);
void DisarmFaults();

// Counts a call at the point; true when this call is to fail.
bool ConsumeFault(FaultPoint point);

// Number of calls seen at the point since the last DisarmFaults.
uint32_t FaultPointCalls(FaultPoint point);

}  // namespace qvx::platform

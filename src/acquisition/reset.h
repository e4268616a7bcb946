// Back to the state of a fresh load, except for the board table that discovery filled.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

// Stops the writer (bounded) and closes every log file, frees the buffers, cancels every
// registration, turns off the interrupts of every open board, closes the DMA channels and
// the device objects this library opened, ends the raised timer resolution and zeroes the
// counters. Every step runs; 512, or the first failing step's status with its report.
int32_t ResetLibrary(ErrorCluster* error);

}  // namespace qvx::acquisition

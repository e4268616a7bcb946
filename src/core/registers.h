// Device objects opened and closed by board number, and raw access to a board's 32-bit local
// registers: the building blocks every higher layer uses. Board numbers are checked by callers.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::core {

// Opens the board number's device object with the key of every discovered record carrying
// that number. BoardCount() on success, -1 after a failed open (reported "Get Handle ").
int32_t OpenBoard(int32_t board, ErrorCluster* error);

// 512, or the board-access library's failure status (reported "Close Handle ").
int32_t CloseBoard(int32_t board, ErrorCluster* error);

// The register's value; 0 after a failed read, which is reported "Read Local ".
uint32_t ReadRegister(int32_t board, ErrorCluster* error, uint32_t offset);

// 512, or the failure status (reported "Write Local ").
int32_t WriteRegister(int32_t board, ErrorCluster* error, uint32_t offset, uint32_t value);

// As ReadRegister, with the status of the read (512 on success) in status.
uint32_t ReadRegister(int32_t board, ErrorCluster* error, uint32_t offset, int32_t& status);

// True when the board number's device object was opened and not closed since.
bool BoardOpen(int32_t board);

// How often the board number's device object was closed: what was tied to the object before
// a close (a registration, an open channel) went with it.
uint32_t BoardCloseCount(int32_t board);

}  // namespace qvx::core

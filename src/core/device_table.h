// One device object per board number, and the board-number check every export makes.
#pragma once

#include <cstdint>

#include "board_access.h"
#include "qvx_tarnel.h"

namespace qvx::core {

// True for board numbers 1 to 10. Otherwise reports 518 "Invalid Board Number " into the
// cluster and returns false: the caller then indexes no table and calls nothing.
bool CheckBoardNumber(int32_t board, ErrorCluster* error);

// The device object of a board number already checked by CheckBoardNumber.
DeviceObject* DeviceObjectOf(int32_t board);

}  // namespace qvx::core

// The boards found by the last discovery, and the model names known by subsystem ID.
#pragma once

#include <cstdint>

#include "board_access.h"

namespace qvx::core {

constexpr int32_t kMaxBoards = 10;
constexpr uint16_t kBoardVendorId = 0x10B5;

struct BoardRecord {
    int32_t boardNumber;  // 1 to 10; 0 marks a free record
    uint8_t bus;
    uint8_t slot;
    DeviceKey deviceKey;  // exactly as the board-access library returned it
};

// Written only by discovery; readers look at records below BoardCount() only.
const BoardRecord& BoardAt(int32_t position);
int32_t BoardCount();

// Model name of a subsystem ID; "Unknown" when no model row holds it.
const char* LookupModelName(uint16_t subsystemId);

// Enumerates devices, keeps the boards, writes the report (when report is not null) and
// returns the number of boards kept.
int32_t DiscoverBoards(char* report);

}  // namespace qvx::core

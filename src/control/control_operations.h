// The board's control operations: one read-modify-write of a board register each, confined to
// the operation's bits. Each returns the final write's result: 512 or the failure status.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::control {

int32_t Initialize(int32_t board, ErrorCluster* error);
int32_t InitiateAutocal(int32_t board, ErrorCluster* error);
int32_t SetInputMode(int32_t board, ErrorCluster* error, int32_t mode);
int32_t SetOutputMode(int32_t board, ErrorCluster* error, int32_t mode);
int32_t ClearInputBuffer(int32_t board, ErrorCluster* error);
int32_t ClearOutputBuffer(int32_t board, ErrorCluster* error);
int32_t SetActiveChannels(int32_t board, ErrorCluster* error, int32_t selection,
                          int32_t channelValue);

// What SetInputMode and SetActiveChannels last set on a board with success, since load or the
// last ForgetRecordedSettings: a run description records it. Caller's thread only.
struct RecordedSettings {
    bool inputModeSet;
    int32_t inputMode;
    bool channelsSet;
    int32_t channelSelection;
    int32_t channelValue;
};
// Board numbers 1 to 10; any other gets a record with nothing set.
const RecordedSettings& RecordedSettingsOf(int32_t board);
void ForgetRecordedSettings();

// Starts the calibration and blocks until the board's interrupt says it has ended (or 10 s
// have passed): the calibration status (0 or 1), 170 after the time-out, 85 without an event.
int32_t RunAutocal(int32_t board, ErrorCluster* error);

// What QVX_Autocal returns for a board number it refuses.
constexpr int32_t kAutocalTimedOut = 170;

}  // namespace qvx::control

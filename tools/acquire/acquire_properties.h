// What qvx_acquire adds to the library's run description (QVX_Set_Run_Property): its own
// settings, the simulator's per device, the data layout of the simulator's words, the length
// asked for and why the run stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "channel_layout.h"
#include "zreb_sim.h"

namespace qvx::tools {

struct RunProperty {
    std::string name;
    std::string value;
};

struct SimulatedDevice {
    int32_t device = 0;  // the simulator's device number, as its Sim_* functions take it
    SimBoardSettings settings{};
};

// What the program knows of the rig when the run starts.
struct RigFacts {
    bool simulator = false;
    std::vector<SimulatedDevice> devices;  // every simulated device whose settings were read
    // The simulator's device of board A (and of board B), in record order; empty when unknown.
    std::vector<int32_t> recordDevices;
};

// "pattern", "sine", "ramp"; another mode by its number.
std::string DataModeName(int32_t mode);

// The data of each record board as the reader's data_a and data_b name it: the simulator's
// mode, "board" for a real board's samples; empty when it cannot be told.
std::vector<std::string> RecordData(const AcquireOptions& options, const RigFacts& rig);

// The channels the simulator interleaves for a QVX_Set_Active_Channels selection: 1, 2, 4 or
// 8 by its low two bits, or for selection 4 the channel value (1 to 32).
uint32_t SimulatedChannels(int selection, int channelValue);

// The layout of the simulator's words in a data mode: the pattern's running index (one
// channel), or a waveform's 16-bit value with the channel number in bits 16-23, scaled to a
// demonstration range of -10 V to +10 V. Empty for a mode it does not know.
std::optional<ChannelLayout> SimulatedLayout(int32_t dataMode, uint32_t channels);

// The library takes this many properties; the stop reason comes on top of them.
inline constexpr std::size_t kMostRunProperties = 255;

// Everything but the stop reason, which only the end of the run knows. The simulator's
// devices are listed, the record's boards first, as long as the library takes them.
std::vector<RunProperty> RunProperties(const AcquireOptions& options, const RigFacts& rig);

// The property that says why the run stopped.
inline constexpr const char* kStopReasonProperty = "acquire.stop_reason";

// How the run ended, for the summary: "stopped early by Ctrl-C after 1.2 of 120 s", or that
// it ran as long as asked. stopper: what set the stop flag (the panel's Stop sets it too).
std::string EndOfRun(const AcquireOptions& options, bool stopped, double seconds, uint64_t blocks,
                     const char* stopper = "Ctrl-C");

}  // namespace qvx::tools

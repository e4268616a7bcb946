// The run's properties: names of the well-known ones (data_a, data_b, sample_rate, title,
// layout.X.*) as the readers take them, the rest under "acquire." and "sim.device.N.".
#include "acquire_properties.h"

#include <algorithm>
#include <cstdio>

#include "board_calls.h"
#include "qvx_version.h"

namespace qvx::tools {
namespace {

// Shortest text that reads back as the same number: "3", "0.25", "1e+06".
std::string Number(double value) {
    // The longest result, such as "-1.23456789012345e-308", has 22 characters, so 32 bytes hold it
    // with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string FunctionName(int32_t function) {
    // The sign is tested first because the cast would turn -1 into 4294967295. A number that is no
    // board function is written as digits, so the property still shows it.
    if (function < 0 || !zreb::IsBoardFunction(static_cast<uint32_t>(function))) {
        return std::to_string(function);
    }
    return zreb::CallOf(zreb::FunctionOfNumber(static_cast<uint32_t>(function))).shortName;
}

// Writes each fault in the FUNCTION:N:STATUS form that ParseSimFault reads, separated by spaces.
// Numbers come out in decimal: a fault typed as "dma_transfer:3+:0x10" is listed as
// "DMA_TRANSFER:3+:16".
std::string FaultList(const std::vector<SimFault>& faults) {
    std::string list;
    for (const SimFault& fault : faults) {
        if (!list.empty()) list += ' ';
        list += (fault.anyCall ? std::string("ANY") : FunctionName(fault.function)) + ':' +
                std::to_string(fault.countdown) + (fault.persistent ? "+" : "") + ':' +
                std::to_string(fault.status);
    }
    return list;
}

std::string DelayList(const std::vector<SimDelay>& delays) {
    std::string list;
    for (const SimDelay& delay : delays) {
        if (!list.empty()) list += ' ';
        list += FunctionName(delay.function) + ':' + std::to_string(delay.ms);
    }
    return list;
}

// The result points into rig.devices, so it holds only while that vector is unchanged;
// RunProperties also compares these addresses to tell devices apart. Null means that the rig has
// no device of that number.
const SimulatedDevice* FindDevice(const RigFacts& rig, int32_t device) {
    for (const SimulatedDevice& candidate : rig.devices) {
        if (candidate.device == device) return &candidate;
    }
    return nullptr;
}

// Data {"sine", "ramp"} with the default block size gives "qvx_acquire: boards 1 and 2, blocks of
// 1024 words, sine and ramp"; two equal names are written once. An empty first name leaves the
// data out entirely, even if the second is known.
std::string Title(const AcquireOptions& options, const std::vector<std::string>& data) {
    std::string title =
        options.boards == 2 ? "qvx_acquire: boards 1 and 2" : "qvx_acquire: board 1";
    title += ", blocks of " + std::to_string(options.blockWords) + " words";
    if (!data.empty() && !data.front().empty()) {
        title += ", " + data.front();
        if (data.size() == 2 && data[1] != data[0] && !data[1].empty()) title += " and " + data[1];
    }
    return title;
}

constexpr int kChannelValueSelection = 4;
constexpr uint32_t kMostSimulatedChannels = 32;
// The demonstration range: the 16-bit value's 65,536 steps over 20 V, from -10 V.
constexpr double kVoltsPerStep = 20.0 / 65536.0;
constexpr double kLowestVolts = -10.0;

}  // namespace

// Selections other than 4 use only their low two bits: 0, 1, 2 and 3 give 1, 2, 4 and 8 channels.
uint32_t SimulatedChannels(int selection, int channelValue) {
    if (selection != kChannelValueSelection) return 1u << (static_cast<uint32_t>(selection) & 3u);
    // The value goes to bits 12-31 of the register, which drops its top 12 bits.
    const uint32_t count = static_cast<uint32_t>(channelValue) & 0xFFFFFu;
    // Raises 0 to 1, which matters because RunProperties divides the block size by the channel
    // count, and lowers 40 to 32.
    return std::clamp<uint32_t>(count, 1, kMostSimulatedChannels);
}

// For sine and ramp a word holds a 16-bit value with a tag in the eight bits above it. Word
// 0x028000 has tag 2 and value 0x8000, and 32768 * 20 / 65536 - 10 is 0 V; value 0 is -10 V. A
// mode outside the three known ones gets no layout.
std::optional<ChannelLayout> SimulatedLayout(int32_t dataMode, uint32_t channels) {
    ChannelLayout layout;
    if (dataMode == SIM_DATA_PATTERN) {
        // The pattern ignores the channels: every word carries the board's running index.
        layout.names = {"index"};
        layout.valueMask = SIM_PATTERN_INDEX_MASK;
        return layout;
    }
    if (dataMode != SIM_DATA_SINE && dataMode != SIM_DATA_RAMP) return std::nullopt;
    layout.channels = channels;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        layout.names.push_back("ch" + std::to_string(channel));
    }
    layout.valueMask = 0xFFFFu;
    layout.scale = kVoltsPerStep;
    layout.offset = kLowestVolts;
    layout.unit = std::string("V");  // not from the literal: GCC 12 at -O3 warns falsely
    layout.tagMask = 0xFF0000u;
    layout.tagShift = 16;
    return layout;
}

// RunProperties turns these words back into modes, and --sim-data accepts the same ones, so a
// changed spelling has to change in all three places. An unknown mode still gets a readable text
// such as "mode 7".
std::string DataModeName(int32_t mode) {
    switch (mode) {
        case SIM_DATA_PATTERN:
            return "pattern";
        case SIM_DATA_SINE:
            return "sine";
        case SIM_DATA_RAMP:
            return "ramp";
        default:
            return "mode " + std::to_string(mode);
    }
}

// Returns exactly one entry per requested board, so an index into the result is a board index.
// Hardware gives "board", and an empty entry means the simulator's mode isn't known; callers have
// to skip it.
std::vector<std::string> RecordData(const AcquireOptions& options, const RigFacts& rig) {
    std::vector<std::string> data;
    for (int board = 0; board < options.boards; ++board) {
        if (!rig.simulator) {
            data.push_back("board");
            continue;
        }
        // recordDevices may name fewer devices than the boards asked for, so the index is checked
        // before use. A missing entry and a number FindDevice doesn't know both lead to the
        // fallback below.
        const SimulatedDevice* device =
            static_cast<std::size_t>(board) < rig.recordDevices.size()
                ? FindDevice(rig, rig.recordDevices[static_cast<std::size_t>(board)])
                : nullptr;
        if (device != nullptr) {
            data.push_back(DataModeName(device->settings.dataMode));
        } else {
            // The option applies to every device; without it the settings file may say
            // anything.
            data.push_back(options.simDataMode ? DataModeName(*options.simDataMode) : "");
        }
    }
    return data;
}

// The order of the additions matters: the title, data, layout and acquire properties go in first,
// and the devices then share whatever room is left below kMostRunProperties.
std::vector<RunProperty> RunProperties(const AcquireOptions& options, const RigFacts& rig) {
    std::vector<RunProperty> properties;
    const auto add = [&](std::string name, std::string value) {
        properties.push_back({std::move(name), std::move(value)});
    };
    const std::vector<std::string> data = RecordData(options, rig);
    add("title", Title(options, data));
    static const char* const kDataNames[] = {"data_a", "data_b"};
    // The limit of 2 matches the two entries of kDataNames.
    for (std::size_t board = 0; board < data.size() && board < 2; ++board) {
        if (!data[board].empty()) add(kDataNames[board], data[board]);
    }
    // The layout of the simulator's words where its mode is known. Channels that do not
    // divide the block would start blocks with other channels than the first: no layout.
    const uint32_t channels = SimulatedChannels(options.channelSelection, options.channelValue);
    for (std::size_t board = 0; board < data.size() && board < 2; ++board) {
        // Names other than these three, such as "board", "mode 7" or an empty one, give an empty
        // mode and therefore no layout. The explicit optional in the last branch gives the whole
        // expression its optional type.
        const std::optional<int32_t> mode = data[board] == "pattern" ? SIM_DATA_PATTERN
                                            : data[board] == "sine"  ? SIM_DATA_SINE
                                            : data[board] == "ramp"  ? SIM_DATA_RAMP
                                                                     : std::optional<int32_t>();
        const std::optional<ChannelLayout> layout =
            mode ? SimulatedLayout(*mode, channels) : std::nullopt;
        // With 1024 words, 8 channels divide evenly, but 3 leave a remainder of 1, so the second
        // block would begin with the second channel.
        if (!layout || options.blockWords % layout->channels != 0) continue;
        for (auto& [name, value] : LayoutProperties(*layout, static_cast<int>(board))) {
            add(std::move(name), std::move(value));
        }
    }
    // One rate for the record's boards gives the reader a time axis; boards that differ get
    // none, their own rates are under sim.device.
    std::vector<uint32_t> rates;
    for (int32_t number : rig.recordDevices) {
        if (const SimulatedDevice* device = FindDevice(rig, number))
            rates.push_back(device->settings.sampleRate);
    }
    // A record device that wasn't found leaves rates shorter than the board count, and then no
    // rate is written. The size test comes before rates[1], which doesn't exist for a single
    // board.
    if (!rates.empty() && rates.size() == static_cast<std::size_t>(options.boards) &&
        (rates.size() == 1 || rates[0] == rates[1]) && rates[0] != 0) {
        add("sample_rate", std::to_string(rates[0]));
    }
    add("acquire.version", QVX_VERSION_STRING);
    // The test for seconds comes last because ParseAcquireOptions sets seconds to 0 for the other
    // two kinds of run, so the value means something only here.
    if (options.untilStopped) {
        add("acquire.until_stopped", "true");
    } else if (options.blocks != 0) {
        add("acquire.blocks", std::to_string(options.blocks));
    } else {
        add("acquire.seconds", Number(options.seconds));
    }
    if (options.keepGoing) add("acquire.keep_going", "true");
    if (!options.simFaults.empty()) add("acquire.sim_faults", FaultList(options.simFaults));
    if (!options.simDelays.empty()) add("acquire.sim_delays", DelayList(options.simDelays));
    // The record's boards first: a rig of many devices is cut off at the library's limit.
    std::vector<const SimulatedDevice*> devices;
    for (int32_t number : rig.recordDevices) {
        if (const SimulatedDevice* device = FindDevice(rig, number)) devices.push_back(device);
    }
    for (const SimulatedDevice& device : rig.devices) {
        // Compares addresses, so a device already placed at the front isn't listed a second time.
        if (std::find(devices.begin(), devices.end(), &device) == devices.end())
            devices.push_back(&device);
    }
    // Must equal the number of add calls in the loop below, since the room check depends on it.
    constexpr std::size_t kPerDevice = 5;
    std::size_t listed = 0;
    for (const SimulatedDevice* device : devices) {
        // A device is written whole or not at all, and one more place is kept for
        // sim.devices_not_listed. With 20 properties present, the next device goes in only if the
        // limit is at least 26.
        if (properties.size() + kPerDevice + 1 > kMostRunProperties) break;
        const std::string prefix = "sim.device." + std::to_string(device->device) + '.';
        const SimBoardSettings& s = device->settings;
        add(prefix + "data", DataModeName(s.dataMode));
        add(prefix + "sample_rate", std::to_string(s.sampleRate));
        add(prefix + "autocal_ms", std::to_string(s.autocalMs));
        add(prefix + "autocal_passes", s.autocalPassed != 0 ? "true" : "false");
        add(prefix + "fifo_words", std::to_string(s.fifoWords));
        ++listed;
    }
    if (listed < devices.size())
        add("sim.devices_not_listed", std::to_string(devices.size() - listed));
    return properties;
}

// Words the end of the run from how it was meant to end and how it did. A run of 100 blocks
// stopped by "Ctrl-C" after 40 gives "stopped early by Ctrl-C after 40 of 100 blocks".
std::string EndOfRun(const AcquireOptions& options, bool stopped, double seconds, uint64_t blocks,
                     const char* stopper) {
    char text[128];
    // Comes first because being stopped is the expected end of such a run, so it isn't called
    // early whatever stopped says.
    if (options.untilStopped) {
        std::snprintf(text, sizeof text, "stopped by %s after %.1f s, as asked", stopper, seconds);
    } else if (!stopped) {
        if (options.blocks != 0) {
            // The casts match %llu on platforms where uint64_t is unsigned long.
            std::snprintf(text, sizeof text, "after the %llu blocks asked for",
                          static_cast<unsigned long long>(options.blocks));
        } else {
            std::snprintf(text, sizeof text, "after the %s s asked for",
                          Number(options.seconds).c_str());
        }
    } else if (options.blocks != 0) {
        std::snprintf(text, sizeof text, "stopped early by %s after %llu of %llu blocks", stopper,
                      static_cast<unsigned long long>(blocks),
                      static_cast<unsigned long long>(options.blocks));
    } else {
        std::snprintf(text, sizeof text, "stopped early by %s after %.1f of %s s", stopper, seconds,
                      Number(options.seconds).c_str());
    }
    return text;
}

}  // namespace qvx::tools

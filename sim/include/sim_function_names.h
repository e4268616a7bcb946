// The board-access functions by name, for the places a person names one: the simulator's
// settings file and the acquisition program's fault options. C++ only, header only, so a
// host needs nothing of the simulator's library to read the names.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zreb_sim.h"

namespace zreb::sim {

struct FunctionName {
    const char* shortName;  // as in the SimFunction enumerators, without "SIM_"
    const char* apiName;    // the board-access library's own name
    int32_t function;
};

inline constexpr FunctionName kFunctionNames[] = {
    {"DEVICE_FIND", "PlxPci_DeviceFind", SIM_DEVICE_FIND},
    {"DEVICE_OPEN", "PlxPci_DeviceOpen", SIM_DEVICE_OPEN},
    {"DEVICE_CLOSE", "PlxPci_DeviceClose", SIM_DEVICE_CLOSE},
    {"BAR_READ", "PlxPci_PciBarSpaceRead", SIM_BAR_READ},
    {"BAR_WRITE", "PlxPci_PciBarSpaceWrite", SIM_BAR_WRITE},
    {"INTERRUPT_ENABLE", "PlxPci_InterruptEnable", SIM_INTERRUPT_ENABLE},
    {"INTERRUPT_DISABLE", "PlxPci_InterruptDisable", SIM_INTERRUPT_DISABLE},
    {"REGISTER_NOTIFICATION", "ZR_RegisterForNotification", SIM_REGISTER_NOTIFICATION},
    {"CANCEL_NOTIFICATION", "ZR_CancelNotification", SIM_CANCEL_NOTIFICATION},
    {"DMA_CHANNEL_OPEN", "PlxPci_DmaChannelOpen", SIM_DMA_CHANNEL_OPEN},
    {"DMA_TRANSFER", "PlxPci_DmaTransferUserBuffer", SIM_DMA_TRANSFER},
    {"DMA_CHANNEL_CLOSE", "PlxPci_DmaChannelClose", SIM_DMA_CHANNEL_CLOSE},
};

inline bool SameLettersIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A function by its short or its full name, letter case ignored.
inline std::optional<int32_t> FunctionByName(std::string_view name) {
    for (const FunctionName& entry : kFunctionNames) {
        if (SameLettersIgnoringCase(name, entry.shortName) ||
            SameLettersIgnoringCase(name, entry.apiName)) {
            return entry.function;
        }
    }
    return std::nullopt;
}

}  // namespace zreb::sim

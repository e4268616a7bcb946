// How a board-access call's arguments go into its call-log entry: one layout for the driver
// model's calls and for a replay's, whose logs must read the same.
#pragma once

#include <cstdint>
#include <cstring>

#include "board_access.h"
#include "board_registers.h"
#include "records.h"
#include "zreb_sim.h"

namespace zreb::sim {

// Each helper copies one kind of argument into fixed positions of SimCall::args and checks
// nothing, so a call that is about to be refused can still be logged. Positions whose value would
// come from a null pointer are left alone. Helpers can be combined on one call where their
// positions do not overlap: LogSelection fills 0 to 2 and LogEventHandle 3 and 4.
inline void LogKeyAddress(const DeviceKey* key, SimCall& log) {
    if (key == nullptr) return;
    const KeyAddress address = ReadKeyAddress(*key);
    log.args[0] = address.bus;
    log.args[1] = address.slot;
    log.args[2] = address.vendorId;
}

// Returns the word a register write carries (0 for a read or another size).
inline uint32_t LogBarArguments(bool write, uint32_t space, uint32_t offset, const void* buffer,
                                uint32_t byteCount, uint32_t accessCode, uint32_t finalFlag,
                                SimCall& log) {
    log.args[0] = space;
    log.args[1] = offset;
    log.args[2] = byteCount;
    log.args[3] = accessCode;
    log.args[4] = finalFlag;
    // Recorded on its own because a 0 in args[5] does not tell a zero word from a missing buffer.
    log.args[6] = buffer != nullptr ? 1 : 0;
    uint32_t value = 0;
    // For a read the word is not known yet; BarAccess stores it in args[5] once the register has
    // been read.
    if (write && buffer != nullptr && byteCount == kRegisterBytes) {
        std::memcpy(&value, buffer, sizeof value);
        log.args[5] = value;
    }
    return value;
}

inline void LogSelection(const InterruptSelection* selection, SimCall& log) {
    if (selection == nullptr) return;
    for (int i = 0; i < 3; ++i) log.args[i] = selection->words[i];
}

inline void LogEventHandle(const NotifyObject* notify, SimCall& log) {
    if (notify == nullptr) return;
    // Widened first, so that the shift by 32 is defined for a narrower handle type too.
    const auto handle = static_cast<uint64_t>(notify->eventHandle);
    log.args[3] = static_cast<uint32_t>(handle);
    log.args[4] = static_cast<uint32_t>(handle >> 32);
}

inline void LogChannelOpen(uint32_t channel, const DmaChannelProperties* properties, SimCall& log) {
    log.args[0] = channel;
    if (properties == nullptr) return;
    for (int i = 0; i < 3; ++i) log.args[1 + i] = properties->bytes[i];
}

inline void LogTransferRequest(uint32_t channel, const DmaTransferDescriptor* descriptor,
                               uint64_t timeoutMs, SimCall& log) {
    log.args[0] = channel;
    // Stored before the null check, so the timeout is logged even without a descriptor. The low
    // half comes first: 0x100000005 gives 5 here and 1 in args[8].
    log.args[7] = static_cast<uint32_t>(timeoutMs);
    log.args[8] = static_cast<uint32_t>(timeoutMs >> 32);
    if (descriptor == nullptr) return;
    DmaTransferDescriptor request{};
    std::memcpy(&request, descriptor, sizeof request);
    log.args[1] = static_cast<uint32_t>(request.userAddress);
    log.args[2] = static_cast<uint32_t>(request.userAddress >> 32);
    log.args[3] = request.reserved;
    log.args[4] = request.localAddress;
    log.args[5] = request.byteCount;
    log.args[6] = request.direction;
}

}  // namespace zreb::sim

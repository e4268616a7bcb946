// Board-access calls for DMA: channels, and block transfers between the board's data ports
// and the caller's memory, an input transfer waiting for its words up to its time-out.
#include <algorithm>
#include <cstring>

#include "call_arguments.h"
#include "call_scope.h"

namespace zreb::sim {
namespace {

constexpr uint32_t kChannels = 2;
constexpr uint64_t kLongestTimeoutMs = 24ULL * 3600 * 1000;  // keeps deadlines representable

uint32_t DmaSource(uint32_t channel) { return channel == 0 ? kBridgeDma0 : kBridgeDma1; }

// The copy into and out of the caller's memory goes through a real memcpy call, never one the
// compiler expands inline, so a race detector sees the DMA's accesses to the caller's buffer.
// The FIFO copies whole stretches with it, so the caller's buffer needs no alignment; words
// made as they leave the FIFO are stored by the simulator's own code, which it sees anyway.
void* (*volatile g_copyUserMemory)(void*, const void*, std::size_t) = std::memcpy;

}  // namespace

uint32_t Simulator::DmaChannelOpen(DeviceObject* object, uint32_t channel,
                                   DmaChannelProperties* properties) {
    CallScope call(*this, SIM_DMA_CHANNEL_OPEN);
    SimCall& log = call.Log();
    uint32_t openId = 0;
    const int32_t device = ValidDevice(object, &openId);
    log.device = device;
    LogChannelOpen(channel, properties, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr || properties == nullptr) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    if (channel >= kChannels) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    DmaChannelState& state = devices_[static_cast<std::size_t>(device)]->channels[channel];
    if (state.open) return call.Finish(SIM_STATUS_CHANNEL_BUSY);
    state.open = true;
    ++state.session;
    state.ownerOpenId = openId;
    std::memcpy(state.properties, properties->bytes, sizeof state.properties);
    return call.Finish(SIM_STATUS_SUCCESS);
}

uint32_t Simulator::DmaChannelClose(DeviceObject* object, uint32_t channel) {
    CallScope call(*this, SIM_DMA_CHANNEL_CLOSE);
    const int32_t device = ValidDevice(object, nullptr);
    call.Log().device = device;
    call.Log().args[0] = channel;
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    if (channel >= kChannels) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    DmaChannelState& state = devices_[static_cast<std::size_t>(device)]->channels[channel];
    if (!state.open) return call.Finish(SIM_STATUS_CHANNEL_CLOSED);
    state.open = false;
    ++state.session;
    dataChanged_.NotifyAll();  // a transfer waiting on this channel gives up
    return call.Finish(SIM_STATUS_SUCCESS);
}

uint32_t Simulator::DmaTransfer(DeviceObject* object, uint32_t channel,
                                DmaTransferDescriptor* descriptor, uint64_t timeoutMs) {
    CallScope call(*this, SIM_DMA_TRANSFER);
    SimCall& log = call.Log();
    uint32_t openId = 0;
    const int32_t device = ValidDevice(object, &openId);
    log.device = device;
    LogTransferRequest(channel, descriptor, timeoutMs, log);
    DmaTransferDescriptor request{};
    if (descriptor != nullptr) std::memcpy(&request, descriptor, sizeof request);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr || descriptor == nullptr) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    if (channel >= kChannels) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    SimDevice* target = devices_[static_cast<std::size_t>(device)].get();
    if (!target->channels[channel].open) return call.Finish(SIM_STATUS_CHANNEL_CLOSED);
    if (request.byteCount % 4 != 0) return call.Finish(SIM_STATUS_INVALID_SIZE);
    const bool fromBoard =
        request.direction == kDirectionFromBoard && request.localAddress == kInputDataPort;
    const bool toBoard =
        request.direction == kDirectionToBoard && request.localAddress == kOutputDataPort;
    if (!fromBoard && !toBoard) return call.Finish(SIM_STATUS_INVALID_ADDRESS);
    const uint32_t words = request.byteCount / 4;
    if (words == 0) return call.Finish(SIM_STATUS_SUCCESS);  // nothing moves, nothing is raised
    if (request.userAddress == 0 ||
        static_cast<uintptr_t>(request.userAddress) != request.userAddress) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    // A block larger than the FIFO could never be complete.
    if (words > target->board.FifoCapacity()) return call.Finish(SIM_STATUS_INVALID_SIZE);
    auto* user = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request.userAddress));

    if (fromBoard) {
        status = TransferIn(device, openId, channel, user, words, timeoutMs, call.Lock());
        if (status != SIM_STATUS_SUCCESS) return call.Finish(status);
        target = devices_[static_cast<std::size_t>(device)].get();  // the wait let go of the lock
    } else {
        target->board.PutOutput(user, words, Now(), g_copyUserMemory);
    }
    // The clock thread announces the completion once the call is over.
    if ((target->bridgeEnables & DmaSource(channel)) != 0) {
        pendingDmaDone_.push_back(DmaDone{device, DmaSource(channel)});
    }
    return call.Finish(SIM_STATUS_SUCCESS);
}

uint32_t Simulator::TransferIn(int32_t device, uint32_t openId, uint32_t channel, uint8_t* user,
                               uint32_t words, uint64_t timeoutMs,
                               std::unique_lock<std::mutex>& lock) {
    TimePoint now = Now();
    const TimePoint deadline =
        now + std::chrono::milliseconds(std::min(timeoutMs, kLongestTimeoutMs));
    const uint32_t session = devices_[static_cast<std::size_t>(device)]->channels[channel].session;
    for (;;) {
        // Nothing of the device is held across the wait: a reset may replace it meanwhile.
        if (opens_.count(openId) == 0) return SIM_STATUS_INVALID_OBJECT;
        SimDevice& target = *devices_[static_cast<std::size_t>(device)];
        const DmaChannelState& state = target.channels[channel];
        if (!state.open || state.session != session) return SIM_STATUS_CHANNEL_CLOSED;
        target.board.Advance(now);
        if (target.board.InputCount() >= words) break;
        if (now >= deadline) return SIM_STATUS_TIMEOUT;
        // Asleep until the words are due unless a call changes the board or the channel.
        PlanClock(now);
        dataChanged_.WaitUntil(lock, std::min(deadline, target.board.TimeInputReaches(words)));
        now = Now();
    }
    // Straight from the FIFO into the caller's buffer: one copy, two when the ring wraps.
    devices_[static_cast<std::size_t>(device)]->board.TakeInput(user, words, now, g_copyUserMemory);
    return SIM_STATUS_SUCCESS;
}

}  // namespace zreb::sim

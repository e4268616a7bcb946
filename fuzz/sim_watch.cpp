// The fuzzer's view of the simulated rig, built from the simulator's call log and state.
#include "sim_watch.h"

#include <algorithm>
#include <set>

#include "host_side.h"
#include "zreb_sim.h"

namespace qvx::fuzz {
namespace {

constexpr uint32_t kSuccess = SIM_STATUS_SUCCESS;
constexpr uint32_t kBoardControl = 0;
constexpr uint32_t kInterruptControl = 4;
constexpr uint32_t kInputModeMask = 0x7;
constexpr uint32_t kSamplingMode = 1;
constexpr uint32_t kBridgeLocal = 0x1;
constexpr int32_t kGroups = 3;

int64_t HandleOf(const SimCall& call) {
    return static_cast<int64_t>(uint64_t{call.args[3]} | (uint64_t{call.args[4]} << 32));
}

// The first group of InterruptControl that selects a source, or -1.
int32_t SelectingGroup(int32_t device) {
    const uint32_t control = Sim_PeekRegister(device, kInterruptControl);
    for (int32_t group = 0; group < kGroups; ++group) {
        if (((control >> (4 * group)) & 0x7) != 0) return group;
    }
    return -1;
}

}  // namespace

void SimWatch::BeginInput(std::vector<int32_t> boardDevices) {
    boardDevices_ = std::move(boardDevices);
    libraryRegistrations_.clear();
    faultsArmed_ = false;
    Sim_ClearCallLog();
}

void SimWatch::Absorb() {
    const HostSide& host = HostSide::Get();
    const uint32_t size = Sim_CallLogSize();
    for (uint32_t i = 0; i < size; ++i) {
        SimCall call{};
        if (Sim_GetCall(i, &call) != 1) break;
        if (call.status != kSuccess || call.device < 0) continue;
        const int32_t device = call.device;
        switch (call.function) {
            case SIM_REGISTER_NOTIFICATION:
                if (!host.IsOwnEvent(HandleOf(call))) {
                    libraryRegistrations_.push_back({device, HandleOf(call)});
                }
                break;
            case SIM_CANCEL_NOTIFICATION: {
                const int64_t handle = HandleOf(call);
                auto found = std::find_if(
                    libraryRegistrations_.begin(), libraryRegistrations_.end(),
                    [&](const Registration& r) { return r.device == device && r.eventHandle == handle; });
                if (found != libraryRegistrations_.end()) libraryRegistrations_.erase(found);
                break;
            }
            case SIM_DEVICE_CLOSE:
                // A close ends every registration made through the object.
                std::erase_if(libraryRegistrations_,
                              [&](const Registration& r) { return r.device == device; });
                break;
            default:
                break;
        }
    }
    Sim_ClearCallLog();
}

int32_t SimWatch::DeviceOf(int32_t board) const {
    if (board < 1 || board > static_cast<int32_t>(boardDevices_.size())) return -1;
    return boardDevices_[static_cast<std::size_t>(board - 1)];
}

bool SimWatch::BoardOpen(int32_t board) const {
    const int32_t device = DeviceOf(board);
    return device >= 0 && Sim_OpenObjectCount(device) > 0;
}

std::vector<SimWatch::Registration> SimWatch::ReachableRegistrations() const {
    std::vector<Registration> reachable;
    for (const Registration& registration : libraryRegistrations_) {
        const int32_t device = registration.device;
        if (Sim_OpenObjectCount(device) == 0) continue;
        if ((Sim_BridgeEnables(device) & kBridgeLocal) == 0) continue;
        if (SelectingGroup(device) < 0) continue;
        reachable.push_back(registration);
    }
    return reachable;
}

int SimWatch::ReachableLibraryEvents() const {
    std::set<int64_t> events;
    for (const Registration& registration : ReachableRegistrations()) {
        events.insert(registration.eventHandle);
    }
    return static_cast<int>(events.size());
}

void SimWatch::RaiseForLibraryEvents() const {
    std::set<int32_t> devices;
    for (const Registration& registration : ReachableRegistrations()) {
        devices.insert(registration.device);
    }
    for (int32_t device : devices) Sim_RaiseSource(device, SelectingGroup(device));
}

void SimWatch::KeepSampling() const {
    const int32_t devices = Sim_DeviceCount();
    for (int32_t device = 0; device < devices; ++device) {
        const uint32_t control = Sim_PeekRegister(device, kBoardControl);
        if ((control & kInputModeMask) == 0) {
            Sim_PokeRegister(device, kBoardControl, control | kSamplingMode);
        }
    }
}

}  // namespace qvx::fuzz

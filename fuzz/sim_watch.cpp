// The fuzzer's view of the simulated rig, built from the simulator's call log and state.
#include "sim_watch.h"

#include <algorithm>
#include <set>

#include "board_registers.h"
#include "host_side.h"
#include "zreb_sim.h"

namespace qvx::fuzz {
namespace {

// Replays the simulator's call log into a list of event registrations in force, then combines it
// with the current registers to tell whether a wait would end at once. BeginInput starts from an
// empty list. Absorb must run after library calls and before the questions, which read the list
// and not the log. ExpectSetup has to precede the Absorb that reads a set-up, as only then are the
// two event handles renewed.
constexpr uint32_t kSuccess = SIM_STATUS_SUCCESS;
using board_regs::kBoardControl;
using board_regs::kInputModeMask;
using board_regs::kInterruptControl;
constexpr uint32_t kSamplingMode = 1;
constexpr uint32_t kBridgeLocal = 0x1;
constexpr int32_t kGroups = static_cast<int32_t>(board_regs::kGroupCount);

int64_t HandleOf(const SimCall& call) {
    // Joins the low half in args[3] with the high half in args[4]: 0x10 and 0x1 give 0x100000010.
    // Widening comes first because a 32-bit value cannot be shifted by 32.
    return static_cast<int64_t>(uint64_t{call.args[3]} | (uint64_t{call.args[4]} << 32));
}

// The first group of InterruptControl that selects a source, or -1.
int32_t SelectingGroup(int32_t device) {
    const uint32_t control = Sim_PeekRegister(device, kInterruptControl);
    for (int32_t group = 0; group < kGroups; ++group) {
        // Each group has four bits, of which the lower three select a source. Control 0x30 gives
        // group 1, while 0x8 selects nothing in group 0.
        if (((control >> (4 * group)) & 0x7) != 0) return group;
    }
    return -1;
}

}  // namespace

void SimWatch::BeginInput(std::vector<int32_t> boardDevices) {
    boardDevices_ = std::move(boardDevices);
    libraryRegistrations_.clear();
    eventA_ = 0;
    eventB_ = 0;
    readingSetup_ = false;
    faultsArmed_ = false;
    // Drops calls logged before this input, which Absorb would otherwise count as the library's.
    Sim_ClearCallLog();
}

void SimWatch::Absorb() {
    const HostSide& host = HostSide::Get();
    const uint32_t size = Sim_CallLogSize();
    // The first registration of a set-up goes to eventA_, later ones to eventB_. A one-board
    // set-up leaves the old eventB_ in place, so it is only meaningful when both events are asked
    // for.
    int setupRegistrations = 0;
    for (uint32_t i = 0; i < size; ++i) {
        SimCall call{};
        if (Sim_GetCall(i, &call) != 1) break;
        // A set-up's registrations name its events, whether the simulator accepted them or not.
        if (readingSetup_ && call.function == SIM_REGISTER_NOTIFICATION &&
            !host.IsOwnEvent(HandleOf(call))) {
            (setupRegistrations++ == 0 ? eventA_ : eventB_) = HandleOf(call);
        }
        // Calls that failed or name no device change no registration. This test follows the naming
        // above, which counts refused registrations too.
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
                auto found = std::find_if(libraryRegistrations_.begin(),
                                          libraryRegistrations_.end(), [&](const Registration& r) {
                                              return r.device == device && r.eventHandle == handle;
                                          });
                // Removes one entry only, so an event registered twice on a device stays listed
                // after one cancel.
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
    readingSetup_ = false;
    Sim_ClearCallLog();
}

int32_t SimWatch::DeviceOf(int32_t board) const {
    // Board 1 is entry 0; zero, negative and too large numbers give -1.
    if (board < 1 || board > static_cast<int32_t>(boardDevices_.size())) return -1;
    return boardDevices_[static_cast<std::size_t>(board - 1)];
}

bool SimWatch::BoardOpen(int32_t board) const {
    const int32_t device = DeviceOf(board);
    return device >= 0 && Sim_OpenObjectCount(device) > 0;
}

std::vector<int32_t> SimWatch::DevicesSetting(int64_t eventHandle) const {
    // A set, so a device with several registrations of the event is returned once.
    std::set<int32_t> devices;
    if (eventHandle == 0) return {};
    for (const Registration& registration : libraryRegistrations_) {
        const int32_t device = registration.device;
        if (registration.eventHandle != eventHandle) continue;
        if (Sim_OpenObjectCount(device) == 0) continue;
        if ((Sim_BridgeEnables(device) & kBridgeLocal) == 0) continue;
        if (SelectingGroup(device) < 0) continue;
        devices.insert(device);
    }
    return {devices.begin(), devices.end()};
}

bool SimWatch::WaitWakeable(bool bothEvents) const {
    // Event A is needed in both cases; B counts only when both are waited for.
    if (DevicesSetting(eventA_).empty()) return false;
    return !bothEvents || !DevicesSetting(eventB_).empty();
}

void SimWatch::RaiseForWait(bool bothEvents) const {
    // Collected in one set so that a board which sets both events is raised once.
    std::set<int32_t> devices;
    for (int32_t device : DevicesSetting(eventA_)) devices.insert(device);
    if (bothEvents) {
        for (int32_t device : DevicesSetting(eventB_)) devices.insert(device);
    }
    // SelectingGroup cannot give -1 here, because DevicesSetting left out devices without a
    // selected source.
    for (int32_t device : devices) Sim_RaiseSource(device, SelectingGroup(device));
}

void SimWatch::KeepSampling() const {
    const int32_t devices = Sim_DeviceCount();
    for (int32_t device = 0; device < devices; ++device) {
        const uint32_t control = Sim_PeekRegister(device, kBoardControl);
        // Only a board whose input mode bits are all zero is changed; the OR keeps its other
        // control bits.
        if ((control & kInputModeMask) == 0) {
            Sim_PokeRegister(device, kBoardControl, control | kSamplingMode);
        }
    }
}

}  // namespace qvx::fuzz

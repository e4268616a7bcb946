// The driver model's life: the singleton, the rig, device validation, and the clock thread
// that advances every board and sets the events of notifications.
#include "simulator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "event_signal.h"
#include "host_services.h"
#include "settings_loader.h"
#include "thread_wait.h"

namespace zreb::sim {
namespace {

constexpr std::size_t kMaxDevices = 256;  // the find index is 8 bits wide
constexpr auto kTickPeriod = std::chrono::milliseconds(1);

// Two boards of the library's vendor with a device of another vendor between them.
constexpr DeviceIdentity kDefaultRig[] = {
    {0x10B5, 0x2F31, 0x1A, 0x0F, 0x3A11, 1},
    {0x8086, 0x7A10, 0x00, 0x1F, 0x7270, 0},
    {0x10B5, 0x2F31, 0x1B, 0x04, 0x51E1, 2},
};

}  // namespace

Simulator& Simulator::Instance() {
    // Intentionally never freed: see the class comment. The settings file applies once, here.
    static Simulator* const instance = [] {
        auto* simulator = new Simulator();
        ApplyStartupSettings(*simulator);
        return simulator;
    }();
    return *instance;
}

Simulator::Simulator() { InstallDefaultRig(); }

void Simulator::InstallDefaultRig() {
    const TimePoint now = Now();
    for (const DeviceIdentity& identity : kDefaultRig) PlugDevice(identity, now);
}

void Simulator::PlugDevice(const DeviceIdentity& identity, TimePoint now) {
    if (spareDevices_.empty()) {
        devices_.push_back(std::make_unique<SimDevice>(identity, now));
        return;
    }
    devices_.push_back(std::move(spareDevices_.back()));
    spareDevices_.pop_back();
    devices_.back()->Restart(identity, now);
}

void Simulator::DropDeviceState() {
    // The last device taken out is the first put back, so a rig installed again gets the
    // storage it had.
    for (auto device = devices_.rbegin(); device != devices_.rend(); ++device) {
        spareDevices_.push_back(std::move(*device));
    }
    devices_.clear();
    opens_.clear();
    registrations_.clear();
    NoteRegistrationsRemoved();
    pendingDmaDone_.clear();
    // Waiting transfers find their object gone and return.
    dataChanged_.NotifyAll();
}

void Simulator::Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    EndReplay();
    recorder_.Reset();
    DropDeviceState();
    InstallDefaultRig();
    Changed(Now());
    AwaitDeliveries(lock);
}

bool Simulator::SetTimeSource(const SimDiscreteTimeSource* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clockStarted_ || (source != nullptr && !TimeSourceValid(*source))) return false;
    InstallTimeSource(source);
    // The boards' clocks start again on the new time.
    EndReplay();
    recorder_.Reset();
    DropDeviceState();
    InstallDefaultRig();
    return true;
}

void Simulator::ClearDevices() {
    std::unique_lock<std::mutex> lock(mutex_);
    DropDeviceState();
    AwaitDeliveries(lock);
}

int32_t Simulator::AddDevice(const DeviceIdentity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (devices_.size() >= kMaxDevices) return -1;
    const TimePoint now = Now();
    PlugDevice(identity, now);
    Changed(now);
    return static_cast<int32_t>(devices_.size() - 1);
}

int32_t Simulator::DeviceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(devices_.size());
}

int32_t Simulator::FindDeviceByKey(const DeviceKey& key) const {
    const KeyAddress address = ReadKeyAddress(key);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const DeviceIdentity& identity = devices_[i]->identity;
        if (identity.bus == address.bus && identity.slot == address.slot &&
            identity.vendorId == address.vendorId) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t Simulator::ValidDevice(const DeviceObject* object, uint32_t* openId) const {
    if (object == nullptr) return -1;
    const ObjectImage image = ReadDeviceObject(*object);
    if (image.magic != kOpenObjectMagic) return -1;
    const auto open = opens_.find(image.openId);
    if (open == opens_.end() || open->second.device != static_cast<int32_t>(image.deviceIndex)) {
        return -1;
    }
    if (openId != nullptr) *openId = image.openId;
    return open->second.device;
}

void Simulator::ReleaseOpen(uint32_t openId) {
    const auto open = opens_.find(openId);
    if (open == opens_.end()) return;
    SimDevice& device = *devices_[static_cast<std::size_t>(open->second.device)];
    for (DmaChannelState& channel : device.channels) {
        if (channel.open && channel.ownerOpenId == openId) {
            channel.open = false;
            ++channel.session;
        }
    }
    if (std::erase_if(registrations_, [openId](const Registration& entry) {
            return entry.openId == openId;
        }) != 0) {
        NoteRegistrationsRemoved();
    }
    opens_.erase(open);
    dataChanged_.NotifyAll();
}

void Simulator::RaiseSource(int32_t device, int32_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size() || group < 0) return;
    EnsureClockThread();
    devices_[static_cast<std::size_t>(device)]->board.RaiseSource(static_cast<uint32_t>(group));
    Changed(Now());
}

int32_t Simulator::RegistrationCount(int32_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(
        std::count_if(registrations_.begin(), registrations_.end(),
                      [device](const Registration& entry) { return entry.device == device; }));
}

int32_t Simulator::OpenObjectCount(int32_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(
        std::count_if(opens_.begin(), opens_.end(),
                      [device](const auto& entry) { return entry.second.device == device; }));
}

bool Simulator::LocalReachesHost(int32_t device) const {
    if ((devices_[static_cast<std::size_t>(device)]->bridgeEnables & kBridgeLocal) == 0) {
        return false;
    }
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [device](const Registration& entry) {
                           return entry.device == device && (entry.sources & kBridgeLocal) != 0;
                       });
}

void Simulator::Notify(int32_t device, uint32_t source) {
    // Set once the tick is over (DeliverWithoutLock).
    SimDevice& target = *devices_[static_cast<std::size_t>(device)];
    for (const Registration& entry : registrations_) {
        if (entry.device != device || (entry.sources & source) == 0) continue;
        eventsDue_.push_back(entry.eventHandle);
        ++target.notificationsDelivered;
    }
}

void Simulator::DeliverWithoutLock(std::unique_lock<std::mutex>& lock) {
    // Only the clock thread fills eventsDue_ and uses eventsSetting_; swapping keeps both
    // vectors' storage, so a tick allocates nothing.
    eventsSetting_.swap(eventsDue_);
    ++deliveriesTaken_;
    lock.unlock();
    for (const int64_t handle : eventsSetting_) SetRegisteredEvent(handle);
    eventsSetting_.clear();
    TakeLock(lock);
    deliveriesDone_ = deliveriesTaken_;
    deliveryDone_.NotifyAll();
}

void Simulator::AwaitDeliveries(std::unique_lock<std::mutex>& lock) {
    while (deliveriesDone_ < deliveryAwaited_) deliveryDone_.WaitUntil(lock, TimePoint::max());
}

void Simulator::EnsureClockThread() {
    if (clockStarted_) return;
    // On a discrete-event clock the source's timer runs the ticks: no thread waits for them.
    if (SourceHasTimer()) {
        clockStarted_ = true;
        return;
    }
    // The clock thread runs until the process ends, so it pins this module first: a host that
    // unloads the product library, which alone keeps this one loaded, leaves it mapped. The
    // call that fails to pin fails as one whose thread cannot be started.
    if (!host::PinModuleForProcessLife()) throw std::runtime_error("simulator module not pinned");
    void* ticket = AnnounceThread();
    std::thread([this, ticket] {
        EnterThread(ticket);
        ClockLoop();
    }).detach();
    clockStarted_ = true;
}

void Simulator::Changed(TimePoint now) {
    dataChanged_.NotifyAll();
    PlanClock(now);
}

void Simulator::PlanClock(TimePoint now) {
    if (!clockStarted_) return;
    const TimePoint next = NextTick(now);
    if (next >= clockPlanned_) return;  // the clock thread wakes soon enough, and plans again
    clockPlanned_ = next;
    if (SourceHasTimer()) {
        SetSourceTimer(next, &Simulator::OnTimer, this);
    } else {
        clockWake_.NotifyAll();
    }
}

void Simulator::OnTimer(void* simulator) {
    auto& self = *static_cast<Simulator*>(simulator);
    std::lock_guard<std::mutex> lock(self.mutex_);
    const TimePoint now = Now();
    if (now >= self.clockPlanned_) {
        self.lastTick_ = now;
        self.Tick(now);
        self.clockPlanned_ = self.NextTick(now);
        // On a discrete-event clock the events are set in the tick, with the lock held.
        for (const int64_t handle : self.eventsDue_) SetRegisteredEvent(handle);
        self.eventsDue_.clear();
    }
    SetSourceTimer(self.clockPlanned_, &Simulator::OnTimer, simulator);
}

TimePoint Simulator::NextTick(TimePoint now) const {
    TimePoint due = pendingDmaDone_.empty() ? TimePoint::max() : now;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        due = std::min(due, devices_[i]->board.NextServiceTime(
                                now, LocalReachesHost(static_cast<int32_t>(i))));
    }
    // A replay's notifications keep their recorded moments, unmoderated.
    const TimePoint replayDue = replay_ ? replay_->NextNotification() : TimePoint::max();
    if (due <= now || replayDue <= now) return now;
    if (due == TimePoint::max()) return replayDue;
    // Samples arrive without end: a board that raises a threshold interrupt per few samples
    // is served once per tick, as a driver's interrupt moderation would.
    return std::min(std::max(due, lastTick_ + kTickPeriod), replayDue);
}

void Simulator::ClockLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const TimePoint now = Now();
        if (now < clockPlanned_) {
            clockWake_.WaitUntil(lock, clockPlanned_);
            continue;
        }
        lastTick_ = now;
        Tick(now);
        clockPlanned_ = NextTick(now);
        if (!eventsDue_.empty()) DeliverWithoutLock(lock);
    }
}

void Simulator::Tick(TimePoint now) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        SimDevice& device = *devices_[i];
        device.board.Advance(now);
        device.board.ServiceThreshold(LocalReachesHost(index));
        const uint32_t raised = device.board.TakeLocalInterrupts();
        if ((device.bridgeEnables & kBridgeLocal) == 0) continue;  // the bridge drops it
        for (uint32_t n = 0; n < raised; ++n) Notify(index, kBridgeLocal);
    }
    for (const DmaDone& done : pendingDmaDone_) Notify(done.device, done.source);
    pendingDmaDone_.clear();
    if (replay_) DeliverReplayNotifications(now);
}

}  // namespace zreb::sim

// The driver model: the simulated devices, open device objects, the bridge's interrupt
// enables, notification registrations, DMA channels, and the clock thread that drives them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_access.h"
#include "board_model.h"
#include "call_recorder.h"
#include "records.h"
#include "replay/replay_session.h"
#include "time_source.h"

namespace zreb::sim {

// Bridge enables and registration sources, as Sim_BridgeEnables reports them.
constexpr uint32_t kBridgeLocal = 0x1;
constexpr uint32_t kBridgeDma0 = 0x2;
constexpr uint32_t kBridgeDma1 = 0x4;

struct DmaChannelState {
    bool open = false;
    uint32_t session = 0;      // changes at every open and close, so a waiting transfer notices
    uint32_t ownerOpenId = 0;  // the open that opened it; closing that open closes the channel
    uint8_t properties[3] = {};
};

struct SimDevice {
    SimDevice(const DeviceIdentity& id, TimePoint now) : identity(id), board(id.tag, now) {}
    // A device that left the rig comes back as a new one, its FIFO storage reused.
    void Restart(const DeviceIdentity& id, TimePoint now) {
        identity = id;
        board.Restart(id.tag, now);
        bridgeEnables = 0;
        for (DmaChannelState& channel : channels) channel = DmaChannelState{};
        notificationsDelivered = 0;
    }
    DeviceIdentity identity;
    BoardModel board;
    uint32_t bridgeEnables = 0;
    DmaChannelState channels[2];
    uint32_t notificationsDelivered = 0;
};

// One process-wide instance, created at first use and never destroyed, so the clock thread
// (started by the first call that needs it, never joined) cannot outlive what it touches.
// Every member is guarded by mutex_; the clock thread and callers take it alike.
class Simulator {
  public:
    static Simulator& Instance();

    // The twelve board-access functions.
    uint32_t DeviceFind(DeviceKey* key, uint32_t deviceIndex);
    uint32_t DeviceOpen(DeviceKey* key, DeviceObject* object);
    uint32_t DeviceClose(DeviceObject* object);
    uint32_t BarAccess(SimFunction function, DeviceObject* object, uint32_t space, uint32_t offset,
                       void* buffer, uint32_t byteCount, uint32_t accessCode, uint32_t finalFlag);
    uint32_t InterruptSwitch(SimFunction function, DeviceObject* object,
                             InterruptSelection* selection);
    uint32_t RegisterNotification(DeviceObject* object, InterruptSelection* selection,
                                  NotifyObject* notify);
    uint32_t CancelNotification(DeviceObject* object, NotifyObject* notify);
    uint32_t DmaChannelOpen(DeviceObject* object, uint32_t channel,
                            DmaChannelProperties* properties);
    uint32_t DmaTransfer(DeviceObject* object, uint32_t channel, DmaTransferDescriptor* descriptor,
                         uint64_t timeoutMs);
    uint32_t DmaChannelClose(DeviceObject* object, uint32_t channel);

    // Replay of a trace in place of the driver model (sim/replay/). The exports ask Replaying()
    // first and hand every call to ReplayCall while it holds.
    bool Replaying() const { return replaying_.load(std::memory_order_acquire); }
    uint32_t ReplayCall(const replay::LiveCall& live);
    // Replays the trace from now on, on the rig as it is (a settings file may have set faults
    // and delays); notes (what its loading found) are reported and become the last message.
    void StartReplay(replay::ReplayTrace trace, const std::string& notes);
    // A replay asked for whose trace cannot be read: from now on every board-access call is
    // answered with SIM_STATUS_REPLAY_UNREADABLE (the first says why on standard error), until
    // a reset or another replay; the message is the last one.
    void RefuseReplay(const std::string& message);
    uint32_t ReplayDepartures();
    uint32_t ReplayCallsLeft();
    std::string LastReplayMessage();

    // The rig.
    // Also ends a replay.
    void Reset();
    // Only before the clock thread has started; resets the rig as Reset does. The wake
    // functions are both set or both null.
    bool SetTimeSource(const SimDiscreteTimeSource* source);
    void ClearDevices();
    int32_t AddDevice(const DeviceIdentity& identity);
    int32_t DeviceCount();

    // Runs work on the recorder with the lock held.
    template <class Work>
    auto WithRecorder(Work work) {
        std::lock_guard<std::mutex> lock(mutex_);
        return work(recorder_);
    }
    // Runs work on a device brought up to the present, with the lock held; the fallback
    // when the index names no device.
    template <class Result, class Work>
    Result WithDevice(int32_t device, Result fallback, Work work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return fallback;
        SimDevice& target = *devices_[static_cast<std::size_t>(device)];
        const TimePoint now = Now();
        target.board.Advance(now);
        Result result = work(target, now);
        Changed(now);
        return result;
    }

    void RaiseSource(int32_t device, int32_t group);
    int32_t RegistrationCount(int32_t device);
    int32_t OpenObjectCount(int32_t device);

  private:
    struct OpenRecord {
        int32_t device;
    };
    struct Registration {
        uint32_t id;
        int32_t device;
        uint32_t openId;
        uint32_t sources;  // kBridge* bits
        int64_t eventHandle;
    };
    struct DmaDone {
        int32_t device;
        uint32_t source;
    };
    class CallScope;

    Simulator();
    void InstallDefaultRig();
    void PlugDevice(const DeviceIdentity& identity, TimePoint now);
    void DropDeviceState();
    int32_t FindDeviceByKey(const DeviceKey& key) const;
    // The device index of a valid open object (and its open id), else -1.
    int32_t ValidDevice(const DeviceObject* object, uint32_t* openId) const;
    void ReleaseOpen(uint32_t openId);
    bool LocalReachesHost(int32_t device) const;
    void Notify(int32_t device, uint32_t source);
    uint32_t TransferIn(int32_t device, uint32_t openId, uint32_t channel, uint8_t* user,
                        uint32_t words, uint64_t timeoutMs, std::unique_lock<std::mutex>& lock);

    void EnsureClockThread();
    // Lock held, after anything that may change what the clock thread or a waiting transfer
    // waits for: wakes the clock thread when it has to tick sooner than it planned, and the
    // waiting transfers.
    void Changed(TimePoint now);
    // The clock thread's part of it alone.
    void PlanClock(TimePoint now);
    // When the clock thread next has something to do: at once for a notification to deliver
    // or an interrupt due, else at the next threshold crossing or calibration end, at most
    // one tick per millisecond; TimePoint::max() when nothing can happen without a call.
    TimePoint NextTick(TimePoint now) const;
    void ClockLoop();
    // The clock thread's loop body, run by a discrete-event source's timer instead.
    static void OnTimer(void* simulator);
    void Tick(TimePoint now);
    // The clock thread sets the events its tick made due without the lock, so that the host's
    // next call need not wait for them (under wine each is a request to wine's server).
    void DeliverWithoutLock(std::unique_lock<std::mutex>& lock);
    // Lock held. A call that removed a registration notes it, and returns only once the events
    // the clock thread took before are set: once a cancellation has returned, its
    // registration sets nothing more.
    void NoteRegistrationsRemoved() { deliveryAwaited_ = deliveriesTaken_; }
    void AwaitDeliveries(std::unique_lock<std::mutex>& lock);
    // Lock held.
    void EndReplay();
    // At the replay's first call: what it replays, or why it cannot.
    void AnnounceReplay(SimFunction function);
    void DeliverReplayNotifications(TimePoint now);

    std::mutex mutex_;
    Condition clockWake_;    // the clock thread sleeps on it until its next tick
    Condition dataChanged_;  // waiting transfers sleep on it
    bool clockStarted_ = false;
    TimePoint clockPlanned_ = TimePoint::max();  // the clock thread's next tick
    TimePoint lastTick_{};

    CallRecorder recorder_;
    std::vector<std::unique_ptr<SimDevice>> devices_;
    // Devices taken out of the rig, kept so that a reset allocates and zero-fills nothing.
    std::vector<std::unique_ptr<SimDevice>> spareDevices_;
    std::map<uint32_t, OpenRecord> opens_;  // by open id
    std::vector<Registration> registrations_;
    std::vector<DmaDone> pendingDmaDone_;
    std::vector<int64_t> eventsDue_;      // the handles of the events a tick made due, in order
    std::vector<int64_t> eventsSetting_;  // the clock thread's, while it sets them
    uint64_t deliveriesTaken_ = 0;
    uint64_t deliveriesDone_ = 0;
    uint64_t deliveryAwaited_ = 0;
    Condition deliveryDone_;
    // Ids keep counting across resets, so an object or registration from before a reset
    // never matches a new one.
    uint32_t nextOpenId_ = 0x00010001;
    uint32_t nextRegistrationId_ = 1;

    std::unique_ptr<replay::ReplaySession> replay_;
    // Set while replay_ is: lets the exports choose without the lock (release on start and end).
    std::atomic<bool> replaying_{false};
    std::string replayMessage_;
    std::string replayAnnouncement_;  // lines for the first call; empty once said
    std::string replayRefusal_;       // why the replay asked for cannot run; empty when it can
    uint32_t refusedCalls_ = 0;
};

}  // namespace zreb::sim

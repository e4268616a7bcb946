// The simulator in replay mode, its members beside the driver model's: each call goes through
// the usual frame (delay, injected fault, call log) and is answered by the replay session
// (replay/); its notifications are set on the simulator's own thread, as the driver model's are.
#include "call_scope.h"
#include "event_signal.h"
#include "settings_loader.h"

namespace zreb::sim {

uint32_t Simulator::ReplayCall(const replay::LiveCall& live) {
    CallScope call(*this, live.function);
    SimCall& log = call.Log();
    // A reset ended the replay while this call waited for the lock.
    if (!replay_) return call.Finish(SIM_STATUS_REPLAY_DEPARTED);
    replay_->LogArguments(live, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    return call.Finish(replay_->Answer(live, Now(), log));
}

void Simulator::StartReplay(replay::ReplayTrace trace, const std::string& notes) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndReplay();
    const std::string summary = "ZRebApi simulator: replaying " + trace.name + ", " +
                                std::to_string(trace.calls.size()) + " calls and " +
                                std::to_string(trace.notifications.size()) + " notifications";
    // Departures are reported as they happen, with the lock held: they are rare, and the order
    // of the lines is the order of the calls.
    auto report = [this](const std::string& message) {
        replayMessage_ = message;
        ReportReplayLine(message);
    };
    replay_ = std::make_unique<replay::ReplaySession>(std::move(trace), Now(), report);
    replaying_.store(true, std::memory_order_release);
    LogReplayLine(summary);
    replayMessage_.clear();
    for (std::size_t start = 0; start < notes.size();) {
        const std::size_t end = notes.find('\n', start);
        report("ZRebApi simulator: " + notes.substr(start, end - start));
        start = end == std::string::npos ? notes.size() : end + 1;
    }
    Changed(Now());
}

void Simulator::EndReplay() {
    replaying_.store(false, std::memory_order_release);
    replay_.reset();
    replayMessage_.clear();
}

void Simulator::DeliverReplayNotifications(TimePoint now) {
    std::vector<int64_t> handles;
    replay_->TakeDue(now, handles);
    for (const int64_t handle : handles) SetRegisteredEvent(handle);
}

void Simulator::NoteReplayProblem(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    replayMessage_ = message;
}

uint32_t Simulator::ReplayDepartures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replay_ ? replay_->Departures() : 0;
}

uint32_t Simulator::ReplayCallsLeft() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replay_ ? replay_->CallsLeft() : 0;
}

std::string Simulator::LastReplayMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replayMessage_;
}

}  // namespace zreb::sim

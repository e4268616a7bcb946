// The simulator in replay mode, its members beside the driver model's: each call goes through
// the usual frame (delay, injected fault, call log) and is answered by the replay session
// (replay/); its notifications are set on the simulator's own thread, as the driver model's are.
#include <algorithm>

#include "board_calls.h"
#include "call_scope.h"
#include "event_signal.h"
#include "settings_loader.h"

namespace zreb::sim {

uint32_t Simulator::ReplayCall(const replay::LiveCall& live) {
    CallScope call(*this, live.function);
    SimCall& log = call.Log();
    AnnounceReplay(live.function);
    if (!replayRefusal_.empty()) {
        ++refusedCalls_;
        return call.Finish(SIM_STATUS_REPLAY_UNREADABLE);
    }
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
    // The first departure is reported as it happens, with the lock held, so that its line
    // comes in the order of the calls.
    auto report = [](const std::string& message) { ReportReplayLine(message); };
    replay_ = std::make_unique<replay::ReplaySession>(std::move(trace), Now(), report);
    replaying_.store(true, std::memory_order_release);
    const std::size_t threads = replay_->ThreadCount();
    replayAnnouncement_ = "ZRebApi simulator: replaying " + replay_->TraceName() + ": " +
                          std::to_string(replay_->CallCount()) + " calls of " +
                          std::to_string(threads) + (threads == 1 ? " thread" : " threads") + ", " +
                          std::to_string(replay_->NotificationCount()) + " notifications\n";
    LogReplayLine(replayAnnouncement_.substr(0, replayAnnouncement_.size() - 1));
    // What the loading found is said with the announcement, and is the last message until a
    // departure.
    for (std::size_t start = 0; start < notes.size();) {
        const std::size_t end = std::min(notes.find('\n', start), notes.size());
        replayMessage_ = "ZRebApi simulator: " + notes.substr(start, end - start);
        replayAnnouncement_ += replayMessage_ + "\n";
        LogReplayLine(replayMessage_);
        start = end + 1;
    }
    Changed(Now());
}

void Simulator::RefuseReplay(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndReplay();
    replayRefusal_ = message;
    replayMessage_ = message;
    replayAnnouncement_ = message + "\n";
    replaying_.store(true, std::memory_order_release);
    LogReplayLine(message);
}

void Simulator::AnnounceReplay(SimFunction function) {
    if (replayAnnouncement_.empty()) return;
    std::string lines;
    lines.swap(replayAnnouncement_);
    if (!replayRefusal_.empty()) {
        lines += std::string("ZRebApi simulator: ") + CallName(function) +
                 " and every board-access call after it fail with status 613 "
                 "(SIM_STATUS_REPLAY_UNREADABLE), until the replay is reset\n";
    }
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        ReportReplayLine(lines.substr(start, end - start));
        start = end + 1;
    }
}

void Simulator::EndReplay() {
    // A departed replay says at its end how many calls followed the departure.
    if (replay_ && replay_->Departures() != 0) ReportReplayLine(replay_->DepartureSummary());
    replaying_.store(false, std::memory_order_release);
    replay_.reset();
    replayMessage_.clear();
    replayAnnouncement_.clear();
    replayRefusal_.clear();
    refusedCalls_ = 0;
}

void Simulator::DeliverReplayNotifications(TimePoint now) {
    std::vector<int64_t> handles;
    replay_->TakeDue(now, handles);
    for (const int64_t handle : handles) SetRegisteredEvent(handle);
}

uint32_t Simulator::ReplayDepartures() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!replayRefusal_.empty()) return refusedCalls_;
    return replay_ ? replay_->Departures() : 0;
}

uint32_t Simulator::ReplayCallsLeft() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replay_ ? replay_->CallsLeft() : 0;
}

std::string Simulator::LastReplayMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (replay_ && replay_->Departures() != 0) return replay_->DepartureSummary();
    return replayMessage_;
}

}  // namespace zreb::sim

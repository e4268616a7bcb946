// The simulator in replay mode: answers each board-access call from a trace, with the recorded
// status and records, sets the recorded notifications at their moments and reports every call
// that departs from the trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "replay_trace.h"

namespace zreb::sim::replay {

using Clock = std::chrono::steady_clock;
using Moment = Clock::time_point;

// A call's arguments as the caller passed them, by place (board_calls.h).
struct LiveCall : zreb::CallArguments {
    LiveCall() = default;
    explicit LiveCall(const zreb::CallArguments& arguments) : zreb::CallArguments(arguments) {}
};

// Not thread-safe: the driver model calls it with its lock held.
//
// Matching: a trace of one thread is followed in its order. With several recorded threads each
// keeps its own order, and a call takes the first recorded thread's next call (earliest in the
// trace first) that has its function and arguments: the replay's threads need not be the
// recording's, nor interleave as they did. Event handles and buffer addresses are the caller's
// own and never compared. A call that matches none departs: it consumes nothing, is counted (the
// first one reported) and answered with SIM_STATUS_REPLAY_DEPARTED.
class ReplaySession {
  public:
    using Reporter = std::function<void(const std::string& message)>;

    // Notifications recorded before the first call are planned from start.
    ReplaySession(ReplayTrace trace, Moment start, Reporter report);

    // Fills the call log's device and arguments as the simulator's own calls log them, before
    // anything decides the call.
    void LogArguments(const LiveCall& live, SimCall& log) const;
    // Answers from the trace: writes the recorded records after the call into the caller's
    // memory, logs what the call returned and plans the notifications that followed it.
    uint32_t Answer(const LiveCall& live, Moment now, SimCall& log);

    // The moment the next planned notification is due; Moment::max() when none is.
    Moment NextNotification() const;
    // The caller's event handles of the notifications due by now, in order; taken off the plan.
    void TakeDue(Moment now, std::vector<int64_t>& handles);

    uint32_t Departures() const { return departures_; }
    uint32_t CallsLeft() const { return static_cast<uint32_t>(trace_.calls.size()) - consumed_; }
    // The recorded threads, and the trace's calls and notifications.
    std::size_t ThreadCount() const { return threads_.size(); }
    std::size_t CallCount() const { return trace_.calls.size(); }
    std::size_t NotificationCount() const { return trace_.notifications.size(); }
    const std::string& TraceName() const { return trace_.name; }
    // The first departure with the count of the calls that followed it; empty before one.
    std::string DepartureSummary() const;

  private:
    struct ThreadCursor {
        std::vector<uint32_t> calls;  // indexes into trace_.calls, in order
        std::size_t next = 0;
    };
    struct OpenObject {
        DeviceObject image;
        int32_t device;
    };
    struct EventLink {
        int64_t recorded;
        int64_t live;
        uint32_t registrations;
    };

    // The index of the recorded call this one matches, or UINT32_MAX with the difference.
    uint32_t Match(const LiveCall& live, std::string& difference);
    void Depart(const std::string& what);
    void WriteRecordsAfter(uint32_t call, const LiveCall& live);
    // Transfers from the board: the recorded words, or the pattern where only a checksum was
    // kept (a departure when the pattern does not give it).
    void FillWords(uint32_t call, const LiveCall& live);
    void Track(const RecordedCall& recorded, const LiveCall& live);
    void PlanNotifications(uint32_t call, Moment callMoment);
    int32_t DeviceOfObject(const DeviceObject* object) const;
    int32_t DeviceOfKey(const DeviceKey* key) const;
    std::string Position(uint32_t call) const;

    ReplayTrace trace_;
    Reporter report_;
    std::vector<ThreadCursor> threads_;
    uint32_t consumed_ = 0;
    uint32_t departures_ = 0;
    // Only the first departure is reported: after it the host runs off the trace, and most
    // calls that follow depart too.
    std::string firstDeparture_;
    uint32_t callsAfterDeparture_ = 0;
    std::vector<DeviceKey> deviceKeys_;  // by find index, from the trace's successful finds
    std::vector<bool> deviceKnown_;
    std::vector<OpenObject> openObjects_;
    std::vector<EventLink> events_;
    std::multimap<Moment, int64_t> planned_;  // recorded event handles by their moment
};

}  // namespace zreb::sim::replay

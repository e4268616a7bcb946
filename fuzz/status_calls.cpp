// The operations of the fuzz input on the status counters, the reset and the log depth.
#include <algorithm>
#include <string>
#include <vector>

#include "call_checks.h"
#include "call_runner.h"
#include "platform/fuzz_clock.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {
namespace {

// Each operation draws its arguments from the input, times an export call between books_.Before()
// and books_.After(), and then checks what the call left behind. The order of the draws is part of
// the input format: moving one gives kept inputs another meaning. The outcome is traced before it
// is checked, so a failing check prints the call it is about.
constexpr uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;
constexpr int32_t kApiSuccess = 512;
constexpr int32_t kMinDepth = 2;
constexpr int32_t kMaxDepth = 64;
constexpr char kSetLogDepthText[] = "Set Log Depth ";

}  // namespace

// The count is any at all; the array is one of exactly the values asked for, or none.
void CallRunner::GetStatus() {
    const int32_t count = in_.Pick(kStatusCounts);
    const bool withArray = in_.Below(4) != 0;
    const std::string call = Describe("QVX_Get_Status", {withArray ? 1 : 0, count});
    // A count of -5 gives room 0 and one of 1000 gives 64, yet the call gets the count as drawn.
    // Counts above 64 therefore rely on the version having no more than 64 values;
    // QVX_STATUS_COUNT is 27.
    const std::size_t room = static_cast<std::size_t>(std::clamp(count, 0, 64));
    std::vector<uint64_t> values(room + 1, kUntouched);  // one more, to see an overrun
    books_.Before();
    const Stopwatch clock;
    const int32_t known = QVX_Get_Status(withArray ? values.data() : nullptr, count);
    const double seconds = clock.Seconds();
    std::string shown;
    // This runs before known is checked: a negative one turns into a huge size, and the minimum
    // keeps the loop inside the array.
    for (std::size_t i = 0; i < std::min<std::size_t>(room, static_cast<std::size_t>(known)); ++i) {
        if (withArray) shown += (i == 0 ? " [" : " ") + std::to_string(values[i]);
    }
    Trace(call + " -> " + std::to_string(known) + (shown.empty() ? "" : shown + " ]"));
    Expect(known >= kStatusValues && known == QVX_Get_Status(nullptr, 0), call,
           "a number of values that is not the version's");
    // With 27 values known, a count of 5 fills 5 and index 5 must keep the pattern; a count of 40
    // fills 27, and 27 to 40 must keep it.
    const std::size_t filled =
        withArray && count > 0 ? std::min<std::size_t>(room, static_cast<std::size_t>(known)) : 0;
    for (std::size_t i = filled; i < values.size(); ++i) {
        Expect(values[i] == kUntouched, call, "wrote value " + std::to_string(i));
    }
    books_.After(call, nullptr, seconds, kNoWaitMs);
}

// Back to a fresh load: every counter zero, the log depth the default, no writer, no files.
void CallRunner::Reset() {
    ClusterUse cluster(in_.PickKind<ClusterKind>());
    const std::string call = "QVX_Reset()";
    books_.Before();
    const uint32_t boundMs = kWriterPatienceMs + books_.DrainAllowanceMs();
    const Stopwatch clock;
    const int32_t result = QVX_Reset(cluster.get());
    const double seconds = clock.Seconds();
    watch_.Absorb();
    Trace(call + Outcome(result, cluster));
    cluster.Check(call.c_str());
    // A null cluster can show no report, and with resize failures armed a report may carry an old
    // text, so neither case is judged here.
    if (cluster.get() != nullptr && !HostSide::Get().ResizeFailuresArmed()) {
        Expect(result != kApiSuccess ? cluster.Reported() : cluster.NoReportButOwed(), call,
               "a failing status without a report, or the reverse");
    }
    ClusterUse* seen = cluster.get() != nullptr ? &cluster : nullptr;
    books_.After(call, seen, seconds, boundMs, Accounting::Zeroes::Yes);
    books_.EndSession(call, SessionEnd::Reset);
    Expect(!platform::fuzzclock::FineTimerRaised(), call, "the timer resolution stays raised");
}

// In range and with no writer running the depth is taken; otherwise refused with 513.
void CallRunner::SetLogDepth() {
    const int32_t depth = in_.Pick(kLogDepths);
    const std::string call = Describe("QVX_Set_Log_Depth", {depth});
    const StatusValues status = ReadStatusValues();
    const uint64_t before = status[QVX_STATUS_LOG_DEPTH];
    ClusterUse cluster(in_.PickKind<ClusterKind>());
    books_.Before();
    const Stopwatch clock;
    const int32_t result = QVX_Set_Log_Depth(depth, cluster.get());
    const double seconds = clock.Seconds();
    Trace(call + Outcome(result, cluster));
    cluster.Check(call.c_str());
    ClusterUse* seen = cluster.get() != nullptr ? &cluster : nullptr;
    books_.After(call, seen, seconds, kNoWaitMs);
    const uint64_t now = ReadStatusValues()[QVX_STATUS_LOG_DEPTH];
    const bool inRange = depth >= kMinDepth && depth <= kMaxDepth;
    const bool taken = inRange && now == static_cast<uint64_t>(depth) && result == depth;
    bool reported = false;
    if (seen != nullptr && !HostSide::Get().ResizeFailuresArmed()) {
        reported = cluster.Reported();
        Expect(!reported || (cluster.Text() == kSetLogDepthText && cluster.Code() == 513), call,
               "a refusal other than 513 \"Set Log Depth \"");
        Expect(reported || taken, call, "neither taken nor refused");
    }
    // Asking for 2 while a writer runs and the depth is already 2 looks taken, since result and
    // counter both read 2; only the report tells the refusal. Testing reported as well holds that
    // case to the same rule.
    if (!taken || reported) {
        Expect(static_cast<uint64_t>(result) == before && now == before, call,
               "a refusal that changed the depth or returned another");
    }
    // This needs no cluster, so it also judges calls made with a null one. The writer state is the
    // one read before the call, and only 1, running, excuses a refusal.
    if (inRange && !taken) {
        Expect(status[QVX_STATUS_WRITER_STATE] == 1, call,
               "refused a depth in range with no writer running");
    }
}

}  // namespace qvx::fuzz

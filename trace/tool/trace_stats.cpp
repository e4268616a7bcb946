// Collects per-function durations and statuses and the event and transfer times, then
// prints them as tables.
#include "trace_stats.h"

#include <algorithm>
#include <cstdio>

#include "call_text.h"

namespace qvx::trace::tool {
namespace {

// Gathers raw measurements from a stream of trace records and reduces them to tables on request.
// Add only files each record by function, device or registration; quantiles and latencies are
// worked out when Print runs. The latency join goes from an event to its registration call, from
// there to the device, and then to that device's transfers, so it needs all records added first,
// in whatever order they came. Times stay in nanoseconds until a row is formatted.
std::string Micros(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1000.0);
    return text;
}

// The field widths (30, 9 and four of 10) must match PrintSpreadHeading, or the columns no longer
// line up. The strings from Micros are temporaries that live until the snprintf call ends, so
// their c_str() pointers may not be kept beyond it.
void PrintSpreadRow(std::ostream& out, const char* name, const Spread& spread) {
    char row[160];
    std::snprintf(row, sizeof row, "  %-30s %9llu %10s %10s %10s %10s\n", name,
                  static_cast<unsigned long long>(spread.count), Micros(spread.min).c_str(),
                  Micros(spread.median).c_str(), Micros(spread.p99).c_str(),
                  Micros(spread.max).c_str());
    out << row;
}

void PrintSpreadHeading(std::ostream& out, const char* first) {
    char row[160];
    std::snprintf(row, sizeof row, "  %-30s %9s %10s %10s %10s %10s\n", first, "count", "min us",
                  "median us", "p99 us", "max us");
    out << row;
}

}  // namespace

// An empty input gives a spread of all zeros, which Print shows as a plain zero row.
Spread SpreadOf(std::vector<uint64_t>& values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const auto rank = [&](std::size_t percent) {
        // With 5 values the median is (250 + 99) / 100 = 3, so values[2], and p99 is (495 + 99) /
        // 100 = 5, so values[4]. With 2 values the median is the lower one, as no averaging takes
        // place.
        const std::size_t index = (percent * values.size() + 99) / 100;  // ceil(p * n)
        return values[index == 0 ? 0 : index - 1];
    };
    spread.min = values.front();
    spread.median = rank(50);
    spread.p99 = rank(99);
    spread.max = values.back();
    return spread;
}

void TraceStats::Add(const TraceRecord& record) {
    switch (record.kind) {
        case RecordKind::kCall: {
            const CallFixed& call = record.call.fixed;
            PerFunction& f = functions_[call.function];
            f.durations.push_back(call.durationNs);
            if (call.status != kApiSuccess) ++f.failures[call.status];
            const ZrebFunction function = zreb::FunctionOfNumber(call.function);
            if (function == ZREB_REGISTER_NOTIFICATION) {
                registrationDevice_[call.callIndex] = call.args[0];
                registrationStarts_[call.args[0]].push_back(call.startNs);
            } else if (function == ZREB_DMA_TRANSFER) {
                transfers_[call.args[0]].emplace_back(call.startNs, call.startNs + call.durationNs);
            }
            break;
        }
        case RecordKind::kNotification:
            events_.emplace_back(record.notification.registrationCall, record.notification.timeNs);
            break;
        case RecordKind::kDropped:
            dropped_ = std::max(dropped_, record.dropped.totalDropped);
            break;
        default:
            break;
    }
}

TraceStats::Latencies TraceStats::InterruptToTransferNs() const {
    // Per device: the events of its registrations, and its transfers in time order.
    std::map<uint64_t, std::vector<uint64_t>> eventsOf;
    for (const auto& [registration, time] : events_) {
        const auto device = registrationDevice_.find(registration);
        if (device != registrationDevice_.end()) eventsOf[device->second].push_back(time);
    }
    Latencies latencies;
    for (auto& [device, times] : eventsOf) {
        std::sort(times.begin(), times.end());
        const auto found = transfers_.find(device);
        if (found == transfers_.end()) continue;
        std::vector<std::pair<uint64_t, uint64_t>> transfers = found->second;
        std::sort(transfers.begin(), transfers.end());
        std::vector<uint64_t> registrations;
        if (const auto made = registrationStarts_.find(device); made != registrationStarts_.end()) {
            registrations = made->second;
            std::sort(registrations.begin(), registrations.end());
        }
        bool first = true;
        uint64_t previousEnd = 0;
        for (const auto& [start, end] : transfers) {
            // A registration since the previous transfer begins another run of the board.
            const auto registered =
                std::lower_bound(registrations.begin(), registrations.end(), previousEnd);
            const bool afterSetUp =
                first || (registered != registrations.end() && *registered <= start);
            // The first event since the previous transfer ended is the one this one answers.
            const auto answered = std::lower_bound(times.begin(), times.end(), previousEnd);
            if (answered != times.end() && *answered <= start) {
                (afterSetUp ? latencies.firstAfterSetUp : latencies.steady)
                    .push_back(start - *answered);
            }
            first = false;
            previousEnd = end;
        }
    }
    return latencies;
}

void TraceStats::Print(std::ostream& out) {
    out << "calls and durations:\n";
    PrintSpreadHeading(out, "function");
    uint64_t total = 0;
    for (uint16_t f = 0; f < zreb::kFunctionCount; ++f) {
        if (functions_[f].durations.empty()) continue;
        total += functions_[f].durations.size();
        PrintSpreadRow(out, zreb::CallName(zreb::FunctionOfNumber(f)),
                       SpreadOf(functions_[f].durations));
    }
    out << "  " << total << " calls in all\n";
    out << "failures by status:\n";
    bool anyFailure = false;
    for (uint16_t f = 0; f < zreb::kFunctionCount; ++f) {
        for (const auto& [status, count] : functions_[f].failures) {
            out << "  " << zreb::CallName(zreb::FunctionOfNumber(f)) << ": status "
                << StatusText(status) << ": " << count << (count == 1 ? " call\n" : " calls\n");
            anyFailure = true;
        }
    }
    if (!anyFailure) out << "  none\n";
    Latencies latencies = InterruptToTransferNs();
    out << "interrupt (event set) to the DMA transfer that follows it on its board (the first "
           "event since the board's previous transfer ended): "
        << events_.size() << " events, "
        << latencies.steady.size() + latencies.firstAfterSetUp.size() << " transfers after one\n";
    PrintSpreadHeading(out, "");
    PrintSpreadRow(out, "latency", SpreadOf(latencies.steady));
    PrintSpreadRow(out, "first after a set-up", SpreadOf(latencies.firstAfterSetUp));
    out << "  (a board's first transfer after its registration waits for the host's start-up, "
           "such as the log writer's start, not for the interrupt: it is not in the latency)\n";
    if (dropped_ > 0) {
        out << "dropped: " << dropped_
            << " trace records lost to a full queue (the statistics miss them)\n";
    }
}

}  // namespace qvx::trace::tool

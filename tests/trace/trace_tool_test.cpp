// qvx_trace's parts: quantiles, the interrupt-to-transfer pairing, the text of a call, and
// the exit statuses of its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "call_text.h"
#include "trace_app.h"
#include "trace_stats.h"

namespace qvx::trace::tool {
namespace {

TEST(Spread, TakesNearestRankQuantiles) {
    std::vector<uint64_t> values;
    for (uint64_t v = 100; v >= 1; --v) values.push_back(v);  // unsorted on purpose
    const Spread spread = SpreadOf(values);
    EXPECT_EQ(spread.count, 100u);
    EXPECT_EQ(spread.min, 1u);
    EXPECT_EQ(spread.median, 50u);
    EXPECT_EQ(spread.p99, 99u);
    EXPECT_EQ(spread.max, 100u);
    std::vector<uint64_t> one{7};
    EXPECT_EQ(SpreadOf(one).p99, 7u);
    std::vector<uint64_t> none;
    EXPECT_EQ(SpreadOf(none).count, 0u);
}

TraceRecord Call(ZrebFunction function, uint64_t index, uint64_t device, uint64_t startNs,
                 uint64_t durationNs) {
    TraceRecord record;
    record.kind = RecordKind::kCall;
    record.call.fixed.function = static_cast<uint16_t>(function);
    record.call.fixed.callIndex = index;
    record.call.fixed.args[0] = device;
    record.call.fixed.startNs = startNs;
    record.call.fixed.durationNs = durationNs;
    record.call.fixed.status = kApiSuccess;
    return record;
}

TraceRecord Event(uint64_t registration, uint64_t timeNs) {
    TraceRecord record;
    record.kind = RecordKind::kNotification;
    record.notification.registrationCall = registration;
    record.notification.timeNs = timeNs;
    return record;
}

// Two boards, each registered once. A transfer answers the first event since its board's
// previous transfer ended; events of the other board, and repeats, do not count.
TEST(TraceStats, PairsEachTransferWithTheFirstEventOfItsBoardSinceTheLastTransfer) {
    TraceStats stats;
    stats.Add(Call(ZREB_REGISTER_NOTIFICATION, 0, 0xA, 0, 10));
    stats.Add(Call(ZREB_REGISTER_NOTIFICATION, 1, 0xB, 20, 10));
    stats.Add(Event(0, 1000));
    stats.Add(Event(0, 1100));  // a repeat before the transfer: not the one answered
    stats.Add(Event(1, 1050));  // the other board
    stats.Add(Call(ZREB_DMA_TRANSFER, 2, 0xA, 1300, 200));  // ends 1500
    stats.Add(Event(0, 1400));  // during the transfer: belongs to it, not to the next
    stats.Add(Call(ZREB_DMA_TRANSFER, 3, 0xA, 1600, 100));  // no event since
    stats.Add(Event(0, 2000));
    stats.Add(Call(ZREB_DMA_TRANSFER, 4, 0xA, 2500, 100));
    stats.Add(Call(ZREB_DMA_TRANSFER, 5, 0xB, 1250, 100));
    std::vector<uint64_t> latencies = stats.InterruptToTransferNs();
    std::sort(latencies.begin(), latencies.end());
    EXPECT_EQ(latencies, (std::vector<uint64_t>{200, 300, 500}));
    EXPECT_EQ(stats.Calls(ZREB_DMA_TRANSFER), 4u);
}

TEST(CallText, NamesEachArgumentAndTheValueMoved) {
    TraceRecord record = Call(ZREB_BAR_READ, 12, 0x1000, 1500000000, 2500);
    record.call.fixed.args[1] = 2;
    record.call.fixed.args[2] = 0x40;
    record.call.fixed.args[4] = 4;
    record.call.barDataBytes = 4;
    const uint32_t value = 0xDEADBEEF;
    std::memcpy(record.call.barData, &value, 4);
    record.call.Mark(SectionKind::kBarData);
    const std::string line = RecordLine(record);
    EXPECT_NE(line.find("#12"), std::string::npos) << line;
    EXPECT_NE(line.find("1.500000000"), std::string::npos) << line;
    EXPECT_NE(line.find("PlxPci_PciBarSpaceRead(device=0x1000, bar=2, offset=64, "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("-> 512 ok  2.5 us [read 0xdeadbeef]"), std::string::npos) << line;
    EXPECT_EQ(UtcText(1798195045000000000ull), "2026-12-25 10:37:25 UTC");
    EXPECT_EQ(UtcText(951782400000000000ull), "2000-02-29 00:00:00 UTC");  // a leap day
}

struct ExitCase {
    std::vector<const char*> arguments;
    int expected;
};

TEST(TraceTool, ExitStatuses) {
    const ExitCase cases[] = {
        {{"qvx_trace"}, kExitUsage},
        {{"qvx_trace", "show"}, kExitUsage},
        {{"qvx_trace", "frobnicate", "x"}, kExitUsage},
        {{"qvx_trace", "show", "no-such.qvxtrace"}, kExitUnreadable},
        {{"qvx_trace", "--version"}, kExitOk},
    };
    for (const ExitCase& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunTraceTool(static_cast<int>(c.arguments.size()), c.arguments.data(), out, err),
                  c.expected)
            << c.arguments.size() << " arguments, second "
            << (c.arguments.size() > 1 ? c.arguments[1] : "-") << "\n"
            << err.str();
    }
}

}  // namespace
}  // namespace qvx::trace::tool

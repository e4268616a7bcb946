// qvx_trace's parts: quantiles, the interrupt-to-transfer pairing, the text of a call, and
// the exit statuses of its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "call_text.h"
#include "trace_app.h"
#include "trace_encoder.h"
#include "trace_stats.h"

namespace qvx::trace::tool {
namespace {

// Checks the reporting side of the trace tool on records built in memory; the one trace name used
// is meant to be missing. Call and Event fill just the fields the tests need. TraceStats takes
// such records one at a time through Add and is asked for its results at the end, while RecordLine
// turns a single record into text. An event is built with the index of its registering call and no
// device, so registrations are added before the events that name them. The command line runs
// in-process, with string streams for its output.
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

// The registration is the callIndex of the registering call, not a device: Event(1, ...) belongs
// to board 0xB because call 1 registered 0xB.
TraceRecord Event(uint64_t registration, uint64_t timeNs) {
    TraceRecord record;
    record.kind = RecordKind::kNotification;
    record.notification.registrationCall = registration;
    record.notification.timeNs = timeNs;
    return record;
}

// Two boards, each registered once, A a second time later. A transfer answers the first event
// since its board's previous transfer ended; events of the other board, and repeats, do not
// count. A board's first transfer after a registration waits for the host's start-up: it is
// kept out of the latency.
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
    stats.Add(Call(ZREB_REGISTER_NOTIFICATION, 6, 0xA, 3000, 10));
    stats.Add(Event(6, 3100));
    stats.Add(Call(ZREB_DMA_TRANSFER, 7, 0xA, 3500, 100));
    stats.Add(Event(6, 3700));
    stats.Add(Call(ZREB_DMA_TRANSFER, 8, 0xA, 3720, 100));
    TraceStats::Latencies latencies = stats.InterruptToTransferNs();
    std::sort(latencies.steady.begin(), latencies.steady.end());
    std::sort(latencies.firstAfterSetUp.begin(), latencies.firstAfterSetUp.end());
    EXPECT_EQ(latencies.steady, (std::vector<uint64_t>{20, 500}));
    EXPECT_EQ(latencies.firstAfterSetUp, (std::vector<uint64_t>{200, 300, 400}));
    EXPECT_EQ(stats.Calls(ZREB_DMA_TRANSFER), 6u);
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
    const char* said = "";  // on standard error
};

// A trace that ends in order, then has one more record after its end record.
std::string TraceWithARecordAfterItsEnd() {
    const FileHeader header = MakeFileHeader("1.0.0", "rig", 0, 0, 1);
    const auto* first = reinterpret_cast<const uint8_t*>(&header);
    std::vector<uint8_t> bytes(first, first + sizeof header);
    RecordEncoder encoder(bytes);
    const EndPayload end{10, 0, 0};
    for (int record = 0; record < 2; ++record) {
        encoder.Begin(RecordKind::kEnd);
        encoder.Append(&end, sizeof end);
        encoder.End();
    }
    const std::string path = "trace_tool_test_after_end.qvxtrace";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// Special files are refused at once, named, without waiting on them or reading them forever.
TEST(TraceTool, ExitStatuses) {
    const std::string afterEnd = TraceWithARecordAfterItsEnd();
    std::vector<ExitCase> cases = {
        {{"qvx_trace"}, kExitUsage},
        {{"qvx_trace", "show"}, kExitUsage},
        {{"qvx_trace", "frobnicate", "x"}, kExitUsage},
        {{"qvx_trace", "show", "no-such.qvxtrace"}, kExitUnreadable, "no-such.qvxtrace cannot be"},
        {{"qvx_trace", "--version"}, kExitOk},
        {{"qvx_trace", "stats", "."}, kExitUnreadable, ". cannot be read: a folder"},
        {{"qvx_trace", "show", afterEnd.c_str()}, kExitCorrupt, "bytes after the end record"},
    };
#ifndef _WIN32
    const char* fifo = "trace_tool_test.fifo";
    const char* zeros = "trace_tool_test_zeros.qvxtrace";
    std::remove(fifo);
    std::remove(zeros);
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zeros), 0);
    cases.push_back({{"qvx_trace", "show", fifo}, kExitUnreadable, "a FIFO, not a regular file"});
    cases.push_back(
        {{"qvx_trace", "jsonl", zeros}, kExitUnreadable, "a character device, not a regular"});
#endif
    for (const ExitCase& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunTraceTool(static_cast<int>(c.arguments.size()), c.arguments.data(), out, err),
                  c.expected)
            << c.arguments.size() << " arguments, second "
            << (c.arguments.size() > 1 ? c.arguments[1] : "-") << "\n"
            << err.str();
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    }
    std::remove(afterEnd.c_str());
#ifndef _WIN32
    std::remove(fifo);
    std::remove(zeros);
#endif
}

}  // namespace
}  // namespace qvx::trace::tool

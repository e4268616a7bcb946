// Shared test helpers.
#include "test_support.h"

#include <cstring>
#include <vector>

#include "platform/fault_seam.h"

namespace qvx::test {

TestCluster::TestCluster() {
    cluster_.status = 0;
    cluster_.code = 0;
    cluster_.source = static_cast<QvxStringHandle>(DSNewHandle(sizeof(int32_t)));
}

TestCluster::~TestCluster() {
    if (cluster_.source != nullptr) DSDisposeHandle(cluster_.source);
}

std::string TestCluster::text() const {
    if (cluster_.source == nullptr || *cluster_.source == nullptr) return {};
    QvxStringPtr block = *cluster_.source;
    return std::string(reinterpret_cast<const char*>(block->str), static_cast<size_t>(block->cnt));
}

size_t TestCluster::blockSize() const {
    return cluster_.source == nullptr ? 0 : DSGetHandleSize(cluster_.source);
}

void TestCluster::preset(uint8_t status, int32_t code, const std::string& text) {
    DSSetHandleSize(cluster_.source, text.size() + sizeof(int32_t));
    QvxStringPtr block = *cluster_.source;
    block->cnt = static_cast<int32_t>(text.size());
    std::memcpy(block->str, text.data(), text.size());
    cluster_.status = status;
    cluster_.code = code;
}

std::vector<uint64_t> StatusValues() {
    const int32_t count = QVX_Get_Status(nullptr, 0);
    std::vector<uint64_t> values(static_cast<size_t>(count > 0 ? count : 0));
    QVX_Get_Status(values.data(), count);
    return values;
}

::testing::AssertionResult CountersBalance(const std::vector<uint64_t>& status) {
    if (status.size() < kStatusValueCount) {
        return ::testing::AssertionFailure() << "only " << status.size() << " status values";
    }
    if (status[kWriterState] == kWriterRunning) {
        return ::testing::AssertionFailure() << "the writer still runs";
    }
    const uint64_t buffers = status[kBuffersWritten] + status[kBuffersNotWritten];
    const uint64_t words = status[kWordsWritten] + status[kWordsNotWritten];
    if (status[kBuffersHanded] == buffers && status[kWordsHanded] == words) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "handed " << status[kBuffersHanded] << " buffers / " << status[kWordsHanded]
           << " words, written " << status[kBuffersWritten] << " / " << status[kWordsWritten]
           << ", not written " << status[kBuffersNotWritten] << " / " << status[kWordsNotWritten];
}

SimCall CallAt(uint32_t index) {
    SimCall call{};
    EXPECT_EQ(Sim_GetCall(index, &call), 1) << "no call " << index << " in the log";
    return call;
}

std::vector<SimCall> CallsOf(SimFunction function) {
    std::vector<SimCall> calls;
    for (uint32_t i = 0; i < Sim_CallLogSize(); ++i) {
        SimCall call = CallAt(i);
        if (call.function == function) calls.push_back(call);
    }
    return calls;
}

void SimTest::SetUp() {
    Sim_Reset();
    qvx::platform::DisarmFaults();
}

void SimTest::TearDown() {
    Sim_ClearFaults();
    qvx::platform::DisarmFaults();
    // The next test starts from a library as freshly loaded, whatever this one left armed.
    QVX_Reset(nullptr);
}

void SimTest::OpenDefaultBoards() {
    char report[1024];
    ASSERT_EQ(QVX_FindBoards(report), 2);
    TestCluster error;
    ASSERT_EQ(QVX_Get_Handle(error, 1), 2);
    ASSERT_EQ(QVX_Get_Handle(error, 2), 2);
    ASSERT_FALSE(error.failed()) << error.text();
    Sim_ClearCallLog();
}

}  // namespace qvx::test

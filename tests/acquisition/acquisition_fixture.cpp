// The acquisition tests' rig and pattern recorder.
#include "acquisition_fixture.h"

#include <algorithm>

#include "acquisition/log_writer.h"
#include "core/register_map.h"
#include "platform/fault_seam.h"

namespace qvx::test {

// A boardB of 0 means a capture from board 1 alone: Transfer then skips the second board's pattern
// check.
Capture::Capture(int32_t boardB, uint32_t wordsA, uint32_t wordsB)
    : boardB_(boardB), wordsA_(wordsA), wordsB_(wordsB) {}

::testing::AssertionResult Capture::Transfer(TestCluster& error) {
    // One word more than the record, preset to a marker: a transfer that runs one word too far
    // changes the marker instead of memory outside the vector.
    std::vector<uint32_t> record(recordWords() + 1, 0xDEADBEEF);
    const uint32_t delivered =
        QVX_Wait_And_Transfer(kBoard1, boardB_, 0, 0, wordsA_, wordsB_, record.data(), error);
    if (delivered != recordWords()) {
        return ::testing::AssertionFailure() << "transfer delivered " << delivered << " words, not "
                                             << recordWords() << " (" << error.text() << ")";
    }
    if (record.back() != 0xDEADBEEF) {
        return ::testing::AssertionFailure() << "transfer wrote past the record";
    }
    // The marker goes before the record is kept, so words_ holds delivered data only.
    record.pop_back();
    ::testing::AssertionResult board1 = boardA_.Follow(record.data(), wordsA_);
    if (!board1) return board1 << " (board 1, after " << words_.size() << " words)";
    // Board 2's words follow board 1's in the record, so its part starts at offset wordsA_.
    if (boardB_ != 0) {
        ::testing::AssertionResult board2 =
            boardBFollower_.Follow(record.data() + wordsA_, wordsB_);
        if (!board2) return board2 << " (board 2, after " << words_.size() << " words)";
    }
    // Reached only when every check has passed: a failed transfer adds nothing, and the word
    // counts in the messages above are those of earlier transfers.
    words_.insert(words_.end(), record.begin(), record.end());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Capture::Transfer() {
    TestCluster error;
    ::testing::AssertionResult result = Transfer(error);
    // The other overload leaves a reported error to its caller; here it fails the transfer even if
    // the data was right. A data failure is returned first.
    if (result && error.failed()) {
        return ::testing::AssertionFailure()
               << "transfer reported " << error.code() << " \"" << error.text() << "\"";
    }
    return result;
}

::testing::AssertionResult Capture::Run(int count) {
    // Stops at the first failure and counts from 0, so a failure in the third of five reads
    // "transfer 2 of 5". A count of 0 succeeds without a transfer.
    for (int i = 0; i < count; ++i) {
        ::testing::AssertionResult result = Transfer();
        if (!result) return result << " in transfer " << i << " of " << count;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameWords(const std::vector<uint32_t>& actual,
                                     const std::vector<uint32_t>& expected) {
    // The shared prefix is compared before the lengths, so the first wrong word is named even when
    // the sizes differ: 1 2 3 against 1 9 reports word 1, while 1 2 3 against 1 2 reports 3 words
    // where 2 were expected.
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "word " << i << " is " << Hex(actual[i]) << ", expected " << Hex(expected[i]);
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " words where " << expected.size() << " were expected";
    }
    return ::testing::AssertionSuccess();
}

void AcquisitionTest::SetUp() {
    SimTest::SetUp();
    // Whatever a failed test left behind must not leak into this one.
    QVX_Close_Log_File();
    acquisition::SetFileWordLimit(acquisition::kFileWordLimit);
    platform::SlowLogWrites(0);
    platform::DelayThreadStarts(0);
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        Sim_SetFifoCapacity(device, 1u << 20);
        Sim_SetSampleRate(device, kSampleRate);
        SetThreshold(device, kThreshold);
    }
    OpenDefaultBoards();
    TestCluster error;
    ASSERT_EQ(QVX_Open_DMA_Channel(kBoard1, 0, error), 512) << error.text();
    ASSERT_EQ(QVX_Open_DMA_Channel(kBoard2, 0, error), 512) << error.text();
    // Cleared last, so a test's call log starts without the opening calls made above.
    Sim_ClearCallLog();
}

void AcquisitionTest::TearDown() {
    QVX_Close_Log_File();
    acquisition::SetFileWordLimit(acquisition::kFileWordLimit);
    platform::SlowLogWrites(0);
    platform::DelayThreadStarts(0);
    platform::StallNextLogWrite(0);
    platform::DisarmFaults();
    SimTest::TearDown();
}

void AcquisitionTest::SetThreshold(int32_t device, uint32_t threshold) {
    Sim_PokeRegister(device, regs::kInputBufferControl, threshold);
}

// The call's result and error are dropped, so a failure here does not itself fail the test.
void AcquisitionTest::Rearm(int32_t board) {
    TestCluster error;
    QVX_CheckInterruptStatus(board, static_cast<int32_t>(regs::kAllRequestFlags), error);
}

int32_t AcquisitionTest::SetUpCapture(int32_t boardB) {
    TestCluster error;
    const int32_t result = QVX_Setup_Interrupts(kBoard1, boardB, 0, error);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value: the
    // result reaches the caller even after an error.
    EXPECT_FALSE(error.failed()) << "set-up reported " << error.code() << " \"" << error.text()
                                 << "\"";
    return result;
}

}  // namespace qvx::test

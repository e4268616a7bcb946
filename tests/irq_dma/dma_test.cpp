// DMA channels and transfers: the records handed to the board-access library, the channel
// reduced to its lowest bit, real data both ways, failures and refused transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace qvx::test {
namespace {

// The tests call the library's DMA functions on simulated boards and look at both sides: the
// return value and error cluster the caller gets, and the simulator's call log, which shows what
// reached the board-access layer. The Dma fixture opens the boards, and OpenChannel opens a
// channel and then empties the log, so counts and positions in it start at the test's own calls.
// Open and close report success as 512, while transfers return the number of words moved, or 0 on
// failure. A channel stays open between calls, so the order of open, transfer and close decides
// which status comes back.
constexpr int32_t kBoard = 1;  // sim device 0, pattern tag 1
constexpr int32_t kDevice = 0;
constexpr uint32_t kInjected = 0x2E5;

// Test names from the table's name column.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

uint32_t Low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// The pointer is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined. On a 32-bit build the result is therefore a plain 0.
uint32_t High(const void* p) {
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 32);
}

class Dma : public SimTest {
  protected:
    // The base set-up has to run first; the boards are opened on top of it.
    void SetUp() override {
        SimTest::SetUp();
        OpenDefaultBoards();
    }
    // Clearing the log after the open lets a test expect exactly one call after one transfer, or
    // none after a refused one.
    void OpenChannel(int32_t channel) {
        TestCluster error;
        ASSERT_EQ(QVX_Open_DMA_Channel(kBoard, channel, error), 512) << error.text();
        Sim_ClearCallLog();
    }
};

// One row per transfer direction: the test body is shared, and only the function called, the local
// address and the direction value differ.
struct DescriptorCase {
    // CaseName makes this the suffix of the test's name, so it must be unique in the table and
    // hold only characters GoogleTest accepts in a name.
    const char* name;
    bool fromBoard;
    uint32_t localAddress;
    uint32_t direction;
};

class Descriptor : public Dma, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(Descriptor, CarriesAddressPortByteCountAndDirection) {
    const DescriptorCase& c = GetParam();
    OpenChannel(0);
    std::vector<uint32_t> buffer(256, 0xA5A5A5A5u);
    TestCluster error;
    const int32_t moved = c.fromBoard ? QVX_DMA_FROM_Buffer(kBoard, 0, 256, buffer.data(), error)
                                      : QVX_DMA_TO_Buffer(kBoard, 0, 256, buffer.data(), error);
    EXPECT_EQ(moved, 256);
    EXPECT_FALSE(error.failed()) << error.text();
    std::vector<SimCall> transfers = CallsOf(SIM_DMA_TRANSFER);
    ASSERT_EQ(transfers.size(), 1u);
    const SimCall& call = transfers[0];
    EXPECT_EQ(call.args[0], 0u) << "channel";
    EXPECT_EQ(call.args[1], Low(buffer.data())) << "address, low word";
    EXPECT_EQ(call.args[2], High(buffer.data())) << "address, high word (zero on 32 bits)";
    EXPECT_EQ(call.args[3], 0u) << "bytes 8-11";
    EXPECT_EQ(call.args[4], c.localAddress) << "local address";
    EXPECT_EQ(call.args[5], 1024u) << "byte count";
    // The library takes words and the descriptor carries bytes: 256 words of 4 bytes are 1024.
    EXPECT_EQ(call.args[6], c.direction) << "direction";
    EXPECT_EQ(call.args[7], 2000u) << "time-out, low word";
    EXPECT_EQ(call.args[8], 0u) << "time-out, high word";
    EXPECT_EQ(Sim_TotalCallCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Descriptor,
                         ::testing::Values(DescriptorCase{"FromBoard", true, 8, 2},
                                           DescriptorCase{"ToBoard", false, 24, 0}),
                         CaseName<DescriptorCase>);

TEST_F(Dma, ChannelOpensWithItsProperties) {
    TestCluster error;
    EXPECT_EQ(QVX_Open_DMA_Channel(kBoard, 1, error), 512);
    std::vector<SimCall> opens = CallsOf(SIM_DMA_CHANNEL_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[1], 0x13u);
    EXPECT_EQ(opens[0].args[2], 0x60u);
    EXPECT_EQ(opens[0].args[3], 0x00u);
    // The simulator's own channel state is asked here, so a return of 512 without a real open or
    // close would still fail.
    EXPECT_EQ(Sim_DmaChannelIsOpen(kDevice, 1), 1);
    EXPECT_EQ(QVX_Close_DMA_Channel(kBoard, 1, error), 512);
    EXPECT_EQ(Sim_DmaChannelIsOpen(kDevice, 1), 0);
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(Dma, EveryOperationUsesTheChannelsLowestBit) {
    // Both parities appear among small, negative and very large numbers: 2 and -2 reduce to
    // channel 0, while 3, -1 and 0x7FFFFFFF reduce to channel 1. Each pass closes what it opened,
    // since the next number with the same lowest bit would otherwise find its channel busy.
    for (int32_t channel : {0, 1, 2, 3, -1, -2, 0x7FFFFFFF}) {
        SCOPED_TRACE(channel);
        const uint32_t bridgeChannel = static_cast<uint32_t>(channel) & 1u;
        Sim_ClearCallLog();
        TestCluster error;
        uint32_t words[16] = {};
        EXPECT_EQ(QVX_Open_DMA_Channel(kBoard, channel, error), 512);
        EXPECT_EQ(Sim_DmaChannelIsOpen(kDevice, static_cast<int32_t>(bridgeChannel)), 1);
        EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, channel, 16, words, error), 16);
        EXPECT_EQ(QVX_DMA_TO_Buffer(kBoard, channel, 16, words, error), 16);
        EXPECT_EQ(QVX_Close_DMA_Channel(kBoard, channel, error), 512);
        EXPECT_FALSE(error.failed()) << error.text();
        // Open, receive, send and close make one board-access call each, so entries 0 to 3 are
        // this pass's four operations, and argument 0 of each is the reduced channel.
        ASSERT_EQ(Sim_CallLogSize(), 4u);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(CallAt(i).args[0], bridgeChannel) << i;
    }
}

TEST_F(Dma, InputTransferDeliversConsecutivePatternWords) {
    OpenChannel(1);
    // Two transfers of different lengths are joined and checked as one run of 3048 words. Word
    // 2048, the first of the second transfer, must follow word 2047, so words lost or repeated
    // between the calls show up as well as those within one. The starting index is left open.
    std::vector<uint32_t> first(2048), second(1000);
    TestCluster error;
    ASSERT_EQ(QVX_DMA_FROM_Buffer(kBoard, 1, 2048, first.data(), error), 2048);
    ASSERT_EQ(QVX_DMA_FROM_Buffer(kBoard, 1, 1000, second.data(), error), 1000);
    first.insert(first.end(), second.begin(), second.end());
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(SimPatternTag(first[i]), 1u) << "word " << i << " = 0x" << std::hex << first[i];
        if (i > 0) {
            ASSERT_EQ(SimPatternIndex(first[i]), SimPatternIndex(first[i - 1]) + 1)
                << "word " << i << " = 0x" << std::hex << first[i] << " after 0x" << first[i - 1];
        }
    }
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(Dma, OutputTransferFeedsTheBoardsOutputBuffer) {
    OpenChannel(0);
    std::vector<uint32_t> sent(3000);
    // Each word carries its own position, so a lost, repeated or swapped word makes the final
    // comparison fail.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = 0xC0DE0000u + static_cast<uint32_t>(i);
    TestCluster error;
    // Channel 0 was opened and channel 2 is used: the transfer works because both have the same
    // lowest bit.
    ASSERT_EQ(QVX_DMA_TO_Buffer(kBoard, 2, 3000, sent.data(), error), 3000);
    std::vector<uint32_t> received(4000);
    // The room for 4000 words is larger than the 3000 sent, so surplus words would be seen. The
    // read fills the vector first, and its return value then trims it to what came out.
    received.resize(Sim_ReadOutputFifo(kDevice, received.data(), 4000));
    EXPECT_EQ(received, sent);
}

TEST_F(Dma, ZeroWordsMoveNothingAndReturnZeroWithoutAReport) {
    OpenChannel(0);
    uint32_t word = 0;
    // A null buffer is accepted when the count is zero. The request still reaches the board-access
    // layer, once per direction, with a byte count of 0.
    for (uint32_t* buffer : {&word, static_cast<uint32_t*>(nullptr)}) {
        Sim_ClearCallLog();
        TestCluster error;
        EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, 0, 0, buffer, error), 0);
        EXPECT_EQ(QVX_DMA_TO_Buffer(kBoard, 0, 0, buffer, error), 0);
        EXPECT_FALSE(error.failed()) << error.text();
        std::vector<SimCall> transfers = CallsOf(SIM_DMA_TRANSFER);
        ASSERT_EQ(transfers.size(), 2u);
        EXPECT_EQ(transfers[0].args[5], 0u);
        EXPECT_EQ(transfers[1].args[5], 0u);
    }
}

TEST_F(Dma, FailedInputTransferNamesChannelAndWordsAsPassed) {
    // Channel 2 is channel 0, which is not open: the simulator's status is reported.
    std::vector<uint32_t> buffer(256);
    TestCluster error;
    // The text keeps the caller's number, chan2, although the call is made on channel 0.
    EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, 2, 256, buffer.data(), error), 0);
    EXPECT_EQ(error.text(), "chan2, words256 RX DMA xfer");
    EXPECT_EQ(error.code(), SIM_STATUS_CHANNEL_CLOSED);

    OpenChannel(1);
    TestCluster injected;
    Sim_InjectFault(SIM_DMA_TRANSFER, 1, 0, kInjected);
    EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, 1, 256, buffer.data(), injected), 0);
    EXPECT_EQ(injected.text(), "chan1, words256 RX DMA xfer");
    EXPECT_EQ(injected.text().size(), 27u);
    // The block holds a 4-byte count before the text: 27 characters and 4 bytes make 31.
    EXPECT_EQ(injected.blockSize(), 31u);
    EXPECT_EQ(injected.code(), static_cast<int32_t>(kInjected));
}

TEST_F(Dma, FailedOpenCloseAndOutputTransferReportTheStatus) {
    std::vector<uint32_t> buffer(64);
    TestCluster closeError, sendError, openError;
    EXPECT_NE(QVX_Close_DMA_Channel(kBoard, 0, closeError), 512);
    EXPECT_EQ(closeError.text(), "Close DMA ");
    EXPECT_EQ(closeError.code(), SIM_STATUS_CHANNEL_CLOSED);

    EXPECT_EQ(QVX_DMA_TO_Buffer(kBoard, 0, 64, buffer.data(), sendError), 0);
    EXPECT_EQ(sendError.text(), "TX DMA ");
    EXPECT_EQ(sendError.code(), SIM_STATUS_CHANNEL_CLOSED);

    OpenChannel(0);
    // Channel 2 reduces to channel 0, which the line before has just opened, so the second open is
    // answered as busy.
    EXPECT_NE(QVX_Open_DMA_Channel(kBoard, 2, openError), 512);
    EXPECT_EQ(openError.text(), "Open DMA ");
    EXPECT_EQ(openError.code(), SIM_STATUS_CHANNEL_BUSY);
}

TEST_F(Dma, TransfersThatCannotFitAreRefusedWithoutACall) {
    OpenChannel(0);
    uint32_t word = 0;
    struct Case {
        int32_t words;
        uint32_t* buffer;
        const char* receiveText;
    };
    // Refused are negative counts, counts whose byte size does not fit 32 bits, and a null buffer
    // with a count above zero. 0x40000000 words times 4 is 0x100000000, which would be cut to 0 in
    // 32 bits.
    const Case cases[] = {
        {-1, &word, "chan0, words-1 RX DMA xfer"},
        {0x40000000, &word, "chan0, words1073741824 RX DMA xfer"},
        {INT32_MIN, &word, "chan0, words-2147483648 RX DMA xfer"},
        {1, nullptr, "chan0, words1 RX DMA xfer"},
        {256, nullptr, "chan0, words256 RX DMA xfer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiveText);
        TestCluster receiveError, sendError;
        EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, 0, c.words, c.buffer, receiveError), 0);
        EXPECT_EQ(QVX_DMA_TO_Buffer(kBoard, 0, c.words, c.buffer, sendError), 0);
        // 513 is the library's own code here; with no call made, there is no simulator status to
        // pass on.
        EXPECT_EQ(receiveError.code(), 513);
        EXPECT_EQ(receiveError.text(), c.receiveText);
        EXPECT_EQ(sendError.code(), 513);
        EXPECT_EQ(sendError.text(), "TX DMA ");
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused transfer reached the board";
}

TEST_F(Dma, LargestWordCountIsPassedOn) {
    // 0x3FFFFFFF words still fit the byte count; the simulator refuses a block larger than
    // its FIFO before touching the buffer.
    OpenChannel(0);
    uint32_t word = 0;
    TestCluster error;
    EXPECT_EQ(QVX_DMA_FROM_Buffer(kBoard, 0, 0x3FFFFFFF, &word, error), 0);
    std::vector<SimCall> transfers = CallsOf(SIM_DMA_TRANSFER);
    ASSERT_EQ(transfers.size(), 1u);
    // 0x3FFFFFFF times 4 is 0xFFFFFFFC, the largest multiple of 4 in 32 bits; one word more is the
    // refused case of the test before.
    EXPECT_EQ(transfers[0].args[5], 0xFFFFFFFCu);
    EXPECT_EQ(error.code(), SIM_STATUS_INVALID_SIZE);
    EXPECT_EQ(error.text(), "chan0, words1073741823 RX DMA xfer");
}

TEST_F(Dma, BoardNumbersOutsideOneToTenAreRefused) {
    uint32_t words[4] = {};
    // 0 and 11 are the nearest numbers on either side of the accepted range; the negative ones
    // must not slip through as indexes.
    for (int32_t board : {0, 11, -1, INT32_MIN}) {
        SCOPED_TRACE(board);
        // Each call has its own cluster, so each of the four functions must write the report
        // itself and cannot pass on one left by an earlier call.
        TestCluster e1, e2, e3, e4;
        EXPECT_NE(QVX_Open_DMA_Channel(board, 0, e1), 512);
        EXPECT_EQ(QVX_DMA_FROM_Buffer(board, 0, 4, words, e2), 0);
        EXPECT_EQ(QVX_DMA_TO_Buffer(board, 0, 4, words, e3), 0);
        EXPECT_NE(QVX_Close_DMA_Channel(board, 0, e4), 512);
        for (TestCluster* error : {&e1, &e2, &e3, &e4}) {
            EXPECT_EQ(error->code(), 518);
            EXPECT_EQ(error->text(), "Invalid Board Number ");
        }
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused board number reached the board";
}

}  // namespace
}  // namespace qvx::test

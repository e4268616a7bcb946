// The trace format through the encoder and the reader: every record kind and section back as
// written, and the ends a crash leaves (torn record, zero-filled tail) found at their byte.
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "crc32.h"
#include "trace_encoder.h"

namespace qvx::trace {
namespace {

// Copies the header struct byte for byte as it lies in memory, giving the start of a trace file.
// Records are appended behind it, so the first one begins at sizeof(FileHeader). Its host,
// version, word limit and process number are checked again after reading.
std::vector<uint8_t> HeaderBytes() {
    const FileHeader header = MakeFileHeader("9.8.7", "rig-7", 1798195045000000000ull, 4096, 77);
    const auto* p = reinterpret_cast<const uint8_t*>(&header);
    return std::vector<uint8_t>(p, p + sizeof header);
}

// Builds the sections of a transfer call so that both ways of storing an "after" state occur: the
// device is equal before and after, the descriptor differs. The read-back test calls this again to
// get its expected values, so the result must be the same on each call.
CallSections TransferSections() {
    CallSections s;
    // Each byte holds its own offset, starting again at 0 after 255, so bytes that come back
    // shifted do not compare equal.
    for (std::size_t i = 0; i < sizeof s.deviceBefore.bytes; ++i) {
        s.deviceBefore.bytes[i] = static_cast<uint8_t>(i);
    }
    s.deviceAfter = s.deviceBefore;  // unchanged: goes as "same as before"
    s.descriptorBefore = DmaTransferDescriptor{0x1234, 0, 8, 16, kDirectionFromBoard};
    s.descriptorAfter = s.descriptorBefore;
    s.descriptorAfter.reserved = 9;  // changed: goes in full
    s.Mark(SectionKind::kDeviceBefore);
    s.Mark(SectionKind::kDeviceAfter);
    s.Mark(SectionKind::kDescriptorBefore);
    s.Mark(SectionKind::kDescriptorAfter);
    // The section is marked here, but the words themselves are handed to EncodeCall separately.
    s.Mark(SectionKind::kDmaWords);
    return s;
}

// A file of the test's own in the current folder (a parameter's "/" would make a folder).
std::string FileNameFor(std::string name) {
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "trace_reader_test_" + name + ".qvxtrace";
}

class TraceFile : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so no trace stays behind. If the test wrote no file,
    // remove just fails and its result is ignored.
    void TearDown() override { std::remove(path_.c_str()); }

    // Header, target, a transfer with four words, a BAR read, an event, a drop note, end.
    std::vector<uint8_t> SampleTrace(std::vector<std::size_t>* recordStarts = nullptr) {
        std::vector<uint8_t> bytes = HeaderBytes();
        RecordEncoder encoder(bytes);
        auto mark = [&] {
            if (recordStarts != nullptr) recordStarts->push_back(bytes.size());
        };
        mark();
        const TargetPayload target{1, 1, 7, 0};
        encoder.Begin(RecordKind::kTarget);
        encoder.Append(&target, sizeof target);
        encoder.Append("sim.dll", 7);
        encoder.End();

        mark();
        CallFixed transfer{};
        transfer.callIndex = 5;
        transfer.startNs = 1000;
        transfer.durationNs = 250;
        transfer.threadId = 42;
        transfer.function = static_cast<uint16_t>(ZREB_DMA_TRANSFER);
        transfer.status = kApiSuccess;
        transfer.args[1] = 1;
        transfer.args[3] = 2000;
        EncodeCall(encoder, transfer, TransferSections(), words_, 4);

        mark();
        CallFixed read{};
        read.callIndex = 6;
        read.function = static_cast<uint16_t>(ZREB_BAR_READ);
        read.status = 606;
        CallSections bar;
        bar.barDataBytes = 4;
        std::memcpy(bar.barData, "\x01\x02\x03\x04", 4);
        bar.barDataTruncated = true;
        bar.dmaSummary = DmaSummary{100000, 0xCAFEF00D, 1, 2, 1};
        bar.Mark(SectionKind::kBarData);
        bar.Mark(SectionKind::kDmaSummary);
        EncodeCall(encoder, read, bar, nullptr, 0);

        mark();
        const NotificationPayload event{2000, 6, 3, 0x77, 2, 0};
        encoder.Begin(RecordKind::kNotification);
        encoder.Append(&event, sizeof event);
        encoder.End();

        mark();
        const DroppedPayload dropped{3000, 11, 12};
        encoder.Begin(RecordKind::kDropped);
        encoder.Append(&dropped, sizeof dropped);
        encoder.End();

        mark();
        const EndPayload end{4000, 7, 12};
        encoder.Begin(RecordKind::kEnd);
        encoder.Append(&end, sizeof end);
        encoder.End();
        return bytes;
    }

    // Opens in binary mode, since text mode on Windows would expand each 0x0A byte and shift the
    // offsets. ASSERT needs a function returning void, and it leaves this helper without ending
    // the calling test.
    void Write(const std::vector<uint8_t>& bytes) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        // Closing flushes the data before a reader opens the file.
        std::fclose(file);
    }

    // Reads all records; returns how the reading stopped.
    ReadResult ReadAll(TraceReader& reader, std::vector<TraceRecord>& records) {
        // EXPECT is used because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(reader.Open(path_)) << reader.Problem();
        // One record object serves every Next call and is copied into the list each time, so
        // whatever Next fails to clear shows up in the following record.
        TraceRecord record;
        ReadResult result;
        while ((result = reader.Next(record)) == ReadResult::kRecord) records.push_back(record);
        return result;
    }

    const uint32_t words_[4] = {0x10000001, 0x10000002, 0x10000003, 0x10000004};
    // The initializer runs while the fixture is being constructed, when GoogleTest has already set
    // the current test.
    std::string path_ =
        FileNameFor(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(TraceFile, EveryRecordAndSectionReadsBackAsWritten) {
    Write(SampleTrace());
    TraceReader reader;
    std::vector<TraceRecord> records;
    ASSERT_EQ(ReadAll(reader, records), ReadResult::kEnd) << reader.Problem();
    EXPECT_EQ(std::string(reader.Header().host), "rig-7");
    EXPECT_EQ(std::string(reader.Header().libraryVersion), "9.8.7");
    EXPECT_EQ(reader.Header().dmaWordLimit, 4096u);
    EXPECT_EQ(reader.Header().processId, 77u);
    ASSERT_EQ(records.size(), 6u);

    EXPECT_EQ(records[0].kind, RecordKind::kTarget);
    EXPECT_EQ(records[0].target.path, "sim.dll");
    EXPECT_EQ(records[0].offset, sizeof(FileHeader));

    const CallRecord& transfer = records[1].call;
    EXPECT_EQ(transfer.Function(), ZREB_DMA_TRANSFER);
    EXPECT_EQ(transfer.fixed.callIndex, 5u);
    EXPECT_EQ(transfer.fixed.threadId, 42u);
    EXPECT_EQ(transfer.fixed.durationNs, 250u);
    EXPECT_EQ(transfer.fixed.args[3], 2000u);
    const CallSections expected = TransferSections();
    EXPECT_EQ(std::memcmp(&transfer.deviceAfter, &expected.deviceBefore, 392), 0);
    EXPECT_EQ(transfer.descriptorAfter.reserved, 9u);
    EXPECT_EQ(transfer.descriptorBefore.userAddress, 0x1234u);
    EXPECT_EQ(transfer.dmaWords, std::vector<uint32_t>(words_, words_ + 4));
    EXPECT_FALSE(transfer.Has(SectionKind::kKeyBefore));

    const CallRecord& read = records[2].call;
    EXPECT_EQ(read.fixed.status, 606u);
    EXPECT_EQ(read.barDataBytes, 4u);
    EXPECT_TRUE(read.barDataTruncated);
    EXPECT_EQ(read.barData[3], 4u);
    EXPECT_TRUE(read.dmaWords.empty()) << "words of the record before leaked into this one";
    EXPECT_EQ(read.dmaSummary.crc32, 0xCAFEF00Du);
    EXPECT_EQ(read.dmaSummary.wordCount, 100000u);

    EXPECT_EQ(records[3].notification.registrationCall, 3u);
    EXPECT_EQ(records[3].notification.callerEventHandle, 0x77);
    EXPECT_EQ(records[4].dropped.droppedRecords, 11u);
    EXPECT_EQ(records[5].end.callCount, 7u);
}

// Encodes the same call twice, the second time with one bit of deviceAfter flipped. All else is
// equal and no DMA words are stored, so the sizes differ by exactly one device object. The
// section's own framing therefore takes the same space in both forms.
TEST_F(TraceFile, AnUnchangedAfterRecordTakesNoBytes) {
    CallSections sections = TransferSections();
    std::vector<uint8_t> same;
    RecordEncoder sameEncoder(same);
    EncodeCall(sameEncoder, CallFixed{}, sections, words_, 0);
    sections.deviceAfter.bytes[0] ^= 1;
    std::vector<uint8_t> changed;
    RecordEncoder changedEncoder(changed);
    EncodeCall(changedEncoder, CallFixed{}, sections, words_, 0);
    EXPECT_EQ(changed.size() - same.size(), sizeof(DeviceObject));
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    // Continuing over pieces equals one pass, whatever the split (the 8-byte steps included).
    const char* text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = Crc32(text, 43);
    // The splits run 0, 5, 10 up to 40. At 0 the first piece is empty, so the checksum of no bytes
    // must be a valid starting value for the second piece.
    for (std::size_t split = 0; split <= 43; split += 5) {
        EXPECT_EQ(Crc32(text + split, 43 - split, Crc32(text, split)), whole) << split;
    }
}

// Cuts the trace inside its last record at several depths: each is a torn end found at the
// record's first byte, with every record before it intact.
TEST_F(TraceFile, ATruncatedLastRecordIsTornAtItsFirstByte) {
    std::vector<std::size_t> starts;
    const std::vector<uint8_t> whole = SampleTrace(&starts);
    // The end record comes last, so cutting inside it leaves the five earlier records whole.
    const std::size_t last = starts.back();
    for (const std::size_t keep : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{20},
                                   whole.size() - last - 1}) {
        SCOPED_TRACE(keep);
        Write(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(last + keep)));
        TraceReader reader;
        std::vector<TraceRecord> records;
        EXPECT_EQ(ReadAll(reader, records), ReadResult::kTorn);
        EXPECT_EQ(reader.ProblemOffset(), last);
        EXPECT_EQ(records.size(), starts.size() - 1);
        TraceRecord again;
        // A torn end is final: asking again must give the same answer instead of trying to read
        // from a later position.
        EXPECT_EQ(reader.Next(again), ReadResult::kTorn) << "the reader went on after a torn end";
    }
}

// One kind of damage to the sample trace. The record number indexes the starts from SampleTrace,
// and it is also the number of intact records the reader should return before it stops.
struct DamageCase {
    const char* name;
    std::size_t record;  // which record is damaged
    std::size_t byte;    // offset into it
    bool zeroTail;       // zero everything from there to the end instead
    ReadResult expected;
};

class TraceDamage : public TraceFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TraceDamage, IsFoundAtTheDamagedRecord) {
    const DamageCase& c = GetParam();
    std::vector<std::size_t> starts;
    std::vector<uint8_t> bytes = SampleTrace(&starts);
    // Turns the offset within the record into one within the file.
    const std::size_t at = starts[c.record] + c.byte;
    if (c.zeroTail) {
        // Starting at byte 0 of record 4, this wipes the drop note and the end record together.
        std::fill(bytes.begin() + static_cast<long>(at), bytes.end(), 0);
    } else {
        // XOR changes the byte whatever it held, which storing a fixed value would not guarantee.
        bytes[at] ^= 0x40;
    }
    Write(bytes);
    TraceReader reader;
    std::vector<TraceRecord> records;
    EXPECT_EQ(ReadAll(reader, records), c.expected) << reader.Problem();
    // The reported offset is where the damaged record begins, not the damaged byte, so everything
    // before it is usable.
    EXPECT_EQ(reader.ProblemOffset(), starts[c.record]);
    EXPECT_EQ(records.size(), c.record);
}

// The same kind of flip counts as corrupt in records 1 to 3 but as torn in record 5, because
// nothing follows that one. The case names become part of the test names, where GoogleTest accepts
// letters, digits and underscores, and from there part of the file names.
INSTANTIATE_TEST_SUITE_P(Trace, TraceDamage,
                         ::testing::Values(
                             // A flipped bit inside the trace is damage, not an end.
                             DamageCase{"payload_mid_file", 1, 40, false, ReadResult::kCorrupt},
                             DamageCase{"length_mid_file", 2, 0, false, ReadResult::kCorrupt},
                             DamageCase{"kind_mid_file", 3, 4, false, ReadResult::kCorrupt},
                             // The last record's CRC failing is what an interrupted write leaves.
                             DamageCase{"last_record", 5, 10, false, ReadResult::kTorn},
                             // File systems may leave the blocks after a crash zero-filled.
                             DamageCase{"zero_filled_tail", 4, 0, true, ReadResult::kTorn}),
                         [](const auto& param) { return std::string(param.param.name); });

// One header fault: the byte whose lowest bit is flipped, how much of the file is kept, and a
// piece of the message expected from Open.
struct HeaderCase {
    const char* name;
    std::size_t byte;
    std::size_t keep;  // bytes of the file kept (0: all)
    const char* problem;
};

class BadHeader : public TraceFile, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BadHeader, RefusesToOpen) {
    const HeaderCase& c = GetParam();
    std::vector<uint8_t> bytes = SampleTrace();
    bytes[c.byte] ^= 0x01;
    // The cut comes after the flip, so the flipped byte is chosen within the full file.
    if (c.keep != 0) bytes.resize(c.keep);
    Write(bytes);
    TraceReader reader;
    EXPECT_FALSE(reader.Open(path_));
    EXPECT_NE(reader.Problem().find(c.problem), std::string::npos) << reader.Problem();
}

// The expected messages fix the order of the checks. A wrong magic or version is named as such,
// not as general damage. "short" flips the same byte as "host" but must be reported by its length.
// The version byte is 1, so the flip makes it the 0 in the message.
INSTANTIATE_TEST_SUITE_P(Trace, BadHeader,
                         ::testing::Values(HeaderCase{"magic", 0, 0, "not a trace"},
                                           HeaderCase{"version", 8, 0, "has trace format 0"},
                                           HeaderCase{"host", 40, 0, "damaged trace header"},
                                           HeaderCase{"short", 40, 100, "shorter than"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Whatever follows the end record: a trace has nothing after it.
TEST_F(TraceFile, AnythingAfterTheEndRecordIsDamageAtItsByte) {
    std::vector<std::size_t> starts;
    const std::vector<uint8_t> whole = SampleTrace(&starts);
    const std::vector<uint8_t> target(whole.begin() + static_cast<long>(starts[0]),
                                      whole.begin() + static_cast<long>(starts[1]));
    const std::vector<uint8_t> tails[] = {target, std::vector<uint8_t>(8, 0), {0x01}};
    for (const std::vector<uint8_t>& tail : tails) {
        SCOPED_TRACE(tail.size());
        std::vector<uint8_t> bytes = whole;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        Write(bytes);
        TraceReader reader;
        std::vector<TraceRecord> records;
        EXPECT_EQ(ReadAll(reader, records), ReadResult::kCorrupt) << reader.Problem();
        EXPECT_EQ(reader.ProblemOffset(), whole.size());
        EXPECT_EQ(records.size(), starts.size()) << "every record up to the end is read";
        EXPECT_NE(reader.Problem().find("after the end record"), std::string::npos);
    }
}

// What is not a trace file is refused at the open, naming it, without waiting on it and
// without reading past what the file held.
TEST_F(TraceFile, OpensOnlyARegularFileWithinItsLimit) {
    const std::vector<uint8_t> trace = SampleTrace();
    Write(trace);
    struct Case {
        std::string path;
        uint64_t limit;
        std::string problem;
    };
    std::vector<Case> cases = {
        {"no-such-trace.qvxtrace", kLargestTrace, "no-such-trace.qvxtrace cannot be read: "},
        {".", kLargestTrace, ". cannot be read: a folder, not a regular file"},
        {path_, 100,
         "cannot be read: " + std::to_string(trace.size()) +
             " bytes, more than the 100 such a file may hold"},
    };
#ifndef _WIN32
    const std::string fifo = FileNameFor("fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, kLargestTrace, "cannot be read: a FIFO, not a regular file"});
    cases.push_back({"/dev/zero", kLargestTrace, "cannot be read: a character device"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TraceReader reader;
        EXPECT_FALSE(reader.Open(c.path, c.limit));
        EXPECT_NE(reader.Problem().find(c.problem), std::string::npos) << reader.Problem();
        TraceRecord record;
        EXPECT_EQ(reader.Next(record), ReadResult::kError);
    }
#ifndef _WIN32
    std::remove(fifo.c_str());
#endif
}

}  // namespace
}  // namespace qvx::trace

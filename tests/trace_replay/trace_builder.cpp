// Framing test traces through the trace format's encoder.
#include "trace_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "trace_encoder.h"

namespace replaytest {

using qvx::trace::CallSections;
using qvx::trace::SectionKind;

// The bytes begin with the file header, copied as it lies in memory, and the other methods append
// records behind it. A builder without further calls would thus write a trace of a header alone.
TraceBuilder::TraceBuilder() {
    const qvx::trace::FileHeader header =
        qvx::trace::MakeFileHeader("test", "test-host", 0, 1024, 1);
    const auto* p = reinterpret_cast<const uint8_t*>(&header);
    bytes_.assign(p, p + sizeof header);
}

// Appends one complete call record. Call n starts at n ms and lasts 1,000 ns, so call 2 runs from
// 2,000,000 to 2,001,000 ns. The arguments fill the fixed part from the front and the rest stays
// zero; there must be no more of them than fixed.args has places.
uint64_t TraceBuilder::Call(SimFunction function, uint32_t status,
                            std::initializer_list<uint64_t> args, const CallSections& sections,
                            uint32_t thread, const std::vector<uint32_t>& words) {
    qvx::trace::CallFixed fixed{};
    fixed.callIndex = calls_;
    fixed.startNs = StartOf(calls_);
    fixed.durationNs = kCallDurationNs;
    fixed.threadId = thread;
    fixed.function = static_cast<uint16_t>(function);
    fixed.status = status;
    std::size_t place = 0;
    for (const uint64_t arg : args) fixed.args[place++] = arg;
    // A copy, because the caller's sections are const and may be used for several calls. Words
    // need their section marked as well as being passed to the encoder.
    CallSections carried = sections;
    if (!words.empty()) carried.Mark(SectionKind::kDmaWords);
    qvx::trace::RecordEncoder encoder(bytes_);
    qvx::trace::EncodeCall(encoder, fixed, carried, words.data(),
                           static_cast<uint32_t>(words.size()));
    // Returns this call's index and moves on to the next, so the first call is 0.
    return calls_++;
}

void TraceBuilder::Notification(uint64_t lastCallBegun, uint64_t delayNs, int64_t eventHandle) {
    qvx::trace::NotificationPayload note{};
    // Counted from the end of the named call: call 2 with a delay of 50,000,000 gives 2,000,000 +
    // 1,000 + 50,000,000 = 52,001,000 ns.
    note.timeNs = StartOf(lastCallBegun) + kCallDurationNs + delayNs;
    note.lastCallBegun = lastCallBegun;
    note.callerEventHandle = eventHandle;
    note.setCount = 1;
    qvx::trace::RecordEncoder encoder(bytes_);
    encoder.Begin(qvx::trace::RecordKind::kNotification);
    encoder.Append(&note, sizeof note);
    encoder.End();
}

// Stamped with the start of the call that would come next, without taking up a call index.
void TraceBuilder::Dropped(uint64_t total) {
    const qvx::trace::DroppedPayload dropped{StartOf(calls_), total, total};
    qvx::trace::RecordEncoder encoder(bytes_);
    encoder.Begin(qvx::trace::RecordKind::kDropped);
    encoder.Append(&dropped, sizeof dropped);
    encoder.End();
}

std::string TraceBuilder::Write(const std::string& name, std::size_t cutBytes) const {
    const std::string path = ::testing::TempDir() + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    // The path is returned even when the file cannot be opened; the expectation above has already
    // failed the test by then.
    if (file == nullptr) return path;
    // Limiting the cut to the size there is keeps the unsigned subtraction from wrapping; too
    // large a cut gives an empty file.
    const std::size_t size = bytes_.size() - std::min(cutBytes, bytes_.size());
    EXPECT_EQ(std::fwrite(bytes_.data(), 1, size, file), size);
    std::fclose(file);
    return path;
}

// The vendor is stored low byte first: 0x10B5 becomes 0xB5 and then 0x10. Bytes not set here stay
// zero.
DeviceKey KeyOf(uint8_t bus, uint8_t slot, uint16_t vendor) {
    DeviceKey key{};
    key.bytes[kKeyBus] = bus;
    key.bytes[kKeySlot] = slot;
    key.bytes[kKeyVendorId] = static_cast<uint8_t>(vendor & 0xFF);
    key.bytes[kKeyVendorId + 1] = static_cast<uint8_t>(vendor >> 8);
    return key;
}

// Fills the first 16 bytes with the number and leaves anything after them zero.
DeviceObject ObjectNumbered(uint8_t number) {
    DeviceObject object{};
    std::memset(object.bytes, number, 16);
    return object;
}

// The value goes into the second word; the others stay zero.
InterruptSelection SelectionOf(uint8_t byte4) {
    InterruptSelection selection{};
    selection.words[1] = byte4;
    return selection;
}

// The key before the call is marked but left zero, which matches a caller passing a cleared key.
CallSections FindSections(const DeviceKey& found) {
    CallSections sections;
    sections.keyAfter = found;
    sections.Mark(SectionKind::kKeyBefore);
    sections.Mark(SectionKind::kKeyAfter);
    return sections;
}

// The key is the same before and after, while the object is zero before the call and filled after
// it.
CallSections OpenSections(const DeviceKey& key, const DeviceObject& opened) {
    CallSections sections;
    sections.keyBefore = key;
    sections.keyAfter = key;
    sections.deviceAfter = opened;
    for (SectionKind kind : {SectionKind::kKeyBefore, SectionKind::kKeyAfter,
                             SectionKind::kDeviceBefore, SectionKind::kDeviceAfter}) {
        sections.Mark(kind);
    }
    return sections;
}

// Data counts as present when its section is marked, so without keepWord the word is ignored. The
// register, cancel and transfer sections start from this with keepWord false, to get the unchanged
// object on both sides.
CallSections BarSections(const DeviceObject& object, bool keepWord, uint32_t word) {
    CallSections sections;
    sections.deviceBefore = object;
    sections.deviceAfter = object;
    sections.Mark(SectionKind::kDeviceBefore);
    sections.Mark(SectionKind::kDeviceAfter);
    if (keepWord) {
        std::memcpy(sections.barData, &word, sizeof word);
        sections.barDataBytes = sizeof word;
        sections.Mark(SectionKind::kBarData);
    }
    return sections;
}

// The driver part is zero before the call and filled with driverMark after it; the event handle
// stays the same.
CallSections RegisterSections(const DeviceObject& object, const InterruptSelection& selection,
                              int64_t eventHandle, uint8_t driverMark) {
    CallSections sections = BarSections(object, false, 0);
    sections.selectionBefore = selection;
    sections.selectionAfter = selection;
    sections.notifyBefore.eventHandle = eventHandle;
    sections.notifyAfter.eventHandle = eventHandle;
    std::memset(sections.notifyAfter.driverPart, driverMark,
                sizeof sections.notifyAfter.driverPart);
    for (SectionKind kind : {SectionKind::kSelectionBefore, SectionKind::kSelectionAfter,
                             SectionKind::kNotifyBefore, SectionKind::kNotifyAfter}) {
        sections.Mark(kind);
    }
    return sections;
}

// The caller hands back what registration filled in, so driverMark and eventHandle should be those
// given to RegisterSections. Nothing changes during the call.
CallSections CancelSections(const DeviceObject& object, int64_t eventHandle, uint8_t driverMark) {
    CallSections sections = BarSections(object, false, 0);
    sections.notifyBefore.eventHandle = eventHandle;
    std::memset(sections.notifyBefore.driverPart, driverMark,
                sizeof sections.notifyBefore.driverPart);
    sections.notifyAfter = sections.notifyBefore;
    sections.Mark(SectionKind::kNotifyBefore);
    sections.Mark(SectionKind::kNotifyAfter);
    return sections;
}

// Describes the transfer without its data; words go to Call separately and a summary is added by
// the caller.
CallSections TransferSections(const DeviceObject& object, const DmaTransferDescriptor& descriptor) {
    CallSections sections = BarSections(object, false, 0);
    sections.descriptorBefore = descriptor;
    sections.descriptorAfter = descriptor;
    sections.Mark(SectionKind::kDescriptorBefore);
    sections.Mark(SectionKind::kDescriptorAfter);
    return sections;
}

}  // namespace replaytest

// Replay of a trace: matching each call to the recorded one, answering it with the recorded
// status and records, and planning the notifications that followed it.
#include "replay_session.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "board_calls.h"
#include "board_registers.h"
#include "call_arguments.h"
#include "records.h"

namespace zreb::sim::replay {
namespace {

// Answers board-access calls from a recorded trace in place of simulated boards. The constructor
// sorts the recorded calls into one queue per recorded thread and collects the devices found. For
// each live call, Answer has Match look for an equal call at the head of those queues, then
// updates the open objects and event links, writes the recorded results into the caller's records
// and plans the notifications that followed. TakeDue later turns planned recorded event handles
// into the caller's own. A call that matches no head is a departure: it is counted, and the first
// one is reported.
constexpr uint32_t kNoCall = UINT32_MAX;
using qvx::trace::SectionKind;

// The BAR buffer's word after the call, kept when the call succeeded.
bool HasWord(const RecordedCall& call) { return call.records.Has(SectionKind::kBarData); }
// Callers check HasWord first: without that section the trace holds no word for the call.
uint32_t WordOf(const RecordedCall& call) { return call.records.barWord; }

const char* ApiName(SimFunction function) { return zreb::CallName(function); }

// Compares only bus, slot and vendor ID, the part of a key that names a device for an open;
// differences in the other key bytes do not matter here.
bool SameAddress(const DeviceKey& a, const DeviceKey& b) {
    const KeyAddress first = ReadKeyAddress(a);
    const KeyAddress second = ReadKeyAddress(b);
    return first.bus == second.bus && first.slot == second.slot &&
           first.vendorId == second.vendorId;
}

// Collects the differences between a call and the recorded one, each "name live (the trace:
// recorded)".
class Differences {
  public:
    // The hex format stays in force for the second number too: live 8 against recorded 24 as
    // "local address" gives "local address 0x8 (the trace: 0x18)".
    void Value(const char* name, uint64_t live, uint64_t recorded) {
        if (live == recorded) return;
        std::ostringstream text;
        text << name << " 0x" << std::hex << live << " (the trace: 0x" << recorded << ")";
        Add(text.str());
    }
    // Reports the first differing byte and stops, so a wholly different record adds one entry to
    // the message. The byte position is printed before the switch to hex and so is decimal; the
    // cast to unsigned keeps a byte from being printed as a character.
    void Bytes(const char* name, const uint8_t* live, const uint8_t* recorded, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (live[i] == recorded[i]) continue;
            std::ostringstream text;
            text << name << " byte " << i << " 0x" << std::hex << unsigned(live[i])
                 << " (the trace: 0x" << unsigned(recorded[i]) << ")";
            Add(text.str());
            return;
        }
    }
    // Takes whether each pointer is null, not the pointers: addresses from the recording mean
    // nothing in this process.
    void Null(const char* name, bool live, bool recorded) {
        if (live == recorded) return;
        Add(std::string(name) +
            (live ? " null (the trace: not null)" : " not null (the trace: null)"));
    }
    bool None() const { return text_.empty(); }
    const std::string& Text() const { return text_; }

  private:
    void Add(const std::string& difference) {
        if (!text_.empty()) text_ += ", ";
        text_ += difference;
    }
    std::string text_;
};

// Compares a whole record bytewise, padding and reserved bytes included. A null live record is
// passed over, because Compare has already set its null state against the recorded one.
template <class Record>
void BytesOf(Differences& differences, const char* name, const Record* live,
             const Record& recorded) {
    if (live == nullptr) return;
    differences.Bytes(name, reinterpret_cast<const uint8_t*>(live),
                      reinterpret_cast<const uint8_t*>(&recorded), sizeof recorded);
}

// What differs between the call and the recorded one; empty when they match.
std::string Compare(const ReplayTrace& trace, const RecordedCall& recorded, const LiveCall& live) {
    // The argument places have a meaning only within one function, so a different function ends
    // the comparison before any of them is read.
    if (recorded.function != live.function) {
        return std::string(ApiName(live.function)) + " called, the trace has " +
               ApiName(recorded.function);
    }
    Differences differ;
    // Pointers by whether they are null, values by their value; the call table says which
    // place is which.
    const zreb::BoardCallInfo& info = zreb::CallOf(live.function);
    for (uint32_t place = 0; place < info.parameterCount; ++place) {
        const zreb::CallParameter& parameter = info.parameters[place];
        if (parameter.kind == zreb::ParameterKind::kValue) continue;
        differ.Null(parameter.kind == zreb::ParameterKind::kRecord
                        ? zreb::RecordLabel(parameter.record)
                        : "buffer",
                    live.args[place] == 0, recorded.args[place] == 0);
    }
    // An open's device object is its output, whatever it held before.
    if (live.function != SIM_DEVICE_OPEN) {
        // Later calls can match on the object's bytes because WriteRecordsAfter gave the caller
        // the recorded object when the open was answered. An object changed by the caller since
        // then shows up here as a difference.
        BytesOf(differ, "device object", live.Object(),
                trace.Object(recorded.records.objectBefore));
    }
    for (uint32_t place = 0; place < info.parameterCount; ++place) {
        const zreb::CallParameter& parameter = info.parameters[place];
        if (parameter.kind != zreb::ParameterKind::kValue) continue;
        // Plain values such as offset, size, channel or time-out must be equal to the recorded
        // ones, not just valid.
        differ.Value(zreb::RoleLabel(parameter.role), live.args[place], recorded.args[place]);
    }
    switch (live.function) {
        case SIM_DEVICE_OPEN:
            BytesOf(differ, "key", live.Key(), trace.Key(recorded.records.keyBefore));
            break;
        case SIM_BAR_READ:
        case SIM_BAR_WRITE:
            // A write's word is kept when the call succeeded.
            if (live.function == SIM_BAR_WRITE && live.Buffer() != nullptr &&
                live.ByteCount() == kRegisterBytes && HasWord(recorded)) {
                uint32_t value = 0;
                std::memcpy(&value, live.Buffer(), sizeof value);
                // Both words are read only after the null, size and HasWord checks; a write
                // recorded without its word is matched on its other arguments alone.
                differ.Value("value", value, WordOf(recorded));
            }
            break;
        case SIM_INTERRUPT_ENABLE:
        case SIM_INTERRUPT_DISABLE:
            BytesOf(differ, "selection", live.Selection(), recorded.records.selectionBefore);
            break;
        case SIM_REGISTER_NOTIFICATION:
            BytesOf(differ, "selection", live.Selection(), recorded.records.selectionBefore);
            if (live.Notify() != nullptr) {
                // Handles differ from run to run, so only zero against non-zero is compared; Track
                // links the live handle to the recorded one.
                differ.Value("event handle is zero", live.Notify()->eventHandle == 0 ? 1 : 0,
                             recorded.records.notifyBefore.eventHandle == 0 ? 1 : 0);
            }
            break;
        case SIM_CANCEL_NOTIFICATION:
            if (live.Notify() != nullptr) {
                // The driver's part is what the replayed registration wrote into the caller's
                // record, so it must come back unchanged. The event handle beside it is the
                // caller's own and is left out.
                differ.Bytes("notify object", live.Notify()->driverPart,
                             recorded.records.notifyBefore.driverPart,
                             sizeof live.Notify()->driverPart);
            }
            break;
        case SIM_DMA_CHANNEL_OPEN:
            BytesOf(differ, "properties", live.Properties(), recorded.records.propertiesBefore);
            break;
        case SIM_DMA_TRANSFER:
            if (live.Descriptor() != nullptr) {
                const DmaTransferDescriptor& was = recorded.records.descriptorBefore;
                const DmaTransferDescriptor& is = *live.Descriptor();
                // The buffer's address differs from run to run, so it counts only as zero or not.
                // The remaining request fields must be equal, which also fixes how many words
                // FillWords may write.
                differ.Value("user address is zero", is.userAddress == 0 ? 1 : 0,
                             was.userAddress == 0 ? 1 : 0);
                differ.Value("reserved", is.reserved, was.reserved);
                differ.Value("local address", is.localAddress, was.localAddress);
                differ.Value("byte count", is.byteCount, was.byteCount);
                differ.Value("direction", is.direction, was.direction);
            }
            break;
        default:
            break;
    }
    if (differ.None()) return {};
    return std::string(ApiName(live.function)) + " with other arguments: " + differ.Text();
}

// Notifications before the first call come first, then those after each call in turn.
uint64_t AnchorOf(uint32_t afterCall) {
    // The sum is made in 64 bits, so no call index can wrap round to 0, the place of the
    // notifications before the first call. Call 0 gives 1, call 1 gives 2.
    return afterCall == RecordedNotification::kBeforeFirstCall ? 0 : afterCall + 1ULL;
}

}  // namespace

// Builds all lookup state from trace_, as the parameter has been moved from. The notifications
// must be sorted before the first PlanNotifications, which searches them by binary search; those
// that preceded the first call are timed from start.
ReplaySession::ReplaySession(ReplayTrace trace, Moment start, Reporter report)
    : trace_(std::move(trace)), report_(std::move(report)) {
    std::map<uint32_t, std::size_t> threadSlot;
    for (uint32_t i = 0; i < trace_.calls.size(); ++i) {
        const RecordedCall& call = trace_.calls[i];
        // A thread gets the next free slot at its first call, so threads_ is in order of first
        // appearance and each queue keeps the trace's order.
        const auto [slot, added] = threadSlot.emplace(call.thread, threads_.size());
        if (added) threads_.emplace_back();
        threads_[slot->second].calls.push_back(i);
        // The devices the recording found, by their find index, as the simulator numbers them.
        if (call.function == SIM_DEVICE_FIND && call.status == kApiSuccess &&
            call.Passed(zreb::BoardRecord::kKey)) {
            // Find indexes may leave gaps: if index 2 is the first one recorded, both lists grow
            // to three entries, and 0 and 1 stay marked as unknown. A later find of the same index
            // replaces the key.
            if (call.DeviceIndex() >= deviceKeys_.size()) {
                deviceKeys_.resize(call.DeviceIndex() + 1);
                deviceKnown_.resize(call.DeviceIndex() + 1);
            }
            deviceKeys_[call.DeviceIndex()] = trace_.Key(call.records.keyAfter);
            deviceKnown_[call.DeviceIndex()] = true;
        }
    }
    // Kept in the order they were set, so those after one call stay together and in order.
    std::stable_sort(trace_.notifications.begin(), trace_.notifications.end(),
                     [](const RecordedNotification& a, const RecordedNotification& b) {
                         return AnchorOf(a.afterCall) < AnchorOf(b.afterCall);
                     });
    PlanNotifications(RecordedNotification::kBeforeFirstCall, start);
}

// Fills the log entry from the caller's records as they stand. It has to come before Answer, which
// closes or adds open objects and replaces the placeholders set here for a found vendor ID and a
// word read.
void ReplaySession::LogArguments(const LiveCall& live, SimCall& log) const {
    log.function = live.function;
    log.device = DeviceOfObject(live.Object());
    switch (live.function) {
        case SIM_DEVICE_FIND:
            log.device =
                live.DeviceIndex() < deviceKnown_.size() && deviceKnown_[live.DeviceIndex()]
                    ? static_cast<int32_t>(live.DeviceIndex())
                    : -1;
            log.args[0] = live.DeviceIndex();
            // Stands for "no device found" until Answer puts in the vendor ID of a successful
            // find.
            log.args[1] = 0xFFFF;
            break;
        case SIM_DEVICE_OPEN:
            log.device = DeviceOfKey(live.Key());
            LogKeyAddress(live.Key(), log);
            break;
        case SIM_BAR_READ:
        case SIM_BAR_WRITE:
            LogBarArguments(live.function == SIM_BAR_WRITE, live.Space(), live.Offset(),
                            live.Buffer(), live.ByteCount(), live.AccessCode(), live.FinalFlag(),
                            log);
            break;
        case SIM_INTERRUPT_ENABLE:
        case SIM_INTERRUPT_DISABLE:
            LogSelection(live.Selection(), log);
            break;
        case SIM_REGISTER_NOTIFICATION:
            LogSelection(live.Selection(), log);
            LogEventHandle(live.Notify(), log);
            break;
        case SIM_CANCEL_NOTIFICATION:
            LogEventHandle(live.Notify(), log);
            break;
        case SIM_DMA_CHANNEL_OPEN:
            LogChannelOpen(live.Channel(), live.Properties(), log);
            break;
        case SIM_DMA_TRANSFER:
            LogTransferRequest(live.Channel(), live.Descriptor(), live.TimeoutMs(), log);
            break;
        case SIM_DMA_CHANNEL_CLOSE:
            log.args[0] = live.Channel();
            break;
        default:
            break;
    }
}

uint32_t ReplaySession::Answer(const LiveCall& live, Moment now, SimCall& log) {
    // Counted before matching, so the call that departs first is not among those that followed it.
    if (departures_ != 0) ++callsAfterDeparture_;
    std::string difference;
    const uint32_t index = Match(live, difference);
    if (index == kNoCall) {
        Depart(difference);
        return SIM_STATUS_REPLAY_DEPARTED;
    }
    const RecordedCall& recorded = trace_.calls[index];
    // Only a matched call is consumed. A departed call moves no queue forward, so the expected
    // call can still be matched afterwards.
    ++consumed_;
    // Track runs before the caller's records are overwritten, since it looks up the opened device
    // by the key the caller passed in.
    Track(recorded, live);
    WriteRecordsAfter(index, live);
    if (recorded.status == kApiSuccess) {
        if (live.function == SIM_DEVICE_FIND && live.Key() != nullptr) {
            // Read after WriteRecordsAfter, when the caller's key holds the recorded device.
            log.args[1] = ReadKeyAddress(*live.Key()).vendorId;
        } else if (live.function == SIM_BAR_READ && HasWord(recorded)) {
            log.args[5] = WordOf(recorded);
        }
    }
    PlanNotifications(index, now);
    return recorded.status;
}

// The live thread is not asked for: a call may match the next call of any recorded thread. With
// calls 0 and 2 on one thread and 1 on another, a live run may make 1 before 0, but never 2 before
// 0. When several heads are equal, the earliest in the trace is taken.
uint32_t ReplaySession::Match(const LiveCall& live, std::string& difference) {
    // The recorded threads by their next call, earliest first; the earliest names a departure.
    std::vector<ThreadCursor*> heads;
    for (ThreadCursor& thread : threads_) {
        if (thread.next < thread.calls.size()) heads.push_back(&thread);
    }
    if (heads.empty()) {
        difference = "the end of the trace (" + std::to_string(trace_.calls.size()) +
                     " calls): " + ApiName(live.function) + " called";
        return kNoCall;
    }
    std::sort(heads.begin(), heads.end(), [](const ThreadCursor* a, const ThreadCursor* b) {
        return a->calls[a->next] < b->calls[b->next];
    });
    for (ThreadCursor* head : heads) {
        const uint32_t index = head->calls[head->next];
        const std::string differs = Compare(trace_, trace_.calls[index], live);
        if (differs.empty()) {
            ++head->next;
            return index;
        }
        // The heads are sorted, so the difference reported is against the earliest call still
        // open, even though the others were tried as well.
        if (head == heads.front()) difference = Position(index) + ": " + differs;
    }
    return kNoCall;
}

// Gives the call's number as the trace recorded it, which need not be its place in the list; the
// thread is named only when the trace has several.
std::string ReplaySession::Position(uint32_t call) const {
    std::string text = "trace call #" + std::to_string(trace_.calls[call].callIndex);
    if (threads_.size() > 1) text += " (thread " + std::to_string(trace_.calls[call].thread) + ")";
    return text;
}

// Every departure is counted, but only the first sets the message and reaches the reporter, as
// later ones often follow from it.
void ReplaySession::Depart(const std::string& what) {
    if (departures_++ != 0) return;
    firstDeparture_ = "ZRebApi simulator: replay of " + trace_.name + " departs at " + what;
    if (report_) report_(firstDeparture_);
}

// With 3 departures and 5 calls after the first, the text ends "5 calls followed it, 2 of them
// departing too"; the first departure is taken off the count.
std::string ReplaySession::DepartureSummary() const {
    if (departures_ == 0) return {};
    return firstDeparture_ + "; " + std::to_string(callsAfterDeparture_) +
           (callsAfterDeparture_ == 1 ? " call" : " calls") + " followed it, " +
           std::to_string(departures_ - 1) + " of them departing too";
}

// Each record is written only when the caller passed it and the trace kept its state after the
// call; otherwise the caller's bytes stay as they are.
void ReplaySession::WriteRecordsAfter(uint32_t index, const LiveCall& live) {
    const RecordedCall& recorded = trace_.calls[index];
    const CallRecords& after = recorded.records;
    auto kept = [&](SectionKind kind) { return after.Has(kind); };
    if (live.Object() != nullptr && kept(SectionKind::kDeviceAfter))
        *live.Object() = trace_.Object(after.objectAfter);
    if (live.Key() != nullptr && kept(SectionKind::kKeyAfter))
        *live.Key() = trace_.Key(after.keyAfter);
    if (live.Selection() != nullptr && kept(SectionKind::kSelectionAfter)) {
        *live.Selection() = after.selectionAfter;
    }
    if (live.Properties() != nullptr && kept(SectionKind::kPropertiesAfter)) {
        *live.Properties() = after.propertiesAfter;
    }
    // The event handle is the caller's, the driver's part the recording's.
    if (live.Notify() != nullptr && kept(SectionKind::kNotifyAfter)) {
        std::memcpy(live.Notify()->driverPart, after.notifyAfter.driverPart,
                    sizeof live.Notify()->driverPart);
    }
    if (live.function == SIM_BAR_READ && live.Buffer() != nullptr &&
        live.ByteCount() == kRegisterBytes && HasWord(recorded)) {
        const uint32_t value = WordOf(recorded);
        std::memcpy(live.Buffer(), &value, sizeof value);
    }
    if (live.Descriptor() != nullptr) {
        // The words go out before the descriptor is replaced, because FillWords takes direction,
        // size and address from the caller's request.
        FillWords(index, live);
        if (kept(SectionKind::kDescriptorAfter)) {
            DmaTransferDescriptor descriptor = after.descriptorAfter;
            // The caller's own buffer address is put into the copy first, so the recorded address,
            // which belongs to another process, never reaches the caller.
            std::memcpy(&descriptor.userAddress, &live.Descriptor()->userAddress,
                        sizeof descriptor.userAddress);
            std::memcpy(live.Descriptor(), &descriptor, sizeof descriptor);
        }
    }
}

void ReplaySession::FillWords(uint32_t index, const LiveCall& live) {
    const RecordedCall& recorded = trace_.calls[index];
    DmaTransferDescriptor request{};
    std::memcpy(&request, live.Descriptor(), sizeof request);
    // Only transfers from the board deliver words. An address that does not survive the cast to a
    // pointer's width, as a large 64-bit value in a 32-bit process, is not written to.
    if (request.direction != kDirectionFromBoard || request.userAddress == 0 ||
        static_cast<uintptr_t>(request.userAddress) != request.userAddress) {
        return;
    }
    auto* user = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request.userAddress));
    // Whole words only, and the copies below are cut to this number, so a trace holding more words
    // cannot run past the caller's buffer.
    const std::size_t room = request.byteCount / 4;
    const RecordedWords& moved = recorded.words;
    if (moved.kept == RecordedWords::Kept::kAll) {
        std::memcpy(user, moved.words.data(), std::min(room, moved.words.size()) * 4);
        return;
    }
    if (moved.kept != RecordedWords::Kept::kChecksum) return;
    // The simulator's pattern, continued from the recorded first word.
    const std::size_t count = std::min<std::size_t>(room, moved.count);
    std::vector<uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The index wraps within its 28 bits and leaves the tag alone: a first word of 0x1FFFFFFF
        // is followed by 0x10000000.
        words[i] = SimPatternWord(SimPatternTag(moved.first),
                                  SimPatternIndex(moved.first) + static_cast<uint32_t>(i));
    }
    std::memcpy(user, words.data(), count * 4);
    // The words were made up from the first one, so count, last word and checksum must all agree
    // with the recording. The test for zero comes before back(), which must not be called on an
    // empty vector.
    const bool same = count == moved.count && (count == 0 || words.back() == moved.last) &&
                      WordsChecksum(words.data(), count) == moved.checksum;
    if (!same) {
        Depart(Position(index) + ": the pattern's " + std::to_string(count) +
               " words do not give the recorded checksum: the board's data was other");
    }
}

// Keeps the open objects and event links in step with the calls; a call recorded as failed changed
// nothing and is passed over.
void ReplaySession::Track(const RecordedCall& recorded, const LiveCall& live) {
    if (recorded.status != kApiSuccess) return;
    switch (live.function) {
        case SIM_DEVICE_OPEN: {
            const DeviceObject& opened = trace_.Object(recorded.records.objectAfter);
            const int32_t device = DeviceOfKey(live.Key());
            // An entry with the same bytes is dropped first, so opening an object again leaves one
            // entry rather than two.
            std::erase_if(openObjects_, [&](const OpenObject& open) {
                return std::memcmp(&open.image, &opened, sizeof open.image) == 0;
            });
            openObjects_.push_back(OpenObject{opened, device});
            break;
        }
        case SIM_DEVICE_CLOSE: {
            const DeviceObject& closed = trace_.Object(recorded.records.objectBefore);
            std::erase_if(openObjects_, [&](const OpenObject& open) {
                return std::memcmp(&open.image, &closed, sizeof open.image) == 0;
            });
            break;
        }
        case SIM_REGISTER_NOTIFICATION: {
            if (live.Notify() == nullptr) break;
            const int64_t recordedHandle = recorded.records.notifyBefore.eventHandle;
            const int64_t liveHandle = live.Notify()->eventHandle;
            // A link is the pair of recorded and live handle. Registering the same pair again
            // raises its count, so it takes as many cancellations to end it.
            const auto link = std::find_if(events_.begin(), events_.end(), [&](const EventLink& e) {
                return e.recorded == recordedHandle && e.live == liveHandle;
            });
            if (link != events_.end()) {
                ++link->registrations;
            } else {
                events_.push_back(EventLink{recordedHandle, liveHandle, 1});
            }
            break;
        }
        case SIM_CANCEL_NOTIFICATION: {
            // Once cancelled the caller may close its event: nothing planned may set it.
            if (live.Notify() == nullptr) break;
            const int64_t liveHandle = live.Notify()->eventHandle;
            const auto link = std::find_if(events_.begin(), events_.end(), [&](const EventLink& e) {
                return e.live == liveHandle;
            });
            if (link != events_.end() && --link->registrations == 0) events_.erase(link);
            break;
        }
        default:
            break;
    }
}

// Times each delay from the moment the live call is answered, not from the recording's clock: a
// delay of 2,000,000 ns falls due 2 ms after callMoment. The search relies on the constructor's
// sort by the same AnchorOf key, which puts the notifications of one call side by side.
void ReplaySession::PlanNotifications(uint32_t call, Moment callMoment) {
    auto note =
        std::lower_bound(trace_.notifications.begin(), trace_.notifications.end(), AnchorOf(call),
                         [](const RecordedNotification& n, uint64_t anchor) {
                             return AnchorOf(n.afterCall) < anchor;
                         });
    for (; note != trace_.notifications.end() && note->afterCall == call; ++note) {
        // The recorded handle is stored and translated only when due, so a cancellation made in
        // the meantime still takes effect.
        planned_.emplace(callMoment + std::chrono::nanoseconds(note->delayNs), note->eventHandle);
    }
}

// Moment::max() means that nothing is planned, so a caller taking the earliest of several moments
// needs no special case.
Moment ReplaySession::NextNotification() const {
    return planned_.empty() ? Moment::max() : planned_.begin()->first;
}

// Appends to handles without clearing it, in order of time; a notification due exactly at now is
// included.
void ReplaySession::TakeDue(Moment now, std::vector<int64_t>& handles) {
    while (!planned_.empty() && planned_.begin()->first <= now) {
        // Copied out first, since the erase destroys the entry.
        const int64_t recorded = planned_.begin()->second;
        planned_.erase(planned_.begin());
        // An event whose registration this replay has not made, or has cancelled, stays alone.
        for (const EventLink& link : events_) {
            if (link.recorded == recorded) handles.push_back(link.live);
        }
    }
}

// Recognises an object by all its bytes, not its address, so a copy of an open object is found
// too. Gives -1 for null, never opened or closed objects.
int32_t ReplaySession::DeviceOfObject(const DeviceObject* object) const {
    if (object == nullptr) return -1;
    for (const OpenObject& open : openObjects_) {
        if (std::memcmp(&open.image, object, sizeof open.image) == 0) return open.device;
    }
    return -1;
}

// Gives the find index of the first known device at the key's address, or -1. Entries that only
// fill a gap are skipped, as their keys hold nothing recorded.
int32_t ReplaySession::DeviceOfKey(const DeviceKey* key) const {
    if (key == nullptr) return -1;
    for (std::size_t i = 0; i < deviceKeys_.size(); ++i) {
        if (deviceKnown_[i] && SameAddress(deviceKeys_[i], *key)) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace zreb::sim::replay

// The status counters, their names, and the values a read computes on the spot.
#include "acquisition/status.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "acquisition/handoff.h"
#include "acquisition/log_writer.h"
#include "board_access.h"
#include "core/error_report.h"

namespace qvx::acquisition {

// Holds the one global set of counters and turns it into what a host can read: a name or a value
// for each public index. StatusName is the range-checked way into the name switch, and
// CopyStatusName builds on it to fill a caller's buffer. ReadStatus copies the stored atomics,
// except for two indexes whose values are worked out during the call. Each value is loaded on its
// own, so a read made while the writer runs is not one consistent snapshot.
StatusCounters Status;

namespace {

constexpr int32_t kSucceeded = static_cast<int32_t>(kApiSuccess);
constexpr int32_t kRefused = 0;

// The names run descriptions give the counters. A switch without a default: the build
// fails on an index of the public enum that has no name here.
constexpr const char* NameOf(QvxStatusIndex index) {
    switch (index) {
        case QVX_STATUS_TRANSFERS_COMPLETED:
            return "transfers_completed";
        case QVX_STATUS_WORDS_DELIVERED:
            return "words_delivered";
        case QVX_STATUS_WAITS_FAILED:
            return "waits_failed";
        case QVX_STATUS_BLOCKS_REFUSED:
            return "blocks_refused";
        case QVX_STATUS_BUFFERS_HANDED:
            return "buffers_handed";
        case QVX_STATUS_WORDS_HANDED:
            return "words_handed";
        case QVX_STATUS_BUFFERS_WRITTEN:
            return "buffers_written";
        case QVX_STATUS_WORDS_WRITTEN:
            return "words_written";
        case QVX_STATUS_BUFFERS_NOT_WRITTEN:
            return "buffers_not_written";
        case QVX_STATUS_WORDS_NOT_WRITTEN:
            return "words_not_written";
        case QVX_STATUS_TOO_SLOW_REPORTS:
            return "too_slow_reports";
        case QVX_STATUS_FAILED_WRITES:
            return "failed_writes";
        case QVX_STATUS_WRITER_STATE:
            return "writer_state";
        case QVX_STATUS_LOG_FILES_LISTED:
            return "log_files_listed";
        case QVX_STATUS_CURRENT_FILE_INDEX:
            return "current_file_index";
        case QVX_STATUS_CURRENT_FILE_WORDS:
            return "current_file_words";
        case QVX_STATUS_WAITS_FOUND_SIGNALLED:
            return "waits_found_signalled";
        case QVX_STATUS_LOG_DEPTH:
            return "log_depth";
        case QVX_STATUS_WORDS_DMA_FAILED:
            return "words_dma_failed";
        case QVX_STATUS_BUFFERS_WAITING:
            return "buffers_waiting";
        case QVX_STATUS_MOST_BUFFERS_WAITING:
            return "most_buffers_waiting";
        case QVX_STATUS_WRITERS_GIVEN_UP:
            return "writers_given_up";
        case QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE:
            return "given_up_writers_in_write";
        case QVX_STATUS_TRANSFERS_WITHOUT_SETUP:
            return "transfers_without_setup";
        case QVX_STATUS_SETUPS_COMPLETED:
            return "setups_completed";
        case QVX_STATUS_RING_BUFFERS:
            return "ring_buffers";
        case QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES:
            return "run_description_write_failures";
        // Listed so that the switch covers the whole enum without a default; it leads to the null
        // below, which EveryNameFits treats as a missing name.
        case QVX_STATUS_COUNT:
            break;
    }
    return nullptr;
}

// Runs at compile time through the static_assert below. The null test comes first because a null
// has no length to take, and >= keeps one byte of QVX_STATUS_NAME_SIZE for the terminator.
constexpr bool EveryNameFits() {
    for (int32_t i = 0; i < QVX_STATUS_COUNT; ++i) {
        const char* name = NameOf(static_cast<QvxStatusIndex>(i));
        if (name == nullptr || std::char_traits<char>::length(name) >= QVX_STATUS_NAME_SIZE) {
            return false;
        }
    }
    return true;
}
static_assert(EveryNameFits(), "every counter has a name shorter than QVX_STATUS_NAME_SIZE");

// Counts the ring slots whose freeFlag is clear. A slot can change hands during the loop, so the
// result is a momentary estimate between 0 and the ring size.
uint64_t HandedBuffersNow() {
    uint64_t handed = 0;
    const int32_t ringSize = Handoff.ringSize.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < ringSize; ++i) {
        if (!Handoff.slots[i].freeFlag.load(std::memory_order_relaxed)) ++handed;
    }
    return handed;
}

}  // namespace

const char* StatusName(int32_t index) {
    // Checked before the cast, so negative indexes and QVX_STATUS_COUNT itself give null.
    if (index < 0 || index >= QVX_STATUS_COUNT) return nullptr;
    return NameOf(static_cast<QvxStatusIndex>(index));
}

int32_t CopyStatusName(int32_t index, char* name, int32_t size, ErrorCluster* error) {
    const char* found = StatusName(index);
    // Emptied before either refusal, so a caller that ignores the result still finds a terminated
    // string.
    if (name != nullptr && size >= 1) name[0] = '\0';
    if (found == nullptr) {
        core::Report(error, core::ReportId::GetStatusNameIndex);
        return kRefused;
    }
    const std::size_t length = std::char_traits<char>::length(found);
    // The size must exceed the length to hold the terminator: "log_depth" has 9 characters, so 10
    // is accepted and 9 refused. Testing size < 1 first keeps a negative size from turning into a
    // huge unsigned one.
    if (name == nullptr || size < 1 || static_cast<std::size_t>(size) <= length) {
        core::Report(error, core::ReportId::GetStatusNameSize);
        return kRefused;
    }
    std::memcpy(name, found, length + 1);
    return kSucceeded;
}

int32_t ReadStatus(uint64_t* values, int32_t count) {
    constexpr int32_t kValues = static_cast<int32_t>(StatusIndex::Count);
    // With no array to fill, the call just asks how many values there are.
    if (values == nullptr || count <= 0) return kValues;
    // A shorter array gets only the first values, and entries past kValues in a longer one stay
    // untouched; the return is kValues either way.
    const int32_t filled = count < kValues ? count : kValues;
    for (int32_t i = 0; i < filled; ++i) {
        switch (static_cast<StatusIndex>(i)) {
            case StatusIndex::BuffersHandedNow:
                values[i] = HandedBuffersNow();
                break;
            case StatusIndex::AbandonedWritersInWrite:
                values[i] = AbandonedWritersInWrite();
                break;
            default:
                values[i] = Status.values[i].load(std::memory_order_relaxed);
                break;
        }
    }
    return kValues;
}

}  // namespace qvx::acquisition

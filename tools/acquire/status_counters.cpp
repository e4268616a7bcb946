// The library's counters by their public indexes: the library only ever appends.
#include "status_counters.h"

namespace qvx::tools {
namespace {

constexpr std::size_t kWordsDelivered = QVX_STATUS_WORDS_DELIVERED;
constexpr std::size_t kWordsHanded = QVX_STATUS_WORDS_HANDED;
constexpr std::size_t kWordsWritten = QVX_STATUS_WORDS_WRITTEN;
constexpr std::size_t kWordsNotWritten = QVX_STATUS_WORDS_NOT_WRITTEN;
constexpr std::size_t kWriterState = QVX_STATUS_WRITER_STATE;
constexpr std::size_t kBuffersWaiting = QVX_STATUS_BUFFERS_WAITING;

const char* WriterStateText(uint64_t state) {
    switch (state) {
        case 0:
            return "none";
        case 1:
            return "running";
        case 2:
            return "stopped by the engine";
        case 3:
            return "given up";
        default:
            return "unknown";
    }
}

}  // namespace

void AddLibraryCounters(const std::vector<uint64_t>& status, panel::CountersSnapshot& snapshot) {
    const auto value = [&](std::size_t index) -> std::optional<uint64_t> {
        if (index < status.size()) return status[index];
        return std::nullopt;
    };
    if (const auto delivered = value(kWordsDelivered)) snapshot.wordsDelivered = *delivered;
    snapshot.wordsHanded = value(kWordsHanded);
    snapshot.wordsWritten = value(kWordsWritten);
    snapshot.wordsNotWritten = value(kWordsNotWritten);
    snapshot.buffersWaiting = value(kBuffersWaiting);
    snapshot.logDepth = value(kLogDepthStatus);
    if (const auto state = value(kWriterState)) snapshot.writerState = WriterStateText(*state);
}

}  // namespace qvx::tools

// The event stream's bounded queue.
#include "event_queue.h"

namespace qvx::tools::panel {

// Holds at most one waiting text per kind of event and hands them out in a fixed order. The Offer
// methods fill the slots and Take empties them. A run must be offered first, and once an end is
// offered the other kinds are dropped until a run with another id resets everything.
void EventQueue::OfferRun(const std::string& text, uint64_t runId) {
    if (runOffered_ && runId == runId_) return;
    // The next run: what waits of the one before is of no use any more.
    *this = EventQueue();
    runOffered_ = true;
    runId_ = runId;
    run_ = text;
}

void EventQueue::OfferStatus(const std::string& text) {
    if (runOffered_ && !endOffered_) status_ = text;
}

void EventQueue::OfferTrend(const std::string& text) {
    if (runOffered_ && !endOffered_) trend_ = text;
}

void EventQueue::OfferBlock(const std::string& text, uint64_t sequence) {
    // lastBlock_ outlives Take, so a block already written is not queued again.
    if (!runOffered_ || endOffered_ || (blockOffered_ && sequence == lastBlock_)) return;
    blockOffered_ = true;
    lastBlock_ = sequence;
    block_ = text;
}

void EventQueue::OfferEnd(const std::string& text) {
    if (!runOffered_ || endOffered_) return;
    endOffered_ = true;
    end_ = text;
}

std::optional<EventQueue::Next> EventQueue::Take() {
    // The order of this list is the order of writing, so a waiting status still precedes the end.
    for (std::optional<std::string>* waiting : {&run_, &status_, &trend_, &block_, &end_}) {
        if (!*waiting) continue;
        Next next{std::move(**waiting), waiting == &end_};
        // Moving the text out leaves the optional engaged, so it needs the reset.
        waiting->reset();
        return next;
    }
    return std::nullopt;
}

std::size_t EventQueue::WaitingBytes() const {
    std::size_t bytes = 0;
    for (const std::optional<std::string>* waiting : {&run_, &status_, &trend_, &block_, &end_}) {
        if (*waiting) bytes += (*waiting)->size();
    }
    return bytes;
}

}  // namespace qvx::tools::panel

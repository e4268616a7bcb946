// The checker thread and its ring. A block left unchecked breaks the stream: checking goes
// on from the next checked block as a new run, so the gap is not taken for lost words.
#include "block_checker.h"

namespace qvx::tools {
namespace {

constexpr int kIdleNapMs = 5;

}  // namespace

BlockChecker::BlockChecker(RecordLayout layout, std::size_t depth, panel::RunObserver* observer)
    : layout_(layout), slots_(depth), spare_(layout.RecordWords()), observer_(observer) {
    for (Slot& slot : slots_) slot.words.resize(layout.RecordWords());
    thread_ = std::thread([this] { CheckQueued(); });
}

BlockChecker::~BlockChecker() { Finish(); }

uint32_t* BlockChecker::NextArray() {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    intoSlot_ = head - tail_.load(std::memory_order_acquire) < slots_.size();
    return intoSlot_ ? SlotAt(head).words.data() : spare_.data();
}

void BlockChecker::Delivered() {
    if (intoSlot_) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        SlotAt(head).sequence = sequence_;
        head_.store(head + 1, std::memory_order_release);
    } else {
        ++unchecked_;
    }
    intoSlot_ = false;
    ++sequence_;
}

void BlockChecker::Finish() {
    if (!thread_.joinable()) return;
    finishing_.store(true, std::memory_order_release);
    thread_.join();
    EndSegment();
}

void BlockChecker::CheckQueued() {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (;;) {
        const bool last = finishing_.load(std::memory_order_acquire);
        const uint64_t head = head_.load(std::memory_order_acquire);
        if (tail == head) {
            if (last) return;
            // A block comes every 5 ms at the fastest, and the ring holds many: one nap per
            // block is enough. Shorter naps would only wake the system more often (under
            // wine each wake-up is a round trip to its server, which the transfers need).
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleNapMs));
            continue;
        }
        Check(SlotAt(tail));
        ++tail;
        tail_.store(tail, std::memory_order_release);
    }
}

void BlockChecker::Check(const Slot& slot) {
    if (segment_ && slot.sequence != nextSequence_) EndSegment();
    if (!segment_) {
        segment_.emplace(layout_);
        segmentStart_ = slot.sequence;
    }
    segment_->Feed(slot.words.data(), slot.words.size());
    nextSequence_ = slot.sequence + 1;
    ++checked_;
    if (observer_ != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown_ >= kObserverInterval) {
            // Numbered from 1, as the transfer that delivered it.
            observer_->BlockWords(slot.words.data(), slot.words.size(), slot.sequence + 1);
            lastShown_ = now;
        }
    }
}

void BlockChecker::EndSegment() {
    if (!segment_) return;
    if (firstSegment_) {
        for (int board = 0; board < layout_.BoardCount(); ++board) {
            firstStreams_[board] = segment_->Stream(board);
        }
        firstSegment_ = false;
    }
    if (!segment_->Clean()) {
        clean_ = false;
        const std::vector<Fault> faults = segment_->Faults();
        if (!firstFault_ && !faults.empty()) {
            firstFault_ = faults.front();
            firstFault_->at.record += segmentStart_;
        }
    }
    lostWords_ += segment_->WordsLost();
    segment_.reset();
}

}  // namespace qvx::tools

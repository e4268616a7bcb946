// Checks delivered blocks against the simulator's pattern on a thread of its own. The
// transfer loop hands blocks over through a single-producer single-consumer ring of
// preallocated arrays and never waits: when the ring is full a block goes unchecked. Now and
// then the checker also shows a checked block to the run's observer (the live panel).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "pattern_check.h"
#include "run_observer.h"

namespace qvx::tools {

class BlockChecker {
  public:
    static constexpr std::size_t kDefaultDepth = 16;

    // The observer is shown a checked block at most this often.
    static constexpr std::chrono::milliseconds kObserverInterval{100};

    // observer: who is shown a checked block now and then, or none.
    BlockChecker(RecordLayout layout, std::size_t depth = kDefaultDepth,
                 panel::RunObserver* observer = nullptr);
    ~BlockChecker();
    BlockChecker(const BlockChecker&) = delete;
    BlockChecker& operator=(const BlockChecker&) = delete;

    // Transfer loop: the array the next transfer fills. A free ring slot, or a spare array
    // when every slot waits to be checked.
    uint32_t* NextArray();
    // Transfer loop: the array NextArray gave holds one delivered record.
    void Delivered();
    // Checks what is queued, then ends the thread. Results are read after it.
    void Finish();

    uint64_t BlocksUnchecked() const { return unchecked_; }
    uint64_t BlocksChecked() const { return checked_; }
    bool Clean() const { return clean_; }
    // The first fault, its record counted from the first delivered block.
    const std::optional<Fault>& FirstFault() const { return firstFault_; }
    uint64_t WordsLost() const { return lostWords_; }
    // Where each board's stream began: the first checked word's tag and index.
    const StreamStats& FirstStream(int board) const { return firstStreams_[board]; }

  private:
    struct Slot {
        std::vector<uint32_t> words;
        uint64_t sequence = 0;  // the block's number among all delivered blocks
    };

    Slot& SlotAt(uint64_t position) {
        return slots_[static_cast<std::size_t>(position % slots_.size())];
    }
    void CheckQueued();
    void Check(const Slot& slot);
    void EndSegment();

    const RecordLayout layout_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> spare_;

    // Ring positions, counted up without wrapping. head_ is written by the transfer loop only
    // (release: the slot's words and sequence are published with it), tail_ by the checker
    // only (release: the slot may be refilled once the checker is done reading it).
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    std::atomic<bool> finishing_{false};  // release: set after the last head_ store

    // Transfer loop only.
    uint64_t sequence_ = 0;
    bool intoSlot_ = false;
    uint64_t unchecked_ = 0;

    // Checker thread only until Finish has joined it.
    std::optional<PatternChecker> segment_;  // blocks checked in an unbroken run
    uint64_t segmentStart_ = 0;
    uint64_t nextSequence_ = 0;
    uint64_t checked_ = 0;
    bool clean_ = true;
    bool firstSegment_ = true;
    std::optional<Fault> firstFault_;
    uint64_t lostWords_ = 0;
    StreamStats firstStreams_[2];
    panel::RunObserver* const observer_;
    std::chrono::steady_clock::time_point lastShown_{};

    std::thread thread_;
};

}  // namespace qvx::tools

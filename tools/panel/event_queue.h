// One event stream's queue of events not yet written: the run first, then at most one
// status, one trend and one block, each replaced by a newer one while it waits, and the end
// last. A slow page so gets the newest state, and the queue never holds more than five
// events. A new run (a follower moving on in its folder) starts the queue afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx::tools::panel {

class EventQueue {
  public:
    struct Next {
        std::string text;
        bool end = false;  // the end event: nothing follows it
    };

    // Once per run: the same run again is dropped, another one replaces everything waiting.
    void OfferRun(const std::string& text, uint64_t runId = 1);
    // Before the run was offered these are dropped: the run comes first.
    void OfferStatus(const std::string& text);
    void OfferTrend(const std::string& text);
    void OfferBlock(const std::string& text,
                    uint64_t sequence);  // a block already offered: dropped
    void OfferEnd(const std::string& text);
    // Takes the next event to write: the run, a status, a trend, a block, then the end.
    std::optional<Next> Take();
    std::size_t WaitingBytes() const;

  private:
    bool runOffered_ = false;
    bool endOffered_ = false;
    bool blockOffered_ = false;
    uint64_t lastBlock_ = 0;
    uint64_t runId_ = 0;
    std::optional<std::string> run_, status_, trend_, block_, end_;
};

}  // namespace qvx::tools::panel

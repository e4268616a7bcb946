// The progress line of a follow: records, megabytes and their rate, and how far the reading is
// behind the writer. On a terminal the line is rewritten in place, elsewhere one is written a
// second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace qvx::tools {

struct FollowCounts {
    uint64_t records = 0;
    uint64_t bytes = 0;        // of the records handed out
    uint64_t bytesBehind = 0;  // on disk, not yet handed out
    uint32_t recordBytes = 0;  // 0 while unknown
};

class FollowProgress {
  public:
    FollowProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    // Shows the counts when a second has passed since they were last shown.
    void Update(const FollowCounts& counts);
    // Ends a line shown in place, so that what follows starts on a line of its own.
    void Break();

  private:
    void Show(const FollowCounts& counts, std::chrono::steady_clock::time_point now);

    std::ostream& out_;
    bool terminal_;
    bool open_ = false;
    std::size_t shownChars_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
    uint64_t lastBytes_ = 0;
};

}  // namespace qvx::tools

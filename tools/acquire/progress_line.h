// The live progress line: rewritten in place on a terminal, a plain line now and then otherwise.
// A terminal that takes no escape sequences (wine's console) gets blanks over the old tail.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace qvx::tools {

struct Progress {
    uint64_t blocks = 0;  // transfers: one block per board each
    uint64_t words = 0;   // words delivered into the caller's array
    uint64_t reports = 0;
    double seconds = 0;
    double MegabytesPerSecond() const {
        return seconds > 0 ? static_cast<double>(words) * 4.0 / seconds / 1e6 : 0;
    }
};

class ProgressLine {
  public:
    // escapes: the terminal erases to the end of the line on "\x1b[K".
    ProgressLine(std::ostream& out, bool terminal, bool escapes)
        : out_(out), terminal_(terminal), escapes_(escapes) {}

    // Shows the progress when enough time has passed since it was last shown.
    void Update(const Progress& progress);
    // Ends the line under way, so that other output starts on a line of its own.
    void Break();
    // Shows the final state and ends the line.
    void Finish(const Progress& progress);
    // Shows the progress now.
    void Show(const Progress& progress);

  private:
    std::ostream& out_;
    bool terminal_;
    bool escapes_;
    bool open_ = false;           // a terminal line is shown and not yet ended
    std::size_t shownChars_ = 0;  // its length
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace qvx::tools

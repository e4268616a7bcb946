// Progress output: ten times a second on a terminal, once a second into a file or pipe.
#include "progress_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace qvx::tools {

void ProgressLine::Update(const Progress& progress) {
    const auto now = std::chrono::steady_clock::now();
    // The first call starts the clock: a rate over the first few blocks says nothing.
    if (lastShown_ == std::chrono::steady_clock::time_point{}) {
        lastShown_ = now;
        return;
    }
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
    if (now - lastShown_ < interval) return;
    lastShown_ = now;
    Show(progress);
}

void ProgressLine::Break() {
    if (!open_) return;
    out_ << '\n';
    open_ = false;
    shownChars_ = 0;
}

void ProgressLine::Finish(const Progress& progress) {
    Show(progress);
    Break();
}

void ProgressLine::Show(const Progress& progress) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "acquiring: blocks %llu  words %llu  %.2f MB/s  reports %llu  (%.1f s)",
                  static_cast<unsigned long long>(progress.blocks),
                  static_cast<unsigned long long>(progress.words), progress.MegabytesPerSecond(),
                  static_cast<unsigned long long>(progress.reports), progress.seconds);
    if (terminal_) {
        // Erase what a longer line left.
        const std::size_t length = std::strlen(line);
        out_ << '\r' << line;
        if (escapes_) {
            out_ << "\x1b[K";
        } else if (shownChars_ > length) {
            out_ << std::string(shownChars_ - length, ' ');
        }
        out_ << std::flush;
        open_ = true;
        if (!escapes_) shownChars_ = std::max(shownChars_, length);
    } else {
        out_ << line << '\n' << std::flush;
    }
}

}  // namespace qvx::tools

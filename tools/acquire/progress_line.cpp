// Progress output: ten times a second on a terminal, once a second into a file or pipe.
#include "progress_line.h"

#include <cstdio>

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
        out_ << '\r' << line << "\x1b[K" << std::flush;  // erase what a longer line left
        open_ = true;
    } else {
        out_ << line << '\n' << std::flush;
    }
}

}  // namespace qvx::tools

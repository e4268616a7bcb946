// The follow's progress line; blanks, not escape codes, clear what a shorter line leaves.
#include "follow_progress.h"

#include <cstdio>
#include <string>

namespace qvx::tools {
namespace {

// Prints how far a follow has come, at most once per interval: Update watches the clock and calls
// Show, which works out the rate since the line last shown and then makes its own time and byte
// count the next baseline. The first Update shows nothing and only sets that baseline.
constexpr auto kInterval = std::chrono::seconds(1);

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
    return text;
}

}  // namespace

void FollowProgress::Update(const FollowCounts& counts) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        lastShown_ = now;
        lastBytes_ = counts.bytes;
        return;
    }
    if (now - lastShown_ >= kInterval) Show(counts, now);
}

void FollowProgress::Show(const FollowCounts& counts, std::chrono::steady_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - lastShown_).count();
    // 50,000,000 bytes more in 2 s give 25.0 MB/s. The byte count must not shrink between calls:
    // the subtraction is unsigned.
    const double rate = seconds > 0 ? static_cast<double>(counts.bytes - lastBytes_) / seconds : 0;
    std::string line = "following: " + std::to_string(counts.records) + " records, " +
                       Megabytes(static_cast<double>(counts.bytes)) + " MB, " + Megabytes(rate) +
                       " MB/s, behind the writer: ";
    if (counts.recordBytes != 0) {
        line += std::to_string(counts.bytesBehind / counts.recordBytes) + " records (" +
                Megabytes(static_cast<double>(counts.bytesBehind)) + " MB)";
    } else {
        line += Megabytes(static_cast<double>(counts.bytesBehind)) + " MB";
    }
    if (terminal_) {
        const std::size_t length = line.size();
        // A 72-character line over one of 80 gets 8 blanks; shownChars_ then keeps the 72, without
        // the blanks.
        if (length < shownChars_) line.append(shownChars_ - length, ' ');
        out_ << '\r' << line << std::flush;
        shownChars_ = length;
        open_ = true;
    } else {
        out_ << line << '\n' << std::flush;
    }
    lastShown_ = now;
    lastBytes_ = counts.bytes;
}

void FollowProgress::Break() {
    if (!open_) return;
    out_ << '\n';
    open_ = false;
    // The new line holds nothing yet that would need blanking out.
    shownChars_ = 0;
}

}  // namespace qvx::tools

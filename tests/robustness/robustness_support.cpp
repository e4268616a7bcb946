// The watchdog and the first difference of two word sequences.
#include "robustness_support.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qvx::robustness {

// Starts a thread that waits for the destructor's signal and aborts the process when the limit
// passes first; apart from that, turns the first mismatch of two word sequences into message text.
// The destructor sets the flag under the mutex, notifies and joins, so the waiting thread cannot
// outlive the members it uses.
Watchdog::Watchdog(std::string label, std::chrono::seconds limit) {
    thread_ = std::thread([this, label = std::move(label), limit] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a flag set before this wait began, when the notification has
        // already gone by.
        if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
        std::fprintf(stderr, "\n%s has not ended after %lld s: the library hangs\n", label.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_one();
    thread_.join();
}

std::string FirstDifference(const std::vector<uint32_t>& found,
                            const std::vector<uint32_t>& expected, uint32_t recordWords) {
    const size_t common = std::min(found.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (found[i] == expected[i]) continue;
        std::ostringstream text;
        // With recordWords 512, i = 1030 reads as record 2, word 6; recordWords must not be zero.
        text << "word " << i << " (record " << i / recordWords << ", word " << i % recordWords
             << ") is " << Hex(found[i]) << ", expected " << Hex(expected[i]);
        return text.str();
    }
    if (found.size() == expected.size()) return {};
    std::ostringstream text;
    text << found.size() << " words (" << found.size() / recordWords << " records and "
         << found.size() % recordWords << " words), expected " << expected.size() << " ("
         << expected.size() / recordWords << " records)";
    return text.str();
}

}  // namespace qvx::robustness

// Scratch folders, the watchdog, log reading and the pattern follower.
#include "robustness_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "zreb_sim.h"

namespace qvx::robustness {

ScratchDir::ScratchDir(const std::string& purpose) {
    std::random_device entropy;
    std::ostringstream name;
    name << "qvx_" << purpose << "_" << std::hex << entropy() << entropy();
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Watchdog::Watchdog(std::string label, std::chrono::seconds limit) {
    thread_ = std::thread([this, label = std::move(label), limit] {
        std::unique_lock<std::mutex> lock(mutex_);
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

std::optional<std::vector<uint32_t>> ReadLogWords(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size() % 4, 0u) << file << " ends inside a word";
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                   uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    }
    return words;
}

::testing::AssertionResult BoardStream::Continues(const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = words[i];
        if (SimPatternTag(word) != tag_) {
            return ::testing::AssertionFailure() << board_ << " word " << i << " of the block is "
                                                 << Hex(word) << ", not a word of tag " << tag_;
        }
        if (started_ && SimPatternIndex(word) != nextIndex_) {
            return ::testing::AssertionFailure()
                   << board_ << " word " << i << " of the block is " << Hex(word) << ", expected "
                   << Hex(SimPatternWord(tag_, nextIndex_));
        }
        started_ = true;
        nextIndex_ = (SimPatternIndex(word) + 1) & SIM_PATTERN_INDEX_MASK;
    }
    return ::testing::AssertionSuccess();
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string FirstDifference(const std::vector<uint32_t>& found,
                            const std::vector<uint32_t>& expected, uint32_t recordWords) {
    const size_t common = std::min(found.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (found[i] == expected[i]) continue;
        std::ostringstream text;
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

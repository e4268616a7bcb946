// CSV export of every word in decimal. The words are handed over in jobs of many thousand;
// a few threads format jobs side by side and one thread writes their text in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record_layout.h"

namespace qvx::tools {

// A decimal number kept as text, so that adding one costs a digit or two instead of a
// conversion: offsets always count up, and consecutive words often do.
class DecimalText {
  public:
    void Set(uint64_t value);
    void Set(uint32_t value);
    void Increment();
    // Copies a fixed kDigits bytes (an inlined move, where a copy of the exact length would
    // call the library): out needs that much room.
    char* AppendTo(char* out) const;

    static constexpr int kDigits = 24;

  private:
    char digits_[kDigits] = {};
    int length_ = 0;
};

// Formats the lines of one run of a block into out, which has room for
// CsvLineBound(count) bytes; returns the end of the text.
char* FormatCsvRun(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                   bool hexWords);
std::size_t CsvLineBound(std::size_t lines);

class CsvWriter {
  public:
    CsvWriter() = default;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;
    ~CsvWriter();

    // hexWords: the word column as 0x%08X instead of decimal.
    bool Open(const std::string& path, bool hexWords);
    bool IsOpen() const { return file_ != nullptr; }
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count);
    // Writes everything handed over and closes; false when any write failed.
    bool Close();

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    enum class JobState { Empty, Filled, Formatting, Formatted };
    struct Run {
        WordPosition at;
        uint32_t count;
    };
    // A job belongs to the thread its state names: Empty and the one being filled to the
    // caller, Formatting to one formatting thread, Formatted to the writing thread.
    struct Job {
        JobState state = JobState::Empty;
        std::vector<Run> runs;
        std::vector<uint32_t> words;
        std::vector<char> text;
        std::size_t textBytes = 0;
    };
    void Submit();
    void FormatLoop();
    void WriteLoop();

    std::unique_ptr<std::FILE, Closer> file_;
    bool hexWords_ = false;
    std::vector<Job> jobs_;
    std::size_t filling_ = 0;  // the job the caller fills
    std::size_t nextFormat_ = 0;
    std::size_t nextWrite_ = 0;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool failed_ = false;
};

}  // namespace qvx::tools

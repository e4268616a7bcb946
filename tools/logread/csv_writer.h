// CSV export of every word: the raw words, or the fields of one of the simulator's layouts,
// with a time column where the sample rate is known. The words are handed over in jobs of
// many thousand; a few threads format jobs side by side and one thread writes them in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record_layout.h"

namespace qvx::tools {

// The simulator's sine and ramp words: the 16-bit level in bits 0-15, the channel above.
constexpr uint32_t WaveValue(uint32_t word) { return word & 0xFFFFu; }
constexpr uint32_t WaveChannel(uint32_t word) { return (word >> 16) & 0xFFu; }

enum class CsvColumns {
    Raw,      // record,board,offset,word
    Pattern,  // adds tag,index: the simulator's pattern (tag bits 28-31, index bits 0-27)
    Wave,     // adds value,channel: its sine and ramp (value bits 0-15, channel bits 16-23)
};

struct CsvFormat {
    CsvColumns columns = CsvColumns::Raw;
    bool hexWords = false;       // the word column as 0x%08X instead of decimal
    std::optional<double> rate;  // samples per second per board: adds time_s after offset
};

// The header line for a format, newline included.
std::string CsvHeader(const CsvFormat& format);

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
// CsvLineBound(count) bytes; returns the end of the text. sampleIndex: the first word's
// number in its board's stream, for the time column.
char* FormatCsvRun(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                   uint64_t sampleIndex, const CsvFormat& format);
std::size_t CsvLineBound(std::size_t lines);

class CsvWriter {
  public:
    CsvWriter() = default;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;
    ~CsvWriter();

    bool Open(const std::string& path, const CsvFormat& format);
    bool IsOpen() const { return file_ != nullptr; }
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count, uint64_t sampleIndex);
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
        uint64_t sampleIndex;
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
    CsvFormat format_;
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

// CSV export of every word: the raw words, the fields of one of the simulator's layouts, or,
// where the run declares its boards' channel layouts, one line per frame with a column per
// channel in units; a time column where the sample rate is known. The words are handed over in jobs
// of many thousand; a few threads format jobs side by side and one thread writes them in order.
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

#include "channel_layout.h"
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
    // With a layout for any board: "record,board,sample[,time_s]" and a column per channel
    // (a board without one: its words in a column "word"), one line per frame, in units.
    std::optional<ChannelLayout> layouts[2] = {};
    int boards = 2;  // the record's boards: a one-board run has no columns for board B

    bool InUnits() const { return layouts[0] || layouts[1]; }
};

// The value columns of a CSV in units: each board's channel names in order, a name both
// boards use once; boardColumns[board][channel] is where that channel's value goes.
struct CsvUnitColumns {
    std::vector<std::string> names;
    std::vector<uint32_t> boardColumns[2];
    std::vector<int32_t> channelOf[2];  // per column, the board's channel in it or -1
    // A board's samples of at most 16 bits have their values' texts made once, each in
    // kValueTextBytes bytes (its length in the last), indexed by the sample's bits.
    std::vector<char> valueTexts[2];
};
inline constexpr std::size_t kValueTextBytes = 32;
CsvUnitColumns UnitColumns(const CsvFormat& format);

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
// The same for a CSV in units: count is whole frames of the board's layout, at.offset the
// first frame's first word; out has room for CsvFrameBound(count, columns) bytes.
char* FormatCsvFrames(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                      uint64_t sampleIndex, const CsvFormat& format, const CsvUnitColumns& columns);
std::size_t CsvFrameBound(std::size_t words, const CsvUnitColumns& columns);

class CsvWriter {
  public:
    CsvWriter() = default;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;
    ~CsvWriter();

    bool Open(const std::string& path, const CsvFormat& format);
    bool IsOpen() const { return file_ != nullptr; }
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count, uint64_t sampleIndex);
    // Ends one log file: a frame it left incomplete is not written (its record is cut).
    void EndOfFile();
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
    void AddWhole(const WordPosition& at, const uint32_t* words, uint32_t count,
                  uint64_t sampleIndex);
    void FormatLoop();
    void WriteLoop();

    std::unique_ptr<std::FILE, Closer> file_;
    CsvFormat format_;
    CsvUnitColumns unitColumns_;
    // In units, the words of a frame that a run handed over began: the rest follows.
    struct PartFrame {
        WordPosition at;
        uint64_t sampleIndex = 0;
        std::vector<uint32_t> words;
    };
    PartFrame partFrames_[2];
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

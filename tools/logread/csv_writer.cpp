// The CSV lines are "record,board,offset[,time_s],word" and the layout's fields. The record and
// board are the same for a whole run of one block, so that prefix is formatted once per run.
#include "csv_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "pattern_check.h"

namespace qvx::tools {
namespace {

constexpr std::size_t kJobWords = 1u << 16;
// A line is at most 100 bytes (20-digit record, board, 10-digit offset and word, 2-digit tag,
// 9-digit index, a time of up to 24 digits and 9 decimals); the slack covers the fixed-size
// copies that build it.
constexpr std::size_t kLineBytes = 112;
constexpr int kTimeDecimals = 9;  // nanoseconds
constexpr std::size_t kTimeBytes = 40;
constexpr std::size_t kSlackBytes = 128;
constexpr std::size_t kPrefixBytes = 32;
constexpr unsigned kMaxFormatThreads = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

char* HexWord(char* at, uint32_t word) {
    *at++ = '0';
    *at++ = 'x';
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHexDigits[(word >> shift) & 0xF];
    return at;
}

char* Tag(char* at, uint32_t tag) {
    if (tag >= 10) {
        *at++ = '1';
        tag -= 10;
    }
    *at++ = static_cast<char>('0' + tag);
    return at;
}

// The value rounded to a double. The x87 unit of the 32-bit Windows build keeps 80 bits in its
// registers; a store rounds, so that both builds print the same time.
double Rounded(double value) {
    volatile double stored = value;
    return stored;
}

// A time in seconds with nine decimals. The whole seconds and the nanoseconds as integers
// cost a fraction of a floating-point conversion; past 2^53 s that takes over.
char* Seconds(char* at, double seconds) {
    constexpr double kMostExactSeconds = 9007199254740992.0;  // 2^53
    if (!(seconds < kMostExactSeconds)) {
        return std::to_chars(at, at + kTimeBytes, seconds, std::chars_format::fixed, kTimeDecimals)
            .ptr;
    }
    auto whole = static_cast<uint64_t>(seconds);
    // The fraction of a double below 2^53 is itself exact; its nanoseconds round to even.
    auto nanoseconds = static_cast<uint32_t>(
        std::nearbyint(Rounded((seconds - static_cast<double>(whole)) * 1e9)));
    if (nanoseconds >= 1000000000u) {
        nanoseconds -= 1000000000u;
        ++whole;
    }
    at = std::to_chars(at, at + 20, whole).ptr;
    *at++ = '.';
    for (int digit = kTimeDecimals - 1; digit >= 0; --digit) {
        at[digit] = static_cast<char>('0' + nanoseconds % 10);
        nanoseconds /= 10;
    }
    return at + kTimeDecimals;
}

// Sets text to value, or adds one when value follows on from the previous value.
template <typename Unsigned>
void Follow(DecimalText& text, bool follows, Unsigned value) {
    if (follows) {
        text.Increment();
    } else {
        text.Set(value);
    }
}

}  // namespace

void DecimalText::Set(uint64_t value) {
    length_ = static_cast<int>(std::to_chars(digits_, digits_ + kDigits, value).ptr - digits_);
}

void DecimalText::Set(uint32_t value) {
    length_ = static_cast<int>(std::to_chars(digits_, digits_ + kDigits, value).ptr - digits_);
}

void DecimalText::Increment() {
    int at = length_ - 1;
    while (at >= 0 && digits_[at] == '9') digits_[at--] = '0';
    if (at >= 0) {
        ++digits_[at];
        return;
    }
    // All nines: one digit more, a 1 followed by the zeros.
    digits_[length_++] = '0';
    digits_[0] = '1';
}

char* DecimalText::AppendTo(char* out) const {
    std::memcpy(out, digits_, kDigits);
    return out + length_;
}

std::size_t CsvLineBound(std::size_t lines) { return lines * kLineBytes + kSlackBytes; }

CsvUnitColumns UnitColumns(const CsvFormat& format) {
    CsvUnitColumns columns;
    for (int board = 0; board < format.boards && board < 2; ++board) {
        const std::vector<std::string> names =
            format.layouts[board] ? format.layouts[board]->names : std::vector<std::string>{"word"};
        for (const std::string& name : names) {
            uint32_t column = 0;
            while (column < columns.names.size() && columns.names[column] != name) ++column;
            if (column == columns.names.size()) columns.names.push_back(name);
            columns.boardColumns[board].push_back(column);
        }
    }
    for (int board = 0; board < 2; ++board) {
        const std::optional<ChannelLayout>& layout = format.layouts[board];
        if (layout && layout->ValueBits() <= 16) {
            const uint32_t values = 1u << layout->ValueBits();
            std::vector<char>& texts = columns.valueTexts[board];
            texts.assign(std::size_t{values} * kValueTextBytes, 0);
            for (uint32_t bits = 0; bits < values; ++bits) {
                char* text = texts.data() + std::size_t{bits} * kValueTextBytes;
                const uint32_t word = bits << layout->valueShift;
                const char* end =
                    std::to_chars(text, text + kValueTextBytes - 1, layout->Physical(word)).ptr;
                text[kValueTextBytes - 1] = static_cast<char>(end - text);
            }
        }
        columns.channelOf[board].assign(columns.names.size(), -1);
        const std::vector<uint32_t>& placed = columns.boardColumns[board];
        for (std::size_t channel = 0; channel < placed.size(); ++channel) {
            columns.channelOf[board][placed[channel]] = static_cast<int32_t>(channel);
        }
    }
    return columns;
}

std::size_t CsvFrameBound(std::size_t words, const CsvUnitColumns& columns) {
    // A frame's line: the prefix and time as in a line of words, a comma per column, and at
    // most kValueBytes per word (a value, or a whole word as an integer).
    constexpr std::size_t kValueBytes = 26;
    return words * (kLineBytes + kValueBytes + columns.names.size()) + kSlackBytes;
}

std::string CsvHeader(const CsvFormat& format) {
    if (format.InUnits()) {
        std::string header = "record,board,sample";
        if (format.rate) header += ",time_s";
        for (const std::string& name : UnitColumns(format).names) header += ',' + name;
        return header + '\n';
    }
    std::string header = "record,board,offset,";
    if (format.rate) header += "time_s,";
    header += "word";
    if (format.columns == CsvColumns::Pattern) header += ",tag,index";
    if (format.columns == CsvColumns::Wave) header += ",value,channel";
    return header + '\n';
}

char* FormatCsvRun(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                   uint64_t sampleIndex, const CsvFormat& format) {
    char prefix[kPrefixBytes];
    char* end = std::to_chars(prefix, prefix + 20, at.record).ptr;
    *end++ = ',';
    *end++ = at.board == 0 ? 'A' : 'B';
    *end++ = ',';
    const std::size_t prefixBytes = static_cast<std::size_t>(end - prefix);
    DecimalText offset, word, index;
    offset.Set(at.offset);
    const bool timed = format.rate.has_value();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = words[i];
        std::memcpy(out, prefix, kPrefixBytes);
        out = offset.AppendTo(out + prefixBytes);
        *out++ = ',';
        if (timed) {
            out = Seconds(out, Rounded(static_cast<double>(sampleIndex + i) / *format.rate));
            *out++ = ',';
        }
        if (format.hexWords) {
            out = HexWord(out, value);
        } else {
            Follow(word, i > 0 && words[i - 1] != UINT32_MAX && value == words[i - 1] + 1, value);
            out = word.AppendTo(out);
        }
        if (format.columns == CsvColumns::Pattern) {
            *out++ = ',';
            out = Tag(out, PatternTag(value));
            *out++ = ',';
            Follow(index, i > 0 && PatternIndex(value) == PatternIndex(words[i - 1]) + 1,
                   PatternIndex(value));
            out = index.AppendTo(out);
        } else if (format.columns == CsvColumns::Wave) {
            *out++ = ',';
            out = std::to_chars(out, out + 8, WaveValue(value)).ptr;
            *out++ = ',';
            out = std::to_chars(out, out + 4, WaveChannel(value)).ptr;
        }
        *out++ = '\n';
        offset.Increment();
    }
    return out;
}

char* FormatCsvFrames(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                      uint64_t sampleIndex, const CsvFormat& format,
                      const CsvUnitColumns& columns) {
    const std::optional<ChannelLayout>& layout = format.layouts[at.board];
    const uint32_t channels = layout ? layout->channels : 1;
    const std::vector<int32_t>& channelOf = columns.channelOf[at.board];
    const char* valueTexts =
        columns.valueTexts[at.board].empty() ? nullptr : columns.valueTexts[at.board].data();
    const std::size_t width = columns.names.size();
    char prefix[kPrefixBytes];
    char* end = std::to_chars(prefix, prefix + 20, at.record).ptr;
    *end++ = ',';
    *end++ = at.board == 0 ? 'A' : 'B';
    *end++ = ',';
    const std::size_t prefixBytes = static_cast<std::size_t>(end - prefix);
    DecimalText frame;
    frame.Set(at.offset / channels);
    for (uint32_t first = 0; first + channels <= count; first += channels) {
        std::memcpy(out, prefix, kPrefixBytes);
        out = frame.AppendTo(out + prefixBytes);
        if (format.rate) {
            *out++ = ',';
            out = Seconds(out, Rounded(static_cast<double>(sampleIndex + first) / *format.rate));
        }
        // The board's values in their columns, the other board's columns empty.
        for (std::size_t column = 0; column < width; ++column) {
            *out++ = ',';
            const int32_t channel = channelOf[column];
            if (channel < 0) continue;
            const uint32_t word = words[first + static_cast<uint32_t>(channel)];
            if (valueTexts != nullptr) {
                // A fixed-size copy of the value's text made at the open.
                const char* text =
                    valueTexts +
                    std::size_t{(word & layout->valueMask) >> layout->valueShift} * kValueTextBytes;
                std::memcpy(out, text, kValueTextBytes);
                out += static_cast<unsigned char>(text[kValueTextBytes - 1]);
            } else {
                out = layout ? std::to_chars(out, out + 32, layout->Physical(word)).ptr
                             : std::to_chars(out, out + 12, word).ptr;
            }
        }
        *out++ = '\n';
        frame.Increment();
    }
    return out;
}

CsvWriter::~CsvWriter() { Close(); }

bool CsvWriter::Open(const std::string& path, const CsvFormat& format) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return false;
    // The jobs' texts are the only buffers: the stream's own would copy every chunk again.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    const std::string header = CsvHeader(format);
    failed_ = std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size();
    format_ = format;
    unitColumns_ = UnitColumns(format);
    const unsigned formatters =
        std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMaxFormatThreads);
    jobs_.assign(formatters + 2, Job{});
    for (Job& job : jobs_) job.words.reserve(kJobWords);
    stop_ = false;
    filling_ = nextFormat_ = nextWrite_ = 0;
    for (unsigned i = 0; i < formatters; ++i) threads_.emplace_back([this] { FormatLoop(); });
    threads_.emplace_back([this] { WriteLoop(); });
    return true;
}

void CsvWriter::Add(const WordPosition& at, const uint32_t* words, uint32_t count,
                    uint64_t sampleIndex) {
    const std::optional<ChannelLayout>& layout = format_.layouts[at.board];
    if (!format_.InUnits() || !layout || layout->channels == 1) {
        AddWhole(at, words, count, sampleIndex);
        return;
    }
    // Frames whole: a run that ends inside one leaves its words for the next run, which
    // continues the same block (a layout's channels divide the block).
    const uint32_t channels = layout->channels;
    PartFrame& part = partFrames_[at.board];
    uint32_t used = 0;
    if (!part.words.empty()) {
        used = std::min<uint32_t>(count, channels - static_cast<uint32_t>(part.words.size()));
        part.words.insert(part.words.end(), words, words + used);
        if (part.words.size() < channels) return;
        AddWhole(part.at, part.words.data(), channels, part.sampleIndex);
        part.words.clear();
    }
    // From here the run lies on a frame's start.
    const WordPosition from{at.record, at.board, at.offset + used};
    const uint32_t left = count - used;
    const uint32_t whole = left - left % channels;
    if (whole != 0) AddWhole(from, words + used, whole, sampleIndex + used);
    if (whole != left) {
        part.at = WordPosition{at.record, at.board, from.offset + whole};
        part.sampleIndex = sampleIndex + used + whole;
        part.words.assign(words + used + whole, words + count);
    }
}

void CsvWriter::EndOfFile() {
    for (PartFrame& part : partFrames_) part.words.clear();
}

void CsvWriter::AddWhole(const WordPosition& at, const uint32_t* words, uint32_t count,
                         uint64_t sampleIndex) {
    Job* job = &jobs_[filling_];
    if (job->words.size() + count > kJobWords && !job->words.empty()) {
        Submit();
        job = &jobs_[filling_];
    }
    job->runs.push_back(Run{at, count, sampleIndex});
    job->words.insert(job->words.end(), words, words + count);
}

// Hands the job being filled to the formatters and waits for the next one to be free.
void CsvWriter::Submit() {
    std::unique_lock lock(mutex_);
    jobs_[filling_].state = JobState::Filled;
    changed_.notify_all();
    filling_ = (filling_ + 1) % jobs_.size();
    Job& next = jobs_[filling_];
    changed_.wait(lock, [&] { return next.state == JobState::Empty; });
    next.runs.clear();
    next.words.clear();
}

void CsvWriter::FormatLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [this] { return jobs_[nextFormat_].state == JobState::Filled || stop_; });
        Job& job = jobs_[nextFormat_];
        if (job.state != JobState::Filled) return;
        job.state = JobState::Formatting;
        nextFormat_ = (nextFormat_ + 1) % jobs_.size();
        lock.unlock();
        const bool inUnits = format_.InUnits();
        job.text.resize(inUnits ? CsvFrameBound(job.words.size(), unitColumns_)
                                : CsvLineBound(job.words.size()));
        char* out = job.text.data();
        const uint32_t* words = job.words.data();
        for (const Run& run : job.runs) {
            out = inUnits ? FormatCsvFrames(out, run.at, words, run.count, run.sampleIndex, format_,
                                            unitColumns_)
                          : FormatCsvRun(out, run.at, words, run.count, run.sampleIndex, format_);
            words += run.count;
        }
        job.textBytes = static_cast<std::size_t>(out - job.text.data());
        lock.lock();
        job.state = JobState::Formatted;
        changed_.notify_all();
    }
}

void CsvWriter::WriteLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Job& job = jobs_[nextWrite_];
        changed_.wait(lock, [&] { return job.state == JobState::Formatted || stop_; });
        if (job.state != JobState::Formatted) return;
        lock.unlock();
        const bool written =
            std::fwrite(job.text.data(), 1, job.textBytes, file_.get()) == job.textBytes;
        lock.lock();
        if (!written) failed_ = true;
        job.state = JobState::Empty;
        nextWrite_ = (nextWrite_ + 1) % jobs_.size();
        changed_.notify_all();
    }
}

bool CsvWriter::Close() {
    if (!file_) return true;
    if (!jobs_[filling_].words.empty()) Submit();
    {
        // Every job handed over is written once all are empty again.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return std::all_of(jobs_.begin(), jobs_.end(),
                               [](const Job& job) { return job.state == JobState::Empty; });
        });
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    const bool ok = !failed_ && std::ferror(file_.get()) == 0;
    return std::fclose(file_.release()) == 0 && ok;
}

}  // namespace qvx::tools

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

std::string CsvHeader(const CsvFormat& format) {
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

CsvWriter::~CsvWriter() { Close(); }

bool CsvWriter::Open(const std::string& path, const CsvFormat& format) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return false;
    // The jobs' texts are the only buffers: the stream's own would copy every chunk again.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    const std::string header = CsvHeader(format);
    failed_ = std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size();
    format_ = format;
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
        job.text.resize(CsvLineBound(job.words.size()));
        char* out = job.text.data();
        const uint32_t* words = job.words.data();
        for (const Run& run : job.runs) {
            out = FormatCsvRun(out, run.at, words, run.count, run.sampleIndex, format_);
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

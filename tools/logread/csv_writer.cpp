// The CSV lines are "record,board,offset,word,tag,index". The record and board are the same for
// a whole run of one block, so that prefix is formatted once per run.
#include "csv_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "pattern_check.h"

namespace qvx::tools {
namespace {

constexpr std::size_t kJobWords = 1u << 16;
// A line is at most 58 bytes (20-digit record, board, 10-digit offset and word, 2-digit tag,
// 9-digit index); the slack covers the fixed-size copies that build it.
constexpr std::size_t kLineBytes = 64;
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

char* FormatCsvRun(char* out, const WordPosition& at, const uint32_t* words, uint32_t count,
                   bool hexWords) {
    char prefix[kPrefixBytes];
    char* end = std::to_chars(prefix, prefix + 20, at.record).ptr;
    *end++ = ',';
    *end++ = at.board == 0 ? 'A' : 'B';
    *end++ = ',';
    const std::size_t prefixBytes = static_cast<std::size_t>(end - prefix);
    DecimalText offset, word, index;
    offset.Set(at.offset);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = words[i];
        std::memcpy(out, prefix, kPrefixBytes);
        out = offset.AppendTo(out + prefixBytes);
        *out++ = ',';
        if (hexWords) {
            out = HexWord(out, value);
        } else {
            Follow(word, i > 0 && words[i - 1] != UINT32_MAX && value == words[i - 1] + 1, value);
            out = word.AppendTo(out);
        }
        *out++ = ',';
        out = Tag(out, PatternTag(value));
        *out++ = ',';
        Follow(index, i > 0 && PatternIndex(value) == PatternIndex(words[i - 1]) + 1,
               PatternIndex(value));
        out = index.AppendTo(out);
        *out++ = '\n';
        offset.Increment();
    }
    return out;
}

CsvWriter::~CsvWriter() { Close(); }

bool CsvWriter::Open(const std::string& path, bool hexWords) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return false;
    // The jobs' texts are the only buffers: the stream's own would copy every chunk again.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    static constexpr char kHeader[] = "record,board,offset,word,tag,index\n";
    failed_ = std::fwrite(kHeader, 1, sizeof kHeader - 1, file_.get()) != sizeof kHeader - 1;
    hexWords_ = hexWords;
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

void CsvWriter::Add(const WordPosition& at, const uint32_t* words, uint32_t count) {
    Job* job = &jobs_[filling_];
    if (job->words.size() + count > kJobWords && !job->words.empty()) {
        Submit();
        job = &jobs_[filling_];
    }
    job->runs.push_back(Run{at, count});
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
            out = FormatCsvRun(out, run.at, words, run.count, hexWords_);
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

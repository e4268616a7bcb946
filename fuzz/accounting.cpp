// The oracles on the library's own account of a run: counters, reports, call times, log files.
#include "accounting.h"

#include <algorithm>

#include "host_side.h"
#include "log_file.h"
#include "pattern_check.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {
namespace {

constexpr char kTooSlow[] = "Wait & Xfer - File Write too Slow ";
constexpr char kWriteFailed[] = "Wait & Xfer - Log Write Failed ";
constexpr char kMustSetUp[] = "Must Run Setup Interrupts First ";
// What a call may take beyond its bound: the writer's and the stop's polls.
constexpr uint32_t kSlackMs = 50;
constexpr uint32_t kWriterPollMs = 10;
constexpr uint64_t kMinLogDepth = 2;
constexpr uint64_t kMaxLogDepth = 64;
constexpr uint64_t kHashBase = 0x9E3779B97F4A7C15ull;
// The log files of an input are small: a small chunk keeps reading them cheap.
constexpr std::size_t kReadChunkWords = 4096;

enum : uint64_t { kWriterNone, kWriterRunning, kWriterStopped, kWriterAbandoned };

uint64_t Power(uint64_t base, uint64_t exponent) {
    uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base *= base) {
        if ((exponent & 1) != 0) result *= base;
    }
    return result;
}

uint64_t HashWords(const uint32_t* words, uint32_t count) {
    uint64_t hash = 0;
    for (uint32_t i = 0; i < count; ++i) hash = hash * kHashBase + words[i];
    return hash;
}

// Words of several files in a row, with the hash of every prefix, so the hash of any stretch
// is found at once; a record may not cross from one file into the next.
class FileStream {
  public:
    void Add(const uint32_t* words, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            prefix_.push_back(prefix_.back() * kHashBase + words[i]);
        }
    }
    void EndFile() { fileEnds_.push_back(Size()); }
    uint64_t Size() const { return prefix_.size() - 1; }
    uint64_t Hash(uint64_t from, uint64_t count) const {
        return prefix_[from + count] - prefix_[from] * Power(kHashBase, count);
    }
    // The end of the file that the word at position holds.
    uint64_t FileEndAfter(uint64_t position) const {
        for (uint64_t end : fileEnds_) {
            if (end > position) return end;
        }
        return position;
    }

  private:
    std::vector<uint64_t> prefix_{0};
    std::vector<uint64_t> fileEnds_;
};

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

StatusValues ReadStatusValues() {
    StatusValues status;
    const int32_t count = QVX_Get_Status(status.values, kStatusValues);
    if (count < kStatusValues) {
        Fail("QVX_Get_Status has " + std::to_string(count) + " values, fewer than " +
             std::to_string(kStatusValues));
    }
    return status;
}

void Accounting::BeginInput() {
    records_.clear();
    deferred_.clear();
    taintedNames_.clear();
    last_ = ReadStatusValues();
    session_ = Session{{}, last_, 0, false};
    failuresReported_ = 0;
    failuresSettled_ = last_[QVX_STATUS_FAILED_WRITES];
    writeDelayMs_ = 0;
    stallMs_ = 0;
}

void Accounting::Before() { before_ = ReadStatusValues(); }

uint32_t Accounting::DrainAllowanceMs() const {
    // Every ring buffer and the one in flight, each with the write delay and a writer poll,
    // and the one stalled write.
    const uint64_t ring = std::max<uint64_t>(before_[QVX_STATUS_RING_BUFFERS], kMinLogDepth);
    return static_cast<uint32_t>((ring + 2) * (writeDelayMs_ + kWriterPollMs + 1)) + stallMs_;
}

void Accounting::After(const std::string& call, ClusterUse* cluster, double seconds,
                       uint32_t boundMs, Zeroes zeroes) {
    const double limitSeconds = (boundMs + kSlackMs) * 1e-3;
    if (seconds > limitSeconds) {
        Fail(call + ": took " + std::to_string(seconds) + " s of virtual time, more than its " +
             std::to_string(boundMs) + " ms");
    }
    const StatusValues now = ReadStatusValues();
    if (zeroes == Zeroes::Yes) {
        CheckZeroed(call, now);
    } else {
        CheckCounters(call, now);
        CheckReports(call, cluster, now);
    }
    last_ = now;
}

void Accounting::CheckZeroed(const std::string& call, const StatusValues& now) {
    for (int32_t i = 0; i < kStatusValues; ++i) {
        // The depth is back to its default; abandoned writers still in a write are counted
        // on the spot, whatever the reset did.
        const auto counter = static_cast<QvxStatusIndex>(i);
        if (counter == QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE) continue;
        const uint64_t expected = counter == QVX_STATUS_LOG_DEPTH ? kMinLogDepth : 0;
        if (now.values[i] != expected) {
            Fail(call + ": status value " + std::to_string(i) + " is " +
                 std::to_string(now.values[i]) + " after it");
        }
    }
}

void Accounting::CheckCounters(const std::string& call, const StatusValues& now) {
    // Counts since the last reset never go down.
    for (int32_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 18, 21, 23, 24}) {
        if (now.values[i] < last_.values[i]) {
            Fail(call + ": status value " + std::to_string(i) + " went down from " +
                 std::to_string(last_.values[i]) + " to " + std::to_string(now.values[i]));
        }
    }
    const uint64_t accounted =
        now[QVX_STATUS_BUFFERS_WRITTEN] + now[QVX_STATUS_BUFFERS_NOT_WRITTEN];
    const uint64_t wordsAccounted =
        now[QVX_STATUS_WORDS_WRITTEN] + now[QVX_STATUS_WORDS_NOT_WRITTEN];
    const uint64_t handed = now[QVX_STATUS_BUFFERS_HANDED];
    const uint64_t wordsHanded = now[QVX_STATUS_WORDS_HANDED];
    const std::string figures = " (handed " + std::to_string(handed) + " buffers, " +
                                std::to_string(wordsHanded) + " words; written and not " +
                                std::to_string(accounted) + " buffers, " +
                                std::to_string(wordsAccounted) + " words)";
    if (accounted > handed || wordsAccounted > wordsHanded) {
        Fail(call + ": more buffers written and not written than handed" + figures);
    }
    if (handed - accounted > std::max(now[QVX_STATUS_RING_BUFFERS], kMinLogDepth) + 1) {
        Fail(call + ": more buffers unaccounted than the ring and the writer hold" + figures);
    }
    const uint64_t writer = now[QVX_STATUS_WRITER_STATE];
    if (writer > kWriterAbandoned) Fail(call + ": writer state " + std::to_string(writer));
    // No writer runs: every handed word is written or counted as not written.
    if (writer != kWriterRunning && (accounted != handed || wordsAccounted != wordsHanded)) {
        Fail(call + ": with no writer running, handed is not written + not written" + figures);
    }
    const uint64_t depth = now[QVX_STATUS_LOG_DEPTH];
    if (depth < kMinLogDepth || depth > kMaxLogDepth) {
        Fail(call + ": log depth " + std::to_string(depth));
    }
    if (now[QVX_STATUS_BUFFERS_WAITING] > now[QVX_STATUS_RING_BUFFERS]) {
        Fail(call + ": more buffers handed now than the ring has");
    }
}

// A too-slow stop is reported by the transfer that makes it; a failed write by the first
// transfer that gets past its wait afterwards. Later reports of the same call replace the
// text, so only what no later report could have replaced is demanded.
void Accounting::CheckReports(const std::string& call, ClusterUse* cluster,
                              const StatusValues& now) {
    const uint64_t tooSlow =
        now[QVX_STATUS_TOO_SLOW_REPORTS] - before_[QVX_STATUS_TOO_SLOW_REPORTS];
    if (tooSlow > 1) Fail(call + ": " + std::to_string(tooSlow) + " too-slow stops in one call");
    if (cluster == nullptr || HostSide::Get().ResizeFailuresArmed()) return;
    const std::string text = cluster->Reported() ? cluster->Text() : std::string();
    if (text == kTooSlow && tooSlow != 1) {
        Fail(call + ": reported a too-slow stop that the counters do not have");
    }
    if (tooSlow == 1 && !cluster->Reported()) {
        Fail(call + ": stopped the writer as too slow without a report");
    }
    if (text == kWriteFailed) {
        ++failuresReported_;
        if (failuresReported_ > now[QVX_STATUS_FAILED_WRITES]) {
            Fail(call + ": reported more failed writes than the counters have");
        }
    }
}

void Accounting::Transfer(const std::string& call, ClusterUse* cluster, uint32_t result,
                          uint32_t wordsA, const uint32_t* words) {
    if (result != 0 && words != nullptr) {
        records_.push_back(Record{result, std::min(wordsA, result), HashWords(words, result)});
    }
    const uint64_t failed = last_[QVX_STATUS_FAILED_WRITES];
    const bool pending = before_[QVX_STATUS_FAILED_WRITES] > failuresSettled_;
    if (cluster == nullptr || HostSide::Get().ResizeFailuresArmed()) {
        failuresSettled_ = failed;
        return;
    }
    const std::string text = cluster->Reported() ? cluster->Text() : std::string();
    if (result != 0 && text.empty()) {
        // Nothing was waiting to be reported when it looked; a failure after that waits on.
        if (pending) Fail(call + ": a failed write before it, and the transfer did not report it");
        return;
    }
    if (!text.empty() && text != kMustSetUp) failuresSettled_ = failed;
}

void Accounting::EndSession(const std::string& call, SessionEnd how) {
    // For a reset the counters before it are the last that count: it zeroes them.
    const StatusValues end = how == SessionEnd::Reset ? before_ : last_;
    CheckEpisodes(call, end);
    const StatusValues& start = session_.start;
    const uint64_t written = end[QVX_STATUS_WORDS_WRITTEN] - start[QVX_STATUS_WORDS_WRITTEN];
    const uint64_t handed = end[QVX_STATUS_WORDS_HANDED] - start[QVX_STATUS_WORDS_HANDED];
    // A writer abandoned in the session, also by a reset's own stop, whose counts it zeroed.
    const bool abandoned = end[QVX_STATUS_WRITERS_GIVEN_UP] > start[QVX_STATUS_WRITERS_GIVEN_UP] ||
                           (how == SessionEnd::Reset && last_[QVX_STATUS_WRITERS_GIVEN_UP] == 0 &&
                            last_[QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE] != 0);
    if (session_.reopened || NameTainted(session_.files)) {
        Trace(call + ": log files not compared (one was opened again, or a writer left it)");
    } else if (abandoned) {
        // The abandoned writer may still finish its write: compared once it has ended.
        deferred_.push_back(Deferred{session_.files, written, false});
    } else if (how == SessionEnd::Reset) {
        // The reset's own stop may have written more than the counters showed before it.
        CheckFiles(call, session_.files, written, handed);
    } else {
        CheckFiles(call, session_.files, written, written);
    }
    if (abandoned) {
        taintedNames_.insert(taintedNames_.end(), session_.files.begin(), session_.files.end());
    }
    last_ = ReadStatusValues();
    session_ = Session{{}, last_, 0, false};
    // No transfer of the session is left to report a failed write.
    failuresSettled_ = last_[QVX_STATUS_FAILED_WRITES];
    if (how == SessionEnd::Reset) failuresReported_ = 0;
}

// Every buffer not written is accounted for by a too-slow stop, a failed write or an
// abandoned writer in the same session; the first two reach a cluster unless the session
// ended before a transfer could report them.
void Accounting::CheckEpisodes(const std::string& call, const StatusValues& end) {
    const StatusValues& start = session_.start;
    const uint64_t notWritten =
        end[QVX_STATUS_BUFFERS_NOT_WRITTEN] - start[QVX_STATUS_BUFFERS_NOT_WRITTEN];
    const uint64_t causes =
        (end[QVX_STATUS_TOO_SLOW_REPORTS] - start[QVX_STATUS_TOO_SLOW_REPORTS]) +
        (end[QVX_STATUS_FAILED_WRITES] - start[QVX_STATUS_FAILED_WRITES]) +
        (end[QVX_STATUS_WRITERS_GIVEN_UP] - start[QVX_STATUS_WRITERS_GIVEN_UP]);
    if (notWritten != 0 && causes == 0) {
        Fail(call + ": " + std::to_string(notWritten) +
             " buffers not written in the session, and no too-slow stop, failed write or "
             "abandoned writer");
    }
}

void Accounting::Opening(const std::string& path) {
    if (Has(session_.files, path)) session_.reopened = true;
    for (Deferred& session : deferred_) {
        if (Has(session.files, path)) session.reopened = true;
    }
}

bool Accounting::NameTainted(const std::vector<std::string>& files) const {
    for (const std::string& file : files) {
        if (Has(taintedNames_, file)) return true;
    }
    return false;
}

void Accounting::EndInput() {
    for (const Deferred& session : deferred_) {
        if (session.reopened) {
            Trace("an abandoned writer's log files not compared: one was opened again");
            continue;
        }
        CheckFiles("after the abandoned writers ended", session.files, session.leastWords,
                   UINT64_MAX);
    }
    deferred_.clear();
}

void Accounting::CheckFiles(const std::string& call, const std::vector<std::string>& files,
                            uint64_t leastWords, uint64_t mostWords) {
    FileStream stream;
    for (const std::string& file : files) {
        const tools::LogFileSummary summary = tools::ReadLogFile(
            file, [&](const uint32_t* words, std::size_t count) { stream.Add(words, count); },
            kReadChunkWords);
        if (!summary.opened || summary.readError) Fail(call + ": cannot read " + file);
        if (summary.trailingBytes != 0) Fail(call + ": " + file + " ends inside a word");
        stream.EndFile();
    }
    const uint64_t size = stream.Size();
    if (size < leastWords || size > mostWords) {
        Fail(call + ": the log files hold " + std::to_string(size) + " words, the counters say " +
             std::to_string(leastWords) + (mostWords == leastWords ? std::string() : " or more") +
             " were written");
    }
    // Positions that whole delivered records, in their order, reach from the start.
    std::vector<uint64_t> reached{0};
    for (const Record& record : records_) {
        const std::size_t known = reached.size();
        for (std::size_t i = 0; i < known; ++i) {
            const uint64_t from = reached[i];
            const uint64_t to = from + record.words;
            if (to > stream.FileEndAfter(from) || stream.Hash(from, record.words) != record.hash) {
                continue;
            }
            if (std::find(reached.begin(), reached.end(), to) == reached.end()) {
                reached.push_back(to);
            }
        }
    }
    if (std::find(reached.begin(), reached.end(), size) == reached.end()) {
        const uint64_t furthest = *std::max_element(reached.begin(), reached.end());
        Fail(call + ": the log files are not whole delivered records in their order: from word " +
             std::to_string(furthest) + " of " + std::to_string(size) + " on no record follows" +
             PatternFault(files));
    }
}

std::string Accounting::PatternFault(const std::vector<std::string>& files) const {
    if (records_.empty()) return {};
    const Record& first = records_.front();
    for (const Record& record : records_) {
        if (record.words != first.words || record.wordsA != first.wordsA) return {};
    }
    tools::PatternChecker checker(tools::RecordLayout{first.wordsA, first.words - first.wordsA});
    for (const std::string& file : files) {
        tools::ReadLogFile(
            file, [&](const uint32_t* words, std::size_t count) { checker.Feed(words, count); });
        checker.EndOfFile();
    }
    const std::vector<tools::Fault> faults = checker.Faults();
    if (faults.empty()) return "; the data pattern runs on unbroken";
    const std::string boards[2] = {"A", "B"};
    return "; first break of the data pattern: " + tools::DescribeFault(faults.front(), boards);
}

}  // namespace qvx::fuzz

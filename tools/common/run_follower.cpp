// The run follower: re-reads the description when it is replaced, reads each file as it grows
// and hands out the whole records it holds.
#include "run_follower.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "follow_host.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "log files hold little-endian words, read here as they lie");

constexpr uint32_t kMaxPollMs = 50;
constexpr uint64_t kWriterCheckMs = 100;
// The files after the current one looked at each time: the writer takes the next one listed,
// and a run may list a thousand.
constexpr std::size_t kFilesLookedAhead = 8;
// Files are closed a moment before the final description is written: two looks this far
// apart must both find them closed.
constexpr uint64_t kOpenFilesCheckMs = 1000;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool SameHost(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

uint64_t SizeOf(const std::string& path) {
    std::error_code failed;
    const auto size = fs::file_size(path, failed);
    return failed ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

RunFollower::~RunFollower() { CloseStream(); }

bool RunFollower::Open(const std::string& descriptionPath, const FollowOptions& options,
                       std::string& error) {
    path_ = descriptionPath;
    options_ = options;
    options_.pollMs = std::clamp<uint32_t>(options_.pollMs, 1, kMaxPollMs);
    if (options_.maxReadBytes < 4096) options_.maxReadBytes = 4096;
    // Room for a read and for a record left over from the last: at most 2 x 32768 words.
    bufferWords_ = options_.maxReadBytes / sizeof(uint32_t) + 2 * 32768 + 1;
    buffer_ = std::make_unique_for_overwrite<uint32_t[]>(bufferWords_);
    if (!RefreshDescription(true)) {
        error = error_;
        return false;
    }
    const RunDescription& run = run_;
    if (run.writerHost && SameHost(*run.writerHost, follow_host::HostName())) {
        if (run.writerProcessId && run.processSystem == follow_host::ProcessIdSystem()) {
            watch_ = WriterWatch::Process;
        } else if (state_ == FollowState::Running && !run.files.empty() &&
                   follow_host::FileHolderLiveness(run.files[0].path) ==
                       follow_host::Liveness::Running) {
            watch_ = WriterWatch::OpenFiles;  // seen to work here: the writer holds it now
        }
    }
    CheckWriter();
    return true;
}

void RunFollower::Fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
    CloseStream();
}

void RunFollower::CloseStream() { stream_.reset(); }

// Reads the description again when it was replaced (or always); false when it cannot be read.
bool RunFollower::RefreshDescription(bool always) {
    std::error_code failed;
    const auto time = fs::last_write_time(path_, failed);
    const uint64_t size = failed ? 0 : SizeOf(path_);
    if (!always && stampKnown_ && !failed && time == stampTime_ && size == stampSize_) return true;
    std::string error;
    RunDescription run;
    if (!LoadRunDescription(path_, run, error) || !Adopt(std::move(run), error)) {
        // A description that is replaced is never seen in part: what fails here fails for good.
        Fail("cannot read the run description " + path_ + ": " + error);
        return false;
    }
    stampTime_ = time;
    stampSize_ = size;
    stampKnown_ = !failed;
    return true;
}

bool RunFollower::Adopt(RunDescription run, std::string& error) {
    for (const RunFile& file : run.files) {
        if (file.outside && !options_.allowOutsidePaths) {
            error = "it names \"" + file.given + "\", which lies outside its folder: refused";
            return false;
        }
    }
    if (run.files.size() < run_.files.size() || run.twoBoards != run_.twoBoards) {
        if (!run_.path.empty()) {
            error = "it no longer lists the files or the boards it listed";
            return false;
        }
    }
    run_ = std::move(run);
    if (!run_.Interrupted()) state_ = FollowState::Ended;
    UpdateLayout();
    return true;
}

// The block sizes from the description, else from the boards' thresholds while the description
// has none; a change learnt later applies from the next record on.
void RunFollower::UpdateLayout() {
    if (run_.layout.RecordWords() != 0) {
        if (changes_.empty()) {
            changes_ = run_.layoutChanges;
            nextChange_ = 0;
            return;
        }
        if (thresholdSplit_ && streamWords_ == 0) {
            // Nothing was split by the thresholds yet: the description's sizes hold throughout.
            thresholdSplit_ = false;
            changes_ = run_.layoutChanges;
            nextChange_ = 0;
            return;
        }
        if (thresholdSplit_) {
            thresholdSplit_ = false;
            const RecordLayout& described = run_.layout;
            if (described.wordsA != changes_.front().layout.wordsA ||
                described.wordsB != changes_.front().layout.wordsB) {
                notes_.push_back(
                    "the description now gives block sizes other than InputThreshold + 1: the "
                    "records from word " +
                    std::to_string(streamWords_) + " on are split by them");
                changes_.push_back(LayoutChange{std::max<uint64_t>(streamWords_, 1), described});
            }
        }
        for (const LayoutChange& change : run_.layoutChanges) {
            if (change.wordOffset > changes_.back().wordOffset) changes_.push_back(change);
        }
        return;
    }
    if (!changes_.empty()) return;
    const RecordLayout fromThresholds = ThresholdLayout(run_);
    if (fromThresholds.RecordWords() == 0) return;
    changes_ = {LayoutChange{0, fromThresholds}};
    nextChange_ = 0;
    thresholdSplit_ = true;
    std::string note =
        "the description does not give the block sizes yet: the records are split "
        "by the boards' InputThreshold + 1 (" +
        std::to_string(fromThresholds.wordsA);
    if (fromThresholds.TwoBoards()) note += " + " + std::to_string(fromThresholds.wordsB);
    notes_.push_back(note + " words), the block the set-up sized its buffers for");
}

void RunFollower::CheckWriter() {
    if (state_ != FollowState::Running || watch_ == WriterWatch::None) return;
    const uint64_t now = NowMs();
    const uint64_t every = watch_ == WriterWatch::Process ? kWriterCheckMs : kOpenFilesCheckMs;
    if (lastWriterCheckMs_ != 0 && now - lastWriterCheckMs_ < every) return;
    lastWriterCheckMs_ = now;
    if (watch_ == WriterWatch::Process) {
        if (follow_host::ProcessLiveness(*run_.writerProcessId) != follow_host::Liveness::Gone) {
            return;
        }
    } else {
        const bool closed =
            follow_host::FileHolderLiveness(run_.files[0].path) == follow_host::Liveness::Gone;
        const bool closedBefore = std::exchange(filesSeenClosed_, closed);
        if (!closed || !closedBefore) return;
    }
    // The writer may have ended the run just before it went: its last description says so.
    if (RefreshDescription(true) && state_ == FollowState::Running) {
        state_ = FollowState::Interrupted;
    }
}

std::string RunFollower::WhyInterrupted() const {
    if (watch_ == WriterWatch::OpenFiles) {
        return "no process on this host holds its log files open any more";
    }
    std::string writer = "the writer (process " + std::to_string(run_.writerProcessId.value_or(0));
    if (run_.writerHost) writer += " on " + *run_.writerHost;
    return writer + ") no longer runs";
}

std::vector<std::string> RunFollower::TakeNotes() { return std::exchange(notes_, {}); }

bool RunFollower::Done() const {
    return Failed() || (state_ != FollowState::Running && file_ >= run_.files.size());
}

std::size_t RunFollower::LookAheadEnd() const {
    return std::min(run_.files.size(), file_ + 1 + kFilesLookedAhead);
}

bool RunFollower::LaterFileHoldsBytes() const {
    for (std::size_t k = file_ + 1; k < LookAheadEnd(); ++k) {
        if (SizeOf(run_.files[k].path) != 0) return true;
    }
    return false;
}

// Appends what the file holds now (up to the budget) to the pending words. atEnd: the read
// reached the file's end.
bool RunFollower::ReadCurrentFile(std::size_t& budget, bool& atEnd) {
    atEnd = false;
    if (stream_ == nullptr) {
        host::RegularStream opened = host::OpenRegularStream(run_.files[file_].path);
        const std::string error = opened.error;
        stream_ = std::move(opened.file);
        if (stream_ == nullptr) {
            // The library creates each file as it lists it; one that is not there yet is
            // waited for while the run goes on.
            if (state_ == FollowState::Running && !fs::exists(run_.files[file_].path)) return true;
            Fail("cannot read " + run_.files[file_].path + ": " + error);
            return false;
        }
    }
    // What is left is less than a record: it moves to the buffer's start.
    std::memmove(buffer_.get(), buffer_.get() + pendingFrom_, PendingWords() * sizeof(uint32_t));
    pendingEnd_ -= pendingFrom_;
    pendingFrom_ = 0;
    if (!host::ReadOnAfterEnd(stream_.get())) {
        Fail("cannot read " + run_.files[file_].path + ": cannot read on after its end");
        return false;
    }
    while (budget > 0 && pendingEnd_ < bufferWords_) {
        auto* bytes = reinterpret_cast<unsigned char*>(buffer_.get() + pendingEnd_);
        std::memcpy(bytes, carry_, carried_);
        const std::size_t room = (bufferWords_ - pendingEnd_) * sizeof(uint32_t) - carried_;
        const std::size_t want = std::min(budget, room);
        const std::size_t got = std::fread(bytes + carried_, 1, want, stream_.get());
        const std::size_t available = carried_ + got;
        pendingEnd_ += available / 4;
        carried_ = static_cast<uint32_t>(available % 4);
        std::memcpy(carry_, bytes + available - carried_, carried_);
        fileBytes_ += got;
        budget -= got;
        if (got < want) {
            if (std::ferror(stream_.get())) {
                Fail("cannot read " + run_.files[file_].path + ": read error");
                return false;
            }
            atEnd = true;
            break;
        }
    }
    return true;
}

// Hands out the whole records among the pending words, one piece per layout.
void RunFollower::HandOutRecords(std::vector<FollowPiece>& pieces) {
    FollowPiece* piece = nullptr;
    for (;;) {
        while (nextChange_ < changes_.size() && streamWords_ >= changes_[nextChange_].wordOffset) {
            layout_ = changes_[nextChange_++].layout;
        }
        const uint32_t recordWords = layout_.RecordWords();
        if (recordWords == 0 || PendingWords() < recordWords) break;
        if (piece == nullptr || piece->layout.wordsA != layout_.wordsA ||
            piece->layout.wordsB != layout_.wordsB) {
            piece = &pieces.emplace_back();
            piece->file = file_;
            piece->firstRecord = record_;
            piece->layout = layout_;
        }
        // Whole records of one layout up to the next change are taken at once.
        uint64_t take = PendingWords() / recordWords;
        if (nextChange_ < changes_.size()) {
            const uint64_t untilChange = changes_[nextChange_].wordOffset - streamWords_;
            take = std::min<uint64_t>(
                take, std::max<uint64_t>(1, (untilChange + recordWords - 1) / recordWords));
        }
        const std::size_t words = static_cast<std::size_t>(take * recordWords);
        const uint32_t* from = buffer_.get() + pendingFrom_;
        piece->words.insert(piece->words.end(), from, from + words);
        piece->records += take;
        pendingFrom_ += words;
        streamWords_ += words;
        handedWords_ += words;
        record_ += take;
    }
}

// The writer is done with the file: what is left of it is a cut record, handed out as such.
void RunFollower::EndCurrentFile(std::vector<FollowPiece>& pieces) {
    FollowPiece& end = pieces.emplace_back();
    end.file = file_;
    end.firstRecord = record_;
    end.layout = layout_;
    end.fileEnded = true;
    end.partialWords.assign(buffer_.get() + pendingFrom_, buffer_.get() + pendingEnd_);
    end.trailingBytes = carried_;
    end.fileWords = fileBytes_ / 4;
    if (!end.partialWords.empty()) {
        streamWords_ += end.partialWords.size();
        ++record_;
    }
    CloseStream();
    pendingFrom_ = pendingEnd_ = 0;
    carried_ = 0;
    fileBytes_ = 0;
    ++file_;
}

std::vector<FollowPiece> RunFollower::Poll() {
    std::vector<FollowPiece> pieces;
    if (Failed()) return pieces;
    if (!RefreshDescription(false)) return pieces;
    CheckWriter();
    if (Failed()) return pieces;
    std::size_t budget = options_.maxReadBytes;
    while (file_ < run_.files.size() && budget > 0) {
        if (changes_.empty()) {
            // Nothing splits the records yet; a run that is over with words on disk never will.
            if (state_ != FollowState::Running && SizeOf(run_.files[file_].path) != 0) {
                Fail("the run description gives no block size and no InputThreshold");
            }
            if (state_ == FollowState::Running || Failed()) break;
        }
        // Judged before the read, so that the read takes the file to its final end.
        const bool finished = state_ != FollowState::Running || LaterFileHoldsBytes();
        bool atEnd = false;
        if (!ReadCurrentFile(budget, atEnd)) break;
        HandOutRecords(pieces);
        if (!finished || !atEnd || stream_ == nullptr) break;
        EndCurrentFile(pieces);
    }
    behind_ = 0;
    if (file_ < run_.files.size()) {
        const uint64_t onDisk = SizeOf(run_.files[file_].path);
        const uint64_t taken = fileBytes_ - PendingWords() * 4 - carried_;
        behind_ = onDisk > taken ? onDisk - taken : 0;
        for (std::size_t k = file_ + 1; k < LookAheadEnd(); ++k) {
            behind_ += SizeOf(run_.files[k].path);
        }
    }
    return pieces;
}

std::vector<FollowPiece> RunFollower::Wait(uint32_t timeoutMs) {
    const uint64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        std::vector<FollowPiece> pieces = Poll();
        if (!pieces.empty() || Done()) return pieces;
        const uint64_t now = NowMs();
        if (now >= deadline) return pieces;
        const uint64_t sleep = std::min<uint64_t>(options_.pollMs, deadline - now);
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    }
}

}  // namespace qvx::tools

// Follows a run while another process writes it: the files in the order its description lists
// them, whole records only, as the run readers split them, until the description says the run
// ended or its writer is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "description_reader.h"
#include "input_file.h"
#include "record_layout.h"

namespace qvx::tools {

enum class FollowState {
    Running,      // the description has no end and its writer runs (or cannot be asked)
    Ended,        // the description records the run's end
    Interrupted,  // no end, and the process that wrote it no longer runs on this host
};

struct FollowOptions {
    bool allowOutsidePaths = false;
    uint32_t pollMs = 20;                 // the longest sleep between looks, at most 50
    std::size_t maxReadBytes = 4u << 20;  // read per Poll, which bounds its memory
};

// New whole records of one file, as they lie on disk: each record is board A's block, then
// board B's. One layout for all of them: a change of block size begins a new piece.
struct FollowPiece {
    std::size_t file = 0;  // index into the description's files
    uint64_t firstRecord = 0;
    uint64_t records = 0;
    RecordLayout layout;
    std::vector<uint32_t> words;  // records x layout.RecordWords()

    // The writer is done with the file and everything in it was handed out: words after the
    // last whole record (a cut record) and bytes after the last whole word.
    bool fileEnded = false;
    std::vector<uint32_t> partialWords;
    uint32_t trailingBytes = 0;
    uint64_t fileWords = 0;  // whole words read from the file, once it ended

    // Board board's block of the piece's record'th record (from 0).
    const uint32_t* Block(uint64_t record, int board) const {
        return words.data() + record * layout.RecordWords() + (board == 0 ? 0 : layout.wordsA);
    }
};

class RunFollower {
  public:
    RunFollower() = default;
    RunFollower(const RunFollower&) = delete;
    RunFollower& operator=(const RunFollower&) = delete;
    ~RunFollower();

    // Reads the description and checks its paths; false with the reason in error.
    bool Open(const std::string& descriptionPath, const FollowOptions& options, std::string& error);

    // What is new since the last call, without waiting. Pieces come in the run's order.
    std::vector<FollowPiece> Poll();
    // Polls until something is new, the follow is done or timeoutMs have passed, sleeping at
    // most the options' pollMs between looks.
    std::vector<FollowPiece> Wait(uint32_t timeoutMs);

    // The run ended or its writer is gone and every file was handed out, or the follow failed.
    bool Done() const;
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    FollowState State() const { return state_; }
    const RunDescription& Description() const { return run_; }
    // The writer can be told gone: its process is on this host, and it can be asked whether it
    // runs, or (a writer whose process ids this system does not see) whether some process
    // still holds the run's first log file open.
    bool WriterWatched() const { return watch_ != WriterWatch::None; }
    // Why the run is interrupted: "the writer (process 4242 on rig-7) no longer runs", or that
    // no process holds its log files open any more.
    std::string WhyInterrupted() const;
    // The block sizes the records were split by, first at word offset 0; empty while unknown.
    const std::vector<LayoutChange>& Changes() const { return changes_; }
    // What the follower has to say about how it splits the records, once each.
    std::vector<std::string> TakeNotes();

    uint64_t Records() const { return record_; }
    uint64_t WordsHandedOut() const { return handedWords_; }
    // Bytes on disk not yet handed out: how far the follower is behind the writer.
    uint64_t BytesBehind() const { return behind_; }

  private:
    bool RefreshDescription(bool always);
    bool Adopt(RunDescription run, std::string& error);
    void UpdateLayout();
    void CheckWriter();
    bool LaterFileHoldsBytes() const;
    std::size_t LookAheadEnd() const;
    bool ReadCurrentFile(std::size_t& budget, bool& atEnd);
    void HandOutRecords(std::vector<FollowPiece>& pieces);
    void EndCurrentFile(std::vector<FollowPiece>& pieces);
    void Fail(std::string error);
    void CloseStream();
    std::size_t PendingWords() const { return pendingEnd_ - pendingFrom_; }

    std::string path_;
    FollowOptions options_;
    RunDescription run_;
    std::filesystem::file_time_type stampTime_{};
    uint64_t stampSize_ = 0;
    bool stampKnown_ = false;
    FollowState state_ = FollowState::Running;
    enum class WriterWatch { None, Process, OpenFiles };
    WriterWatch watch_ = WriterWatch::None;
    uint64_t lastWriterCheckMs_ = 0;
    bool filesSeenClosed_ = false;  // at the last look, no process held the log files open
    std::string error_;
    std::vector<std::string> notes_;
    bool thresholdSplit_ = false;

    std::vector<LayoutChange> changes_;
    std::size_t nextChange_ = 0;
    RecordLayout layout_;
    uint64_t streamWords_ = 0;  // the run's words so far, cut records included
    uint64_t record_ = 0;
    uint64_t handedWords_ = 0;
    uint64_t behind_ = 0;

    std::size_t file_ = 0;  // the file being read
    host::StreamHandle stream_;
    uint64_t fileBytes_ = 0;  // read from it so far
    // Whole words read but not handed out yet: [pendingFrom_, pendingEnd_) of the buffer.
    std::unique_ptr<uint32_t[]> buffer_;
    std::size_t bufferWords_ = 0;
    std::size_t pendingFrom_ = 0;
    std::size_t pendingEnd_ = 0;
    unsigned char carry_[4] = {};  // bytes of a word not yet whole
    uint32_t carried_ = 0;
};

}  // namespace qvx::tools

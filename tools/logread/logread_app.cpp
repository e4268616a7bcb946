// Reads one log file in a single pass: record listing, statistics, CSV and the pattern check
// all follow the same runs of board blocks.
#include "logread_app.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hex_text.h"
#include "log_file.h"
#include "pattern_check.h"

namespace qvx::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kMaxBlockWords = 0x8000;  // InputThreshold 0x7FFF + 1

struct Options {
    std::string file;
    uint32_t wordsA = 0;
    uint32_t wordsB = 0;
    std::size_t records = 5;
    std::string csv;
    bool verify = false;
};

// First and last word of each board's block in one record.
struct RecordSummary {
    uint64_t record = 0;
    uint32_t words[2] = {};
    uint32_t first[2] = {};
    uint32_t last[2] = {};
};

void PrintRecord(std::ostream& out, const RecordSummary& record, const RecordLayout& layout) {
    static const char* const kBoards[2] = {"A", "B"};
    out << "  record " << record.record;
    for (int board = 0; board < layout.BoardCount(); ++board) {
        out << "  " << kBoards[board] << ": ";
        if (record.words[board] == 0) {
            out << "-";
            continue;
        }
        out << Hex(record.first[board]) << " .. " << Hex(record.last[board]);
        if (record.words[board] != layout.BlockWords(board)) {
            out << " (" << record.words[board] << " of " << layout.BlockWords(board) << " words)";
        }
    }
    out << '\n';
}

void PrintStream(std::ostream& out, const char* board, const StreamStats& stats) {
    out << "  board " << board << ": " << stats.words << " words";
    if (stats.words == 0) {
        out << '\n';
        return;
    }
    out << ", tag " << stats.tag << ", index " << stats.firstIndex << " .. " << stats.lastIndex
        << ", gaps " << stats.gaps << " (" << stats.lostWords << " words lost), repeated "
        << stats.repeatedWords << ", reordered " << stats.reorderedWords << ", foreign "
        << stats.foreignWords << '\n';
}

// Keeps the first and the last records of the file for the listing.
class RecordListing {
  public:
    explicit RecordListing(std::size_t keep) : keep_(keep) {}

    void Add(const WordPosition& at, const uint32_t* words, uint32_t count) {
        if (keep_ == 0) return;
        if (!current_ || current_->record != at.record) Start(at.record);
        if (current_->words[at.board] == 0) current_->first[at.board] = words[0];
        current_->last[at.board] = words[count - 1];
        current_->words[at.board] += count;
    }

    void Print(std::ostream& out, const RecordLayout& layout) const {
        if (keep_ == 0) return;
        for (const RecordSummary& record : first_) PrintRecord(out, record, layout);
        const uint64_t shownFirst = first_.size();
        if (!last_.empty() && last_.front().record > shownFirst) {
            out << "  ...\n";
        }
        for (const RecordSummary& record : last_) {
            if (record.record >= shownFirst) PrintRecord(out, record, layout);
        }
    }

  private:
    void Start(uint64_t record) {
        if (first_.size() < keep_) {
            first_.push_back(RecordSummary{record, {}, {}, {}});
            current_ = &first_.back();
            return;
        }
        if (last_.size() == keep_) last_.pop_front();
        last_.push_back(RecordSummary{record, {}, {}, {}});
        current_ = &last_.back();
    }

    std::size_t keep_;
    // Deques: adding at either end leaves current_ pointing at its record.
    std::deque<RecordSummary> first_;
    std::deque<RecordSummary> last_;
    RecordSummary* current_ = nullptr;
};

class CsvWriter {
  public:
    bool Open(const std::string& path) {
        file_.reset(std::fopen(path.c_str(), "w"));
        if (!file_) return false;
        std::fputs("record,board,offset,word,tag,index\n", file_.get());
        return true;
    }
    bool IsOpen() const { return file_ != nullptr; }

    void Add(const WordPosition& at, const uint32_t* words, uint32_t count) {
        const char board = at.board == 0 ? 'A' : 'B';
        for (uint32_t i = 0; i < count; ++i) {
            std::fprintf(file_.get(), "%llu,%c,%u,0x%08X,%u,%u\n",
                         static_cast<unsigned long long>(at.record), board,
                         static_cast<unsigned>(at.offset + i), static_cast<unsigned>(words[i]),
                         static_cast<unsigned>(PatternTag(words[i])),
                         static_cast<unsigned>(PatternIndex(words[i])));
        }
    }

    bool Close() {
        if (!file_) return true;
        const bool ok = std::ferror(file_.get()) == 0;
        return std::fclose(file_.release()) == 0 && ok;
    }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// Parses the command line; returns -1 to go on, otherwise the exit status.
int Parse(int argc, const char* const* argv, Options& options, std::ostream& out,
          std::ostream& err) {
    CLI::App app{
        "Reads a log file of the acquisition: raw 32-bit words, records of board A's "
        "block followed (two-board mode) by board B's.",
        "qvx_logread"};
    app.add_option("file", options.file, "the log file")->required();
    app.add_option("--words-a", options.wordsA, "board A's block size in words")
        ->required()
        ->check(CLI::Range(1u, kMaxBlockWords));
    app.add_option("--words-b", options.wordsB,
                   "board B's block size in words (two-board records; 0 or absent: one board)")
        ->check(CLI::Range(0u, kMaxBlockWords));
    app.add_option("--records", options.records,
                   "how many records to list from the start and from the end")
        ->capture_default_str();
    app.add_option("--csv", options.csv,
                   "write every word to this CSV file: record, board, offset, word, tag, index");
    app.add_flag("--verify", options.verify,
                 "check the simulator's pattern; exit 1 at a lost, repeated, reordered or "
                 "foreign word, or a partial record");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, out, err);
        return status == 0 ? kExitOk : kExitUsage;
    }
    return -1;
}

}  // namespace

int RunLogRead(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (const int status = Parse(argc, argv, options, out, err); status >= 0) return status;

    const RecordLayout layout{options.wordsA, options.wordsB};
    PatternChecker checker(layout);
    RecordListing listing(options.records);
    CsvWriter csv;
    if (!options.csv.empty() && !csv.Open(options.csv)) {
        err << "qvx_logread: cannot write " << options.csv << '\n';
        return kExitFailed;
    }

    const LogFileSummary file = ReadLogFile(options.file, [&](const uint32_t* words,
                                                              std::size_t count) {
        checker.Feed(words, count, [&](const WordPosition& at, const uint32_t* run, uint32_t n) {
            listing.Add(at, run, n);
            if (csv.IsOpen()) csv.Add(at, run, n);
        });
    });
    if (!file.opened || file.readError) {
        err << "qvx_logread: cannot read " << options.file << ": " << file.error << '\n';
        return kExitFailed;
    }
    checker.EndOfFile();
    if (!csv.Close()) {
        err << "qvx_logread: writing " << options.csv << " failed\n";
        return kExitFailed;
    }

    out << options.file << ": " << file.bytes << " bytes, " << file.words << " words, "
        << checker.Records() << " records of " << layout.wordsA;
    if (layout.TwoBoards()) out << " + " << layout.wordsB;
    out << " words\n";
    if (file.trailingBytes != 0) {
        out << "  " << file.trailingBytes << " bytes after the last whole word\n";
    }
    if (options.records > 0 && file.words > 0) {
        out << "Records:\n";
        listing.Print(out, layout);
    }
    out << "Boards:\n";
    PrintStream(out, "A", checker.Stream(0));
    if (layout.TwoBoards()) PrintStream(out, "B", checker.Stream(1));
    if (!options.csv.empty()) out << "CSV written to " << options.csv << '\n';

    if (!options.verify) return kExitOk;
    static const std::string kBoardNames[2] = {"A", "B"};
    const std::vector<Fault> faults = checker.Faults();
    const bool clean = checker.Clean() && file.trailingBytes == 0;
    if (clean) {
        out << "Verify: passed, every word in order, none lost, repeated or foreign\n";
        return kExitOk;
    }
    out << "Verify: FAILED\n";
    if (faults.empty()) {
        out << "  the file ends " << file.trailingBytes << " bytes into a word\n";
    } else {
        out << "  first fault: " << DescribeFault(faults.front(), kBoardNames) << '\n';
        for (std::size_t i = 1; i < faults.size() && i < 10; ++i) {
            out << "  then:        " << DescribeFault(faults[i], kBoardNames) << '\n';
        }
    }
    out << "  words lost: " << checker.WordsLost() << '\n';
    return kExitFailed;
}

}  // namespace qvx::tools

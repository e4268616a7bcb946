// What every fuzzed call shares: the input's limits, the checks of results and clusters, the
// caller arrays, and the wrapper that runs an export with a cluster and checks what it left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "accounting.h"
#include "call_vocabulary.h"
#include "host_side.h"
#include "input_reader.h"
#include "platform/fuzz_clock.h"
#include "sim_watch.h"
#include "zreb_sim.h"

namespace qvx::fuzz {

constexpr int kMaxOperations = 64;
constexpr int kMaxTransfers = 96;
constexpr int kMaxLogOpens = 4;
constexpr std::size_t kReportBytes = 771;  // what the interface asks the caller to provide
constexpr int32_t kMaxBoards = 10;
constexpr int32_t kMaxLogFiles = 1024;
// The largest block a capture buffer takes (two boards of 4 x 32768 words); caller arrays
// and DMA buffers hold what the call names, up to this.
constexpr uint64_t kLargestArray = 262144;
// A call that takes this long has waited out a time-out.
constexpr double kSlowSeconds = 1.0;

// The most virtual time the exports may take, in ms: their own sleeps and time-outs, and the
// 2,000 ms any export may wait for the log writer beyond them.
constexpr uint32_t kNoWaitMs = 0;
constexpr uint32_t kWriterPatienceMs = 2000;
constexpr uint32_t kAutocalMs = 10000;
constexpr uint32_t kInterruptWaitMs = 5000;
constexpr uint32_t kDmaTimeoutMs = 2000;  // the board-access library's, for each block
constexpr uint32_t kAfterTransferMs = 5;
constexpr uint32_t kWriterStartMs = 500;
constexpr uint32_t kTransferBoundMs =
    kInterruptWaitMs + 2 * kDmaTimeoutMs + kAfterTransferMs + kWriterPatienceMs;
constexpr uint32_t kOpenLogBoundMs = kWriterStartMs + kWriterPatienceMs;

inline bool ValidBoard(int32_t board) { return board >= 1 && board <= kMaxBoards; }
inline bool ValidSecondBoard(int32_t board) { return board == 0 || ValidBoard(board); }

// Measures in the library's virtual time, which its waits and sleeps take.
class Stopwatch {
  public:
    double Seconds() const {
        return static_cast<double>(platform::fuzzclock::NowNs() - start_) * 1e-9;
    }

  private:
    uint64_t start_ = platform::fuzzclock::NowNs();
};

inline std::string Describe(const char* name, std::initializer_list<int64_t> args) {
    std::string text = std::string(name) + "(";
    bool first = true;
    for (int64_t arg : args) {
        if (!first) text += ", ";
        text += std::to_string(arg);
        first = false;
    }
    return text + ")";
}

inline std::string Outcome(int64_t result, const ClusterUse& cluster) {
    std::string text = " -> " + std::to_string(result);
    if (cluster.Reported()) {
        text += " [" + std::to_string(cluster.Code()) + " \"" + cluster.Text() + "\"]";
    }
    return text;
}

inline void Expect(bool holds, const std::string& call, const std::string& what) {
    if (!holds) Fail(call + ": " + what);
}

// A caller array of exactly the words a call names (at least one word), or none.
// Zero-filled words, exactly as many as named (at least one, at most kLargestArray). They lie
// in a block kept for the process, so a megabyte's array costs no fresh pages at each call;
// the rest of the block is poisoned, so the library's access before or beyond the array, or
// after the call, is caught as it would be around a heap block of its own. One at a time.
class CallerArray {
  public:
    CallerArray(ArrayKind kind, uint64_t words);
    ~CallerArray();
    CallerArray(const CallerArray&) = delete;
    CallerArray& operator=(const CallerArray&) = delete;
    uint32_t* get() { return words_; }

  private:
    uint32_t* words_ = nullptr;
    std::size_t count_ = 0;
};

inline uint64_t ArrayWordsFor(int32_t words) {
    return words < 0 ? kLargestArray : static_cast<uint64_t>(words);
}

// Runs one export with the input's choice of cluster and checks what it left there, the time
// it took and the counters after it. A call refused for its board number must report 518 and
// make no board-access call.
template <class Call>
int64_t WithCluster(InputReader& in, SimWatch& watch, Accounting& books, uint32_t boundMs,
                    const std::string& call, bool boardsValid, Call&& run) {
    ClusterUse cluster(in.PickKind<ClusterKind>());
    books.Before();
    const Stopwatch clock;
    const int64_t result = run(cluster.get());
    const double seconds = clock.Seconds();
    const uint32_t boardAccessCalls = Sim_CallLogSize();
    watch.Absorb();
    Trace(call + Outcome(result, cluster));
    if (boardsValid) {
        cluster.Check(call.c_str());
    } else {
        cluster.CheckRefusedBoard(call.c_str());
        Expect(boardAccessCalls == 0, call, "a board-access call for a board number outside 1..10");
    }
    books.After(call, cluster.get() != nullptr ? &cluster : nullptr, seconds, boundMs);
    return result;
}

}  // namespace qvx::fuzz

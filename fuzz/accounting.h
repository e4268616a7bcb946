// The fuzzer's oracles on what the library says it did: its status counters read after every
// call, the reports that must follow a loss, the time each call may take, and the log files
// compared with the records the transfers delivered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call_vocabulary.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {

class ClusterUse;

constexpr int32_t kStatusValues = QVX_STATUS_COUNT;

struct StatusValues {
    uint64_t values[kStatusValues] = {};
    uint64_t operator[](QvxStatusIndex index) const { return values[index]; }
};
StatusValues ReadStatusValues();

// How a call ended the logging session, if it did.
enum class SessionEnd { None, Close, FailedOpen, Reset, InputEnd };

class Accounting {
  public:
    void BeginInput();

    // Before and after every export call. The call's name, its cluster (null when it has
    // none), the virtual time it took and the most it may take.
    void Before();
    // A call that zeroes the counters (the reset) is checked for that instead of their growth.
    enum class Zeroes { No, Yes };
    void After(const std::string& call, ClusterUse* cluster, double seconds, uint32_t boundMs,
               Zeroes zeroes = Zeroes::No);

    // What the counter gained in the call last checked.
    uint64_t LastCallAdded(QvxStatusIndex index) const { return last_[index] - before_[index]; }

    // After After() for a transfer: the words it returned are one record (board A's block,
    // then board B's) of the log files to come, and a failed write before it is reported.
    void Transfer(const std::string& call, ClusterUse* cluster, uint32_t result, uint32_t wordsA,
                  const uint32_t* words);
    // Before every open of a log file: the open truncates the file of that name even when it
    // then fails, so a session that listed the name can no longer be compared with it.
    void Opening(const std::string& path);
    void ListedFile(const std::string& path) { session_.files.push_back(path); }
    // The logging session ends with the call just made (Before was called for it).
    void EndSession(const std::string& call, SessionEnd how);
    // The input's end, once no library thread is left.
    void EndInput();

    // The writer's test tuning the input chose, for the time bounds.
    void WriteDelay(uint32_t ms) { writeDelayMs_ = ms; }
    void Stall(uint32_t ms) { stallMs_ = ms; }
    // How long a stop of the writer may wait for it to write what it has, in virtual ms.
    uint32_t DrainAllowanceMs() const;

  private:
    struct Record {
        uint32_t words;
        uint32_t wordsA;
        uint64_t hash;
    };
    struct Session {
        std::vector<std::string> files;
        StatusValues start;  // the counters as the session began
        uint32_t loggedWriteFailures = 0;
        bool reopened = false;  // one of its files was opened again
    };
    struct Deferred {
        std::vector<std::string> files;
        uint64_t leastWords;
        bool reopened;
    };

    void CheckCounters(const std::string& call, const StatusValues& now);
    void CheckZeroed(const std::string& call, const StatusValues& now);
    void CheckReports(const std::string& call, ClusterUse* cluster, const StatusValues& now);
    void CheckEpisodes(const std::string& call, const StatusValues& end);
    // The files hold whole records of the input, in order, leastWords..mostWords of them.
    void CheckFiles(const std::string& call, const std::vector<std::string>& files,
                    uint64_t leastWords, uint64_t mostWords);
    bool NameTainted(const std::vector<std::string>& files) const;
    // The first break of the data pattern in the files, when the records share one layout.
    std::string PatternFault(const std::vector<std::string>& files) const;

    std::vector<Record> records_;
    Session session_;
    std::vector<Deferred> deferred_;         // sessions whose writer was abandoned
    std::vector<std::string> taintedNames_;  // files an abandoned writer may still write
    StatusValues before_;
    StatusValues last_;
    uint64_t failuresReported_ = 0;  // "Log Write Failed " reports seen since the last reset
    uint64_t failuresSettled_ = 0;   // failed writes reported or forgotten
    uint32_t writeDelayMs_ = 0;
    uint32_t stallMs_ = 0;
};

}  // namespace qvx::fuzz

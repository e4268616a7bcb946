// What the fuzzer passes as the host: error clusters with LabVIEW-style text handles (checked
// after every call), its own NotifyObjects, log file names in a private temporary folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "call_vocabulary.h"
#include "host_cluster.h"
#include "qvx_tarnel.h"
#include "scratch_folder.h"

namespace qvx::fuzz {

// Stops the run with the message and the calls of the input so far: libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& message);

// Appends one line to the input's trace (printed by Fail, and as it goes when the environment
// variable QVX_FUZZ_TRACE is set).
void Trace(const std::string& line);
void ClearTrace();
// Prints the input's trace; also run when a sanitizer stops the process.
void PrintTrace();

// The host's part that lives across inputs: created once, before the first input.
class HostSide {
  public:
    static HostSide& Get();

    // Fresh NotifyObjects (driver bytes zero) and no resize failures pending.
    void BeginInput();

    NotifyObject* Notify(NotifyKind kind);
    // Whether the handle is one of the fuzzer's own events (not one of the library's).
    bool IsOwnEvent(int64_t handle) const;

    const char* FileName(FileKind kind) const;

    // The memory manager fails the next count resizes; cluster checks then accept old texts.
    void FailResizes(uint32_t count);
    bool ResizeFailuresArmed() const { return resizeFailuresArmed_; }

    // Removes the temporary folder and the log files in it.
    void RemoveFolder();

  private:
    HostSide();
    // Fail() needs the host side made: while it is being made, failures end the run here.
    [[noreturn]] void FailStartUp(const std::string& message);

    std::unique_ptr<tools::ScratchFolder> folder_;
    std::string names_[static_cast<int>(FileKind::Count)];
    int64_t ownEvents_[2] = {0, 0};
    NotifyObject notifies_[3] = {};
    bool resizeFailuresArmed_ = false;
};

// One error cluster passed to one export call. Check() then verifies what the call left:
// unchanged, or a well-formed report of the library's table (status 1, its code or a
// board-access status, its text in a block of exactly count + 4 bytes).
class ClusterUse {
  public:
    explicit ClusterUse(ClusterKind kind);
    ClusterUse(const ClusterUse&) = delete;
    ClusterUse& operator=(const ClusterUse&) = delete;

    ErrorCluster* get() { return kind_ == ClusterKind::Null ? nullptr : cluster_.get(); }

    void Check(const char* call);
    // The call was refused for its board number: nothing else may have been reported.
    void CheckRefusedBoard(const char* call);

    // The call left a report of its own. A report the library owed from an earlier call (a
    // run description it could not write, made by the next call with a clean cluster) is
    // none of the call's own, so no call is judged by it; Check() still checks its form.
    bool Reported() const;
    bool OwedReport() const;
    // For a call that succeeded: the cluster holds no report of the call's own, at most a
    // run description failure owed from an earlier call.
    bool NoReportButOwed() const;
    std::string Text() const;
    int32_t Code() const { return cluster_.code(); }

  private:
    bool Changed() const;

    ClusterKind kind_;
    tools::HostCluster cluster_;  // its handle, or one the library made, is freed with it
    uint8_t statusBefore_ = 0;
    int32_t codeBefore_ = 0;
    std::string textBefore_;
};

}  // namespace qvx::fuzz

// The fuzzer's host side: clusters and their checks, NotifyObjects, log file names.
#include "host_side.h"

#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "call_checks.h"
#include "core/reports.h"
#include "lvrt_standin.h"
#include "platform/os_services.h"

namespace qvx::fuzz {
namespace {

constexpr const char kPresetText[] = "Caller's own report ";
constexpr int32_t kPresetCode = 4242;
constexpr uint32_t kBoardAccessSuccess = 512;

// The caller arrays' block: a guard, then room for the largest array, every byte poisoned but
// the array's while one is handed out. Its start is aligned, as a heap block's is, so the
// end of any array is exact to the byte.
constexpr std::size_t kGuardWords = 64;
struct ArrayBlock {
    uint32_t* room = nullptr;
    bool inUse = false;
};
ArrayBlock& TheArrayBlock() {
    static ArrayBlock block = [] {
        const std::size_t bytes = (kGuardWords + kLargestArray + kGuardWords) * sizeof(uint32_t);
        auto* start = static_cast<uint32_t*>(std::malloc(bytes));
        if (start == nullptr) Fail("no memory for the caller arrays");
        ASAN_POISON_MEMORY_REGION(start, bytes);
        return ArrayBlock{start + kGuardWords, false};
    }();
    return block;
}

std::vector<std::string>& TraceLines() {
    static std::vector<std::string> lines;
    return lines;
}

bool TraceToStderr() {
    static const bool enabled = std::getenv("QVX_FUZZ_TRACE") != nullptr;
    return enabled;
}

// "chan%d, words%d RX DMA xfer" filled with two signed numbers, nothing more.
bool IsReceiveText(const std::string& text) {
    int channel = 0;
    int words = 0;
    if (std::sscanf(text.c_str(), "chan%d, words%d", &channel, &words) != 2) return false;
    char expected[64];
    std::snprintf(expected, sizeof expected, "chan%d, words%d RX DMA xfer", channel, words);
    return text == expected;
}

// The table entry whose text the report carries, or null.
const core::ReportEntry* EntryFor(const std::string& text) {
    for (int i = 0; i < static_cast<int>(core::ReportId::Count); ++i) {
        const core::ReportEntry& entry = core::ReportFor(static_cast<core::ReportId>(i));
        if (entry.id == core::ReportId::ReceiveDma ? IsReceiveText(text) : text == entry.text) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

void PrintTrace() {
    std::fprintf(stderr, "==== calls of this input:\n");
    for (const std::string& line : TraceLines()) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fflush(stderr);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "\n==== call-sequence fuzzer: %s\n", message.c_str());
    PrintTrace();
    HostSide::Get().RemoveFolder();
    std::abort();
}

void Trace(const std::string& line) {
    TraceLines().push_back(line);
    if (TraceToStderr()) std::fprintf(stderr, "%s\n", line.c_str());
}

void ClearTrace() { TraceLines().clear(); }

HostSide& HostSide::Get() {
    static HostSide* const host = new HostSide();  // lives as long as the process
    return *host;
}

HostSide::HostSide() {
    try {
        folder_ = std::make_unique<tools::ScratchFolder>("fuzz");
    } catch (const std::exception& error) {
        FailStartUp(std::string("cannot create a temporary folder: ") + error.what());
    }
    const std::string folder = folder_->path().string();
    names_[static_cast<int>(FileKind::Log0)] = folder_->File("log0.bin");
    names_[static_cast<int>(FileKind::Log1)] = folder_->File("log1.bin");
    names_[static_cast<int>(FileKind::Log2)] = folder_->File("log2.bin");
    names_[static_cast<int>(FileKind::MissingFolder)] = folder_->File("missing/log.bin");
    names_[static_cast<int>(FileKind::Folder)] = folder;
    // The events of the fuzzer's own registrations: kept for the whole run, as the simulator
    // may set them until its next reset.
    for (int64_t& event : ownEvents_) {
        platform::EventHandle handle = platform::CreateAutoResetEvent();
        if (handle == nullptr) FailStartUp("cannot create the fuzzer's events");
        event = platform::EventHandleToNotifyValue(handle);
    }
}

void HostSide::FailStartUp(const std::string& message) {
    folder_.reset();
    std::fprintf(stderr, "\n==== call-sequence fuzzer, before its first input: %s\n",
                 message.c_str());
    std::abort();
}

void HostSide::BeginInput() {
    notifies_[0] = NotifyObject{};
    notifies_[0].eventHandle = ownEvents_[0];
    notifies_[1] = NotifyObject{};
    notifies_[1].eventHandle = ownEvents_[1];
    notifies_[2] = NotifyObject{};  // names no event: the board-access library refuses it
    LvStandIn_FailNextResizes(0);
    resizeFailuresArmed_ = false;
}

NotifyObject* HostSide::Notify(NotifyKind kind) {
    switch (kind) {
        case NotifyKind::First:
            return &notifies_[0];
        case NotifyKind::Second:
            return &notifies_[1];
        case NotifyKind::NoEvent:
            return &notifies_[2];
        default:
            return nullptr;
    }
}

bool HostSide::IsOwnEvent(int64_t handle) const {
    return handle == ownEvents_[0] || handle == ownEvents_[1];
}

const char* HostSide::FileName(FileKind kind) const {
    if (kind == FileKind::Null) return nullptr;
    return names_[static_cast<int>(kind)].c_str();
}

void HostSide::FailResizes(uint32_t count) {
    LvStandIn_FailNextResizes(count);
    resizeFailuresArmed_ = true;
}

void HostSide::RemoveFolder() { folder_.reset(); }

ClusterUse::ClusterUse(ClusterKind kind)
    : kind_(kind),
      cluster_(kind == ClusterKind::Null || kind == ClusterKind::NullText
                   ? tools::HostCluster(tools::HostCluster::NoTextHandle{})
                   : tools::HostCluster()) {
    // The preset text gets a handle of its size, so no resize failure armed for the library
    // can strike it.
    if (kind_ == ClusterKind::Preset) cluster_.preset(1, kPresetCode, kPresetText);
    statusBefore_ = cluster_.status();
    codeBefore_ = cluster_.code();
    textBefore_ = Text();
}

bool ClusterUse::Reported() const { return Changed() && !OwedReport(); }

bool ClusterUse::OwedReport() const {
    const core::ReportEntry& owed = core::ReportFor(core::ReportId::RunDescriptionWriteFailed);
    return Changed() && cluster_.code() == owed.code && Text() == owed.text;
}

bool ClusterUse::NoReportButOwed() const {
    if (!Changed() || OwedReport()) return true;
    // While the memory manager refuses resizes the owed report's code may stand beside the
    // text the cluster held before.
    const core::ReportEntry& owed = core::ReportFor(core::ReportId::RunDescriptionWriteFailed);
    return HostSide::Get().ResizeFailuresArmed() && cluster_.code() == owed.code &&
           Text() == textBefore_;
}

bool ClusterUse::Changed() const {
    if (kind_ == ClusterKind::Null) return false;
    return cluster_.status() != statusBefore_ || cluster_.code() != codeBefore_ ||
           Text() != textBefore_;
}

std::string ClusterUse::Text() const {
    if (cluster_.textCount() < 0) Fail("a source text with a negative count");
    return cluster_.text();
}

void ClusterUse::Check(const char* call) {
    if (!Changed()) return;
    const std::string text = Text();
    const std::string where = std::string(call) + ": ";
    if (cluster_.status() != 1) {
        Fail(where + "status " + std::to_string(cluster_.status()) + " after a report");
    }
    const bool resizesMayFail = HostSide::Get().ResizeFailuresArmed();
    const bool oldTextKept = resizesMayFail && text == textBefore_;
    if (!oldTextKept) {
        const core::ReportEntry* entry = EntryFor(text);
        if (entry == nullptr)
            Fail(where + "reported a text that is not in the table: \"" + text + "\"");
        // A later report of the same call whose text could not be written leaves its code
        // beside the earlier report's text.
        if (!resizesMayFail && entry->code != core::kCodeIsStatus &&
            cluster_.code() != entry->code) {
            Fail(where + "\"" + text + "\" with code " + std::to_string(cluster_.code()));
        }
        const std::size_t block = cluster_.blockSize();
        if (block != text.size() + sizeof(int32_t)) {
            Fail(where + "text block of " + std::to_string(block) + " bytes for a count of " +
                 std::to_string(text.size()));
        }
    }
    if (cluster_.code() == static_cast<int32_t>(kBoardAccessSuccess)) {
        Fail(where + "reported the success status 512 as a failure");
    }
}

void ClusterUse::CheckRefusedBoard(const char* call) {
    Check(call);
    if (kind_ == ClusterKind::Null) return;
    const std::string where = std::string(call) + " with a board number outside 1..10: ";
    if (cluster_.status() != 1 || cluster_.code() != core::kCodeInvalidBoardNumber) {
        Fail(where + "status " + std::to_string(cluster_.status()) + ", code " +
             std::to_string(cluster_.code()) + " instead of 518");
    }
    const std::string text = Text();
    const bool oldTextKept = HostSide::Get().ResizeFailuresArmed() && text == textBefore_;
    if (!oldTextKept && text != core::ReportFor(core::ReportId::InvalidBoardNumber).text) {
        Fail(where + "text \"" + text + "\"");
    }
}

CallerArray::CallerArray(ArrayKind kind, uint64_t words) {
    if (kind == ArrayKind::Null) return;
    ArrayBlock& block = TheArrayBlock();
    if (block.inUse) Fail("two caller arrays at once");
    block.inUse = true;
    count_ = static_cast<std::size_t>(std::max<uint64_t>(1, std::min(words, kLargestArray)));
    words_ = block.room;
    ASAN_UNPOISON_MEMORY_REGION(words_, count_ * sizeof(uint32_t));
    std::memset(words_, 0, count_ * sizeof(uint32_t));
}

CallerArray::~CallerArray() {
    if (words_ == nullptr) return;
    ASAN_POISON_MEMORY_REGION(words_, count_ * sizeof(uint32_t));
    TheArrayBlock().inUse = false;
}

}  // namespace qvx::fuzz

// The fuzzer's host side: clusters and their checks, NotifyObjects, log file names.
#include "host_side.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/reports.h"
#include "lvrt_standin.h"
#include "platform/os_services.h"

namespace qvx::fuzz {
namespace {

constexpr const char kPresetText[] = "Caller's own report ";
constexpr int32_t kPresetCode = 4242;
constexpr uint32_t kBoardAccessSuccess = 512;

std::vector<std::string>& TraceLines() {
    static std::vector<std::string> lines;
    return lines;
}

bool TraceToStderr() {
    static const bool enabled = std::getenv("QVX_FUZZ_TRACE") != nullptr;
    return enabled;
}

std::string HandleText(QvxStringHandle handle) {
    if (handle == nullptr || *handle == nullptr) return {};
    const QvxStringPtr block = *handle;
    if (block->cnt < 0) Fail("a source text with a negative count");
    return std::string(reinterpret_cast<const char*>(block->str),
                       static_cast<std::size_t>(block->cnt));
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

// A new handle holding the text. Made at its size, so no resize failure armed for the
// library can strike it.
QvxStringHandle NewText(const char* text) {
    const std::size_t length = std::strlen(text);
    auto handle = static_cast<QvxStringHandle>(DSNewHandle(length + sizeof(int32_t)));
    if (handle == nullptr) Fail("the memory-manager stand-in gave no handle");
    (*handle)->cnt = static_cast<int32_t>(length);
    std::memcpy((*handle)->str, text, length);
    return handle;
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
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvx-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) Fail("cannot create a temporary folder");
    folder_ = buffer.data();
    names_[static_cast<int>(FileKind::Log0)] = folder_ + "/log0.bin";
    names_[static_cast<int>(FileKind::Log1)] = folder_ + "/log1.bin";
    names_[static_cast<int>(FileKind::Log2)] = folder_ + "/log2.bin";
    names_[static_cast<int>(FileKind::MissingFolder)] = folder_ + "/missing/log.bin";
    names_[static_cast<int>(FileKind::Folder)] = folder_;
    // The events of the fuzzer's own registrations: kept for the whole run, as the simulator
    // may set them until its next reset.
    for (int64_t& event : ownEvents_) {
        platform::EventHandle handle = platform::CreateAutoResetEvent();
        if (handle == nullptr) Fail("cannot create the fuzzer's events");
        event = platform::EventHandleToNotifyValue(handle);
    }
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

void HostSide::RemoveFolder() {
    for (FileKind kind : {FileKind::Log0, FileKind::Log1, FileKind::Log2}) {
        std::remove(names_[static_cast<int>(kind)].c_str());
    }
    rmdir(folder_.c_str());
}

ClusterUse::ClusterUse(ClusterKind kind) : kind_(kind) {
    if (kind_ == ClusterKind::Null || kind_ == ClusterKind::NullText) return;
    const bool preset = kind_ == ClusterKind::Preset;
    cluster_.source = NewText(preset ? kPresetText : "");
    if (preset) {
        cluster_.status = 1;
        cluster_.code = kPresetCode;
    }
    statusBefore_ = cluster_.status;
    codeBefore_ = cluster_.code;
    textBefore_ = HandleText(cluster_.source);
}

ClusterUse::~ClusterUse() {
    // A null text handle may have been given one by the library; the caller owns it.
    if (cluster_.source != nullptr) DSDisposeHandle(cluster_.source);
}

bool ClusterUse::Reported() const {
    if (kind_ == ClusterKind::Null) return false;
    return cluster_.status != statusBefore_ || cluster_.code != codeBefore_ ||
           HandleText(cluster_.source) != textBefore_;
}

std::string ClusterUse::Text() const { return HandleText(cluster_.source); }

void ClusterUse::Check(const char* call) {
    if (!Reported()) return;
    const std::string text = Text();
    const std::string where = std::string(call) + ": ";
    if (cluster_.status != 1) {
        Fail(where + "status " + std::to_string(cluster_.status) + " after a report");
    }
    const bool oldTextKept = HostSide::Get().ResizeFailuresArmed() && text == textBefore_;
    if (!oldTextKept) {
        const core::ReportEntry* entry = EntryFor(text);
        if (entry == nullptr)
            Fail(where + "reported a text that is not in the table: \"" + text + "\"");
        if (entry->code != core::kCodeIsStatus && cluster_.code != entry->code) {
            Fail(where + "\"" + text + "\" with code " + std::to_string(cluster_.code));
        }
        const std::size_t block = DSGetHandleSize(cluster_.source);
        if (block != text.size() + sizeof(int32_t)) {
            Fail(where + "text block of " + std::to_string(block) + " bytes for a count of " +
                 std::to_string(text.size()));
        }
    }
    if (cluster_.code == static_cast<int32_t>(kBoardAccessSuccess)) {
        Fail(where + "reported the success status 512 as a failure");
    }
}

void ClusterUse::CheckRefusedBoard(const char* call) {
    Check(call);
    if (kind_ == ClusterKind::Null) return;
    const std::string where = std::string(call) + " with a board number outside 1..10: ";
    if (cluster_.status != 1 || cluster_.code != core::kCodeInvalidBoardNumber) {
        Fail(where + "status " + std::to_string(cluster_.status) + ", code " +
             std::to_string(cluster_.code) + " instead of 518");
    }
    const std::string text = Text();
    const bool oldTextKept = HostSide::Get().ResizeFailuresArmed() && text == textBefore_;
    if (!oldTextKept && text != core::ReportFor(core::ReportId::InvalidBoardNumber).text) {
        Fail(where + "text \"" + text + "\"");
    }
}

}  // namespace qvx::fuzz

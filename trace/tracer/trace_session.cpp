// The session: settings from the environment, the lazy start, the lock-free hand-off to the
// writer thread, and the writer, which encodes records, writes them within milliseconds and
// notes drops. The calling threads only copy a record into a queue cell.
#include "trace_session.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bounded_queue.h"
#include "host_kit.h"
#include "notifications.h"
#include "qvx_version.h"
#include "trace_encoder.h"
#include "tracer_platform.h"

namespace qvx::trace::tracer {
namespace {

constexpr uint32_t kDefaultQueueRecords = 2048;
constexpr uint32_t kDefaultDmaWordLimit = 65536;
constexpr uint32_t kDefaultDmaBuffers = 8;
// The writer looks for records this often when idle, and writes what it has after each
// look: records reach the OS within a few of these.
constexpr uint32_t kWriterIdleMs = 5;
// At most this many records between two writes, so a busy queue still reaches the OS.
constexpr uint32_t kRecordsPerWrite = 256;
constexpr std::size_t kWriteBytes = 1u << 20;
constexpr uint32_t kExitWaitMs = 2000;

enum SessionState : int { kNotStarted, kStarting, kStarted };

struct Session {
    // Set by the starting thread before g_session publishes the session (release);
    // read-only after.
    TargetApi api;
    bool tracing = false;
    uint64_t startNs = 0;
    uint32_t dmaWordLimit = 0;
    uint32_t dmaBufferCount = 0;
    std::unique_ptr<uint32_t[]> dmaWords;  // dmaBufferCount buffers of dmaWordLimit words
    TraceFile file = 0;

    // Calling threads push, the writer pops: each cell is owned by one side at a time.
    BoundedQueue<PendingRecord> records;
    BoundedQueue<int32_t> freeDmaBuffers;

    std::atomic<uint64_t> callsBegun{0};
    std::atomic<uint64_t> droppedSinceNote{0};
    uint64_t droppedTotal = 0;  // writer only

    // Writer only, except at process end on Windows, when the writer is gone: `pending` is
    // reserved once and never grows, so its bytes stay where they are.
    std::vector<uint8_t> pending;
    std::size_t maxRecordBytes = 0;
    PendingRecord popped;
    // Bytes of `pending` that hold whole records (release by the writer after each).
    std::atomic<std::size_t> committedBytes{0};
    std::atomic<bool> writing{false};  // inside WriteTraceFile
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> writerFinished{false};
};

// Built in place at the first call and never destroyed: the writer and the process-end hook
// may use it until the very end.
alignas(Session) unsigned char g_sessionStorage[sizeof(Session)];
std::atomic<Session*> g_session{nullptr};

std::string EnvironmentValue(const char* name) {
    return qvx::host::EnvironmentValue(name).value_or(std::string());
}

// A default name for the trace in the current folder: qvx-trace-<date>-<time>-<pid>.qvxtrace.
std::string DefaultTraceFileName() {
    std::string name("qvx-trace-");
    name += qvx::host::UtcCompact(qvx::host::UtcOfUnixNs(WallClockUnixNs()));
    name += '-';
    name += std::to_string(CurrentProcessId());
    name += ".qvxtrace";
    return name;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback, uint32_t low, uint32_t high) {
    const std::string text = EnvironmentValue(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < low || value > high) return fallback;
    return static_cast<uint32_t>(value);
}

int32_t ClaimTracedEvent(int64_t eventHandle) {
    uint32_t slot = 0;
    if (!TracedEventSlot(eventHandle, slot)) return 0;
    OnTracedEventSet(slot);
    return 1;
}

void RegistrationsEnded() { ForgetRegistrations(nullptr); }

// The tracer as the front module of a library that offers the extension.
const ZrFrontModule kTracerAsFrontModule = {ClaimTracedEvent, RegistrationsEnded};

void LoadTarget(TargetApi& api, const std::string& path) {
    api.library = LoadTargetLibrary(path);
    if (api.library == nullptr) return;
    api.path = LoadedLibraryPath(api.library, path);
    api.complete = true;
    for (const zreb::BoardCallInfo& call : zreb::kBoardCalls) {
        void* const function = FindTargetFunction(api.library, call.name);
        api.functions[call.function] = function;
        if (function == nullptr) api.complete = false;
    }
    api.attachFrontModule = reinterpret_cast<ZrAttachFrontModuleFunction>(
        FindTargetFunction(api.library, ZREB_ATTACH_FRONT_MODULE_NAME));
    api.setEvent =
        reinterpret_cast<ZrSetEventFunction>(FindTargetFunction(api.library, ZREB_SET_EVENT_NAME));
    if (api.attachFrontModule != nullptr) api.attachFrontModule(&kTracerAsFrontModule);
}

// ---- Writer ------------------------------------------------------------------------------

void WritePending(Session& s) {
    const std::size_t bytes = s.committedBytes.load(std::memory_order_relaxed);
    if (bytes > 0) {
        s.writing.store(true, std::memory_order_seq_cst);
        // A failed write loses these records; the next ones are still tried.
        (void)qvx::host::WriteAll(s.file, s.pending.data(), bytes);
        s.committedBytes.store(0, std::memory_order_release);
        s.pending.clear();
        s.writing.store(false, std::memory_order_seq_cst);
    }
}

void Commit(Session& s) { s.committedBytes.store(s.pending.size(), std::memory_order_release); }

void MakeRoom(Session& s) {
    if (s.pending.size() + s.maxRecordBytes > s.pending.capacity()) WritePending(s);
}

// A record of one fixed payload (event, drop note, end), committed whole; MakeRoom first.
template <typename Payload>
void EncodeNote(Session& s, RecordKind kind, const Payload& payload) {
    RecordEncoder encoder(s.pending);
    encoder.Begin(kind);
    encoder.Append(&payload, sizeof payload);
    encoder.End();
    Commit(s);
}

void EncodePending(Session& s, const PendingRecord& record) {
    MakeRoom(s);
    if (record.kind == RecordKind::kCall) {
        RecordEncoder encoder(s.pending);
        const uint32_t* words =
            record.dmaBuffer >= 0
                ? s.dmaWords.get() + static_cast<std::size_t>(record.dmaBuffer) * s.dmaWordLimit
                : nullptr;
        EncodeCall(encoder, record.fixed, record.sections, words, record.dmaWordCount);
        if (record.dmaBuffer >= 0) (void)s.freeDmaBuffers.TryPush(record.dmaBuffer);
        Commit(s);
    } else {
        EncodeNote(s, RecordKind::kNotification, record.notification);
    }
}

void NoteDrops(Session& s) {
    const uint64_t dropped = s.droppedSinceNote.exchange(0, std::memory_order_acq_rel);
    if (dropped == 0) return;
    s.droppedTotal += dropped;
    MakeRoom(s);
    EncodeNote(s, RecordKind::kDropped, DroppedPayload{TraceNs(), dropped, s.droppedTotal});
}

// Encodes up to `limit` queued records; true when it found any.
bool DrainSome(Session& s, uint32_t limit) {
    uint32_t taken = 0;
    while (taken < limit && s.records.TryPop(s.popped)) {
        EncodePending(s, s.popped);
        ++taken;
    }
    NoteDrops(s);
    return taken > 0;
}

void DrainAll(Session& s) {
    while (DrainSome(s, kRecordsPerWrite)) WritePending(s);
}

void WriteEnd(Session& s) {
    MakeRoom(s);
    EncodeNote(s, RecordKind::kEnd,
               EndPayload{TraceNs(), s.callsBegun.load(std::memory_order_acquire), s.droppedTotal});
    WritePending(s);
}

void WriterMain(void* context) {
    Session& s = *static_cast<Session*>(context);
    for (;;) {
        const bool stopping = s.stopRequested.load(std::memory_order_acquire);
        const bool found = DrainSome(s, kRecordsPerWrite);
        WritePending(s);
        if (stopping) break;
        if (!found) SleepMs(kWriterIdleMs);
    }
    DrainAll(s);
    WriteEnd(s);
    s.writerFinished.store(true, std::memory_order_release);
}

// At an orderly process end: every record still queued goes to the file, then the end mark.
void FinishAtProcessEnd() {
    Session* const s = g_session.load(std::memory_order_acquire);
    if (s == nullptr || !s->tracing) return;
    if (!WriterEndsBeforeExitHooks()) {
        s->stopRequested.store(true, std::memory_order_release);
        for (uint32_t waited = 0; waited < kExitWaitMs; ++waited) {
            if (s->writerFinished.load(std::memory_order_acquire)) return;
            SleepMs(1);
        }
        return;
    }
    // The OS ended the writer wherever it was: keep its whole records unless it was
    // writing them (they may be on disk already), then finish its work here.
    const std::size_t whole = s->committedBytes.load(std::memory_order_acquire);
    if (s->writing.load(std::memory_order_seq_cst)) {
        s->committedBytes.store(0, std::memory_order_relaxed);
        s->pending.clear();
    } else {
        s->pending.resize(whole);
    }
    DrainAll(*s);
    WriteEnd(*s);
}

// ---- Start -------------------------------------------------------------------------------

void WriteStartRecords(Session& s, const std::string& targetPath) {
    const FileHeader header = MakeFileHeader(QVX_VERSION_STRING, HostName(), WallClockUnixNs(),
                                             s.dmaWordLimit, CurrentProcessId());
    s.pending.insert(s.pending.end(), reinterpret_cast<const uint8_t*>(&header),
                     reinterpret_cast<const uint8_t*>(&header) + sizeof header);
    const std::size_t pathBytes = targetPath.size() < 4096 ? targetPath.size() : 4096;
    // A library that offers the front-module extension is a stand-in, the board simulator.
    const TargetPayload target{s.api.complete ? 1u : 0u, s.api.attachFrontModule ? 1u : 0u,
                               static_cast<uint32_t>(pathBytes), 0};
    RecordEncoder encoder(s.pending);
    encoder.Begin(RecordKind::kTarget);
    encoder.Append(&target, sizeof target);
    encoder.Append(targetPath.data(), pathBytes);
    encoder.End();
    Commit(s);
    WritePending(s);
}

bool SetUpTrace(Session& s, const std::string& targetPath) {
    s.dmaWordLimit = EnvironmentNumber("QVX_TRACE_DMA_WORDS", kDefaultDmaWordLimit, 0, 4u << 20);
    s.dmaBufferCount = EnvironmentNumber("QVX_TRACE_DMA_BUFFERS", kDefaultDmaBuffers, 0, 1024);
    const uint32_t queueRecords =
        EnvironmentNumber("QVX_TRACE_QUEUE", kDefaultQueueRecords, 2, 1u << 20);
    if (!s.records.Build(queueRecords)) return false;
    if (!s.freeDmaBuffers.Build(s.dmaBufferCount == 0 ? 2 : s.dmaBufferCount)) return false;
    if (s.dmaWordLimit > 0 && s.dmaBufferCount > 0) {
        const std::size_t words = static_cast<std::size_t>(s.dmaWordLimit) * s.dmaBufferCount;
        s.dmaWords.reset(new (std::nothrow) uint32_t[words]);
        if (!s.dmaWords) return false;
        for (uint32_t b = 0; b < s.dmaBufferCount; ++b) {
            (void)s.freeDmaBuffers.TryPush(static_cast<int32_t>(b));
        }
    }
    s.maxRecordBytes = sizeof(RecordHeader) + sizeof(CallFixed) + sizeof(CallSections) +
                       kSectionKindCount * (sizeof(SectionHeader) + 4) +
                       static_cast<std::size_t>(s.dmaWordLimit) * 4 + kRecordCrcBytes + 8192;
    try {
        s.pending.reserve(kWriteBytes + 2 * s.maxRecordBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::string tracePath = EnvironmentValue("QVX_TRACE_FILE");
    if (tracePath.empty()) tracePath = DefaultTraceFileName();
    if (!CreateTraceFile(tracePath, s.file)) return false;
    WriteStartRecords(s, targetPath);
    if (!StartWriterThread(WriterMain, &s)) return false;
    std::atexit(FinishAtProcessEnd);
    return true;
}

void StartSession(Session& s) {
    KeepTracerLoaded();
    s.startNs = MonotonicNs();
    std::string targetPath = EnvironmentValue("QVX_TRACE_TARGET");
    if (targetPath.empty()) targetPath = qvx::host::OwnModuleFolder() + kDefaultTargetName;
    LoadTarget(s.api, targetPath);
    try {
        s.tracing = SetUpTrace(s, targetPath);
    } catch (...) {
        s.tracing = false;
    }
}

Session& StartedSession() noexcept {
    Session* s = g_session.load(std::memory_order_acquire);
    if (s != nullptr) return *s;
    static std::atomic<int> state{kNotStarted};
    int expected = kNotStarted;
    if (state.compare_exchange_strong(expected, kStarting, std::memory_order_acq_rel)) {
        Session* const fresh = new (g_sessionStorage) Session;
        StartSession(*fresh);
        g_session.store(fresh, std::memory_order_release);
        state.store(kStarted, std::memory_order_release);
        return *fresh;
    }
    // Another thread is starting the session: its first call waits for the load, as the
    // real library's first call would.
    while ((s = g_session.load(std::memory_order_acquire)) == nullptr) SleepMs(1);
    return *s;
}

}  // namespace

const TargetApi& Target() noexcept { return StartedSession().api; }

bool Tracing() noexcept { return StartedSession().tracing; }

uint64_t BeginCall() noexcept {
    return StartedSession().callsBegun.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t LastCallBegun() noexcept {
    const uint64_t begun = StartedSession().callsBegun.load(std::memory_order_acquire);
    return begun == 0 ? kNoCall : begun - 1;
}

uint64_t TraceNs() noexcept { return MonotonicNs() - StartedSession().startNs; }

uint32_t DmaWordLimit() noexcept { return StartedSession().dmaWordLimit; }

uint32_t* TakeDmaBuffer(int32_t& index) noexcept {
    Session& s = StartedSession();
    if (!s.dmaWords || !s.freeDmaBuffers.TryPop(index)) return nullptr;
    return s.dmaWords.get() + static_cast<std::size_t>(index) * s.dmaWordLimit;
}

void Submit(const PendingRecord& record) noexcept {
    Session& s = StartedSession();
    if (!s.tracing) return;
    if (s.records.TryPush(record)) return;
    if (record.dmaBuffer >= 0) (void)s.freeDmaBuffers.TryPush(record.dmaBuffer);
    s.droppedSinceNote.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qvx::trace::tracer

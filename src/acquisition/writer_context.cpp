// The pool of writer contexts and the steps of abandoning a writer.
#include "acquisition/writer_context.h"

#include "acquisition/handoff.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

// Enough for a few writers stuck in writes that never return, side by side with a live one.
constexpr int32_t kWriterContexts = 8;
// Lends writer contexts from a fixed pool and takes them back, with state marking who may use each
// one. A context returns through ReleaseContext after a normal end, or through FinishAbandoned
// once a given-up writer has closed its files. The pool size must match kContextBits because the
// thread argument carries the index: 0 to 7 fill three bits.
static_assert((1 << kContextBits) == kWriterContexts);

WriterContext Contexts[kWriterContexts];

}  // namespace

WriterContext* ClaimFreeContext() {
    for (WriterContext& context : Contexts) {
        // The acquire pairs with the release store of kFree, so the last user's writes are over
        // before the fields are reset. Check and claim are separate steps, which holds only while
        // a single thread claims.
        if (context.state.load(std::memory_order_acquire) != WriterContext::kFree) continue;
        context.state.store(WriterContext::kRunning, std::memory_order_relaxed);
        context.handedOver.store(false, std::memory_order_relaxed);
        context.inShared.store(false, std::memory_order_relaxed);
        context.inFlightWords.store(0, std::memory_order_relaxed);
        context.ownedFileCount = 0;
        context.ownedStaging = nullptr;
        // Must be set before the writer starts, since SharedSection::Enter fails while live is
        // false.
        context.live.store(true, std::memory_order_relaxed);
        return &context;
    }
    return nullptr;
}

void ReleaseContext(WriterContext& context) {
    context.live.store(false, std::memory_order_relaxed);
    // This store comes last: the context can be claimed again at once, so the writer must not
    // touch it afterwards.
    context.state.store(WriterContext::kFree, std::memory_order_release);
}

// The wait has no time limit, so a writer must never block on a file write inside its shared
// section.
bool ExcludeWriter(WriterContext& context) {
    context.live.store(false, std::memory_order_seq_cst);
    while (context.inShared.load(std::memory_order_seq_cst)) platform::SleepMs(0);
    // A writer that ended meanwhile cleared writerAliveFlag inside its section.
    return Handoff.writerAliveFlag.load(std::memory_order_acquire);
}

uint64_t CountAbandonedContexts() {
    uint64_t abandoned = 0;
    for (const WriterContext& context : Contexts) {
        if (context.state.load(std::memory_order_relaxed) == WriterContext::kAbandoned) {
            ++abandoned;
        }
    }
    return abandoned;
}

void FinishAbandoned(WriterContext& context) {
    while (!context.handedOver.load(std::memory_order_acquire)) platform::SleepMs(1);
    // Nobody is left to tell about a failed flush or close here.
    CloseStreams(context.ownedFiles, context.ownedFileCount);
    context.ownedFileCount = 0;
    platform::FreeMemory(context.ownedStaging);
    context.ownedStaging = nullptr;
    context.handedOver.store(false, std::memory_order_relaxed);
    // Freed only after the owned fields are cleared, because the next claim resets them.
    context.state.store(WriterContext::kFree, std::memory_order_release);
}

int32_t CloseStreams(platform::LogStream* const* streams, int32_t count) {
    int32_t failures = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!platform::FlushLogStream(streams[i])) ++failures;
        // Closes even after a failed flush, so one stream can add 2 to the count.
        if (!platform::CloseLogStream(streams[i])) ++failures;
    }
    return failures;
}

// The context must be an element of Contexts, as its index comes from pointer subtraction.
// Generation 5 with index 2 gives 5 * 8 + 2 = 42.
uintptr_t ThreadArgument(uint32_t generation, const WriterContext& context) {
    const auto index = static_cast<uintptr_t>(&context - Contexts);
    return (uintptr_t{generation} << kContextBits) | index;
}

// Returns the low 28 bits only, so 0x10000000 comes back as 0; compare it with a generation masked
// the same way.
uint32_t GenerationOf(uintptr_t argument) {
    return static_cast<uint32_t>(argument >> kContextBits) & kGenerationMask;
}

// For 42 the mask 7 leaves index 2.
WriterContext& ContextOf(uintptr_t argument) {
    return Contexts[argument & ((uintptr_t{1} << kContextBits) - 1)];
}

}  // namespace qvx::acquisition

// What one writer thread owns, and the shared section through which it reaches everything
// else, so that the caller's thread can abandon a writer whose write does not return.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

#include "acquisition/log_writer.h"
#include "platform/os_services.h"

namespace qvx::acquisition {

// One writer's context, in a small static pool. The caller's thread claims a free one for
// each writer it starts. A writer that ends normally frees its context as its very last
// store. The caller's thread abandons a writer in three steps: it clears live, waits until
// the writer is outside its shared section (ExcludeWriter), and hands the writer what it
// owns from then on (ownedFiles, ownedStaging) with handedOver (release). The abandoned
// writer, when its write returns, finds live cleared, waits for handedOver (acquire), closes
// and frees what it owns and frees the context.
struct WriterContext {
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kAbandoned = 2;

    std::atomic<uint32_t> state{kFree};
    std::atomic<bool> live{false};
    std::atomic<bool> inShared{false};
    std::atomic<bool> handedOver{false};
    std::atomic<uint32_t> inFlightWords{0};  // words copied out and not yet written
    // The abandoned writer's, once handedOver is set.
    platform::LogStream* ownedFiles[kMaxLogFiles] = {};
    int32_t ownedFileCount = 0;
    uint32_t* ownedStaging = nullptr;
};

// The writer's way into shared state (the handoff, the file list, the counters): every
// access happens while a section is entered. Entering fails once the writer is abandoned.
class SharedSection {
  public:
    explicit SharedSection(WriterContext& context) : context_(context) { Enter(); }
    ~SharedSection() { Leave(); }
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    bool entered() const { return entered_; }
    // Both sides use sequentially consistent operations: either the writer sees live cleared
    // or the caller's thread sees inShared set and waits for the writer to leave.
    bool Enter() {
        context_.inShared.store(true, std::memory_order_seq_cst);
        entered_ = context_.live.load(std::memory_order_seq_cst);
        if (!entered_) context_.inShared.store(false, std::memory_order_release);
        return entered_;
    }
    void Leave() {
        if (!entered_) return;
        entered_ = false;
        context_.inShared.store(false, std::memory_order_release);
    }

  private:
    WriterContext& context_;
    bool entered_ = false;
};

// Caller's thread. A free context ready for a new writer, or null when every context is
// held by an abandoned writer.
WriterContext* ClaimFreeContext();
void ReleaseContext(WriterContext& context);

// Caller's thread. Clears live and waits until the writer is outside its shared section
// (a copy of one buffer at most). True when the writer was still running then: from here on
// it touches nothing shared. False when it had ended meanwhile.
bool ExcludeWriter(WriterContext& context);

// Contexts held by abandoned writers whose write has not returned yet.
uint64_t CountAbandonedContexts();

// The abandoned writer's last steps: close and free what it owns, free the context.
void FinishAbandoned(WriterContext& context);

// Flushes and closes each stream; the number of flushes and closes that failed.
int32_t CloseStreams(platform::LogStream* const* streams, int32_t count);

// The writer thread's argument, a pointer-sized integer: the generation it is started for
// above the index of its context in the pool of eight.
constexpr uint32_t kGenerationMask = 0x0FFFFFFF;
constexpr uint32_t kContextBits = 3;
static_assert(std::bit_width(kGenerationMask) + kContextBits <=
                  std::numeric_limits<uintptr_t>::digits,
              "the generation and the context index fit the thread's pointer argument");
uintptr_t ThreadArgument(uint32_t generation, const WriterContext& context);
uint32_t GenerationOf(uintptr_t argument);
WriterContext& ContextOf(uintptr_t argument);

}  // namespace qvx::acquisition

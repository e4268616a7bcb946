// The handoff between the caller's thread and the log writer: a ring of capture buffers, who
// may touch each buffer in each state, the stores that pass it over, and the writer's life.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvx::acquisition {

// The ring holds two buffers unless a caller asks for more; at most this many.
constexpr int32_t kMinRingBuffers = 2;
constexpr int32_t kMaxRingBuffers = 64;

// One capture buffer of the ring. Its ownership is decided by freeFlag alone:
//
//  free (true)     The buffer belongs to the caller's thread. Capture writes into it only in
//                  this state; the caller loads freeFlag with acquire before its DMA into the
//                  buffer, so the writer's last copy out of it happens before.
//  handed (false)  The buffer belongs to the log writer, read-only, until the writer has
//                  copied readyCount words of it into the staging buffer. The caller hands
//                  it by storing readyCount and handoffNumber (relaxed) and then freeFlag :=
//                  false with release: that store publishes the words, the count and the
//                  number. The writer loads freeFlag with acquire before it reads any of
//                  them, and gives the buffer back with freeFlag := true (release) as soon as
//                  its copy is complete.
//
// The caller hands buffers only while a writer runs, in ring order, each handoff numbered, so
// the writer takes every handed buffer exactly once and the oldest first. Capture never
// enters a handed buffer: it stops the writer first and reports that it was too slow.
struct CaptureSlot {
    std::atomic<uint32_t*> words{nullptr};
    std::atomic<uint32_t> readyCount{0};     // words of the latest handoff
    std::atomic<uint32_t> handoffNumber{0};  // number of the latest handoff
    // Where its records end, handed with readyCount: from uniformFrom on, every record is
    // recordWords long; one ends at uniformFrom. A write cut short keeps whole records only.
    std::atomic<uint32_t> uniformFrom{0};
    std::atomic<uint32_t> recordWords{0};
    std::atomic<bool> freeFlag{true};  // false: handed and not yet taken
};

// Everything both threads touch. The buffer pointers and ringSize change only while no
// writer runs or before a handoff that would let the writer reach them; the writer reads them
// only after acquiring a handoff.
struct SharedHandoff {
    CaptureSlot slots[kMaxRingBuffers];
    std::atomic<int32_t> ringSize{kMinRingBuffers};
    std::atomic<uint32_t*> staging{nullptr};  // the writer's alone while it runs

    // Writer lifecycle. writerRunFlag is stored only by the caller's thread; clearing it
    // with release after a last handoff makes that handoff visible to the writer's acquire
    // load that ends its loop. writerAliveFlag is stored only by the writer: true (release)
    // once it has claimed its start, false (release) after it has last touched a buffer or a
    // log file, so a caller that loads false with acquire may free and close them.
    std::atomic<bool> writerRunFlag{false};
    std::atomic<bool> writerAliveFlag{false};
    // Buffers the writer has finished with, written or not: a stop waits while it grows.
    std::atomic<uint64_t> writerProgress{0};

    // The generation of the writer whose start is pending, 0 when none is. The writer claims
    // its start and the opener abandons it by the same exchange of that generation for 0, so
    // exactly one of them wins and a late writer never touches anything.
    std::atomic<uint32_t> pendingStart{0};
};

// The one instance, zero at load except the free flags: no buffer is handed then.
extern SharedHandoff Handoff;

}  // namespace qvx::acquisition

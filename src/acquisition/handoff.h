// The double-buffer handoff between the caller's thread and the log writer: the shared
// fields, who may touch a capture buffer in each state, and the stores that pass it over.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvx::acquisition {

// Ownership of a capture buffer X (BufferA or BufferB), decided by FreeFlagX alone:
//
//  free (FreeFlagX == 1)   X belongs to the caller's thread. Capture writes into X only in
//                          this state; the caller loads FreeFlagX with acquire before its DMA
//                          into X, so the writer's last copy out of X happens before it.
//  handed (FreeFlagX == 0) X belongs to the log writer, read-only, until the writer has
//                          copied ReadyCountX words of it into StagingBuffer. The caller
//                          hands X by storing ReadyCountX and HandoffNumberX (relaxed) and
//                          then FreeFlagX := 0 with release: that store publishes X's words,
//                          its count and its number. The writer loads FreeFlagX with acquire
//                          before it reads any of them, and gives X back with FreeFlagX := 1
//                          (release) as soon as its copy is complete.
//
// The caller hands a buffer this way only while a writer runs (WriterRunFlag set). Every
// handoff is numbered, so the writer takes each exactly once and, when both buffers are
// handed, the older first. Capture never enters a handed buffer: it stops the writer first
// and reports that the writer was too slow (see the engine).
//
// The buffer pointers change only while no writer runs or before any handoff that would
// let the writer reach them; the writer reads them only after acquiring a handoff.
extern std::atomic<uint32_t*> BufferA;
extern std::atomic<uint32_t*> BufferB;
extern std::atomic<uint32_t*> StagingBuffer;  // the writer's alone while it runs

extern std::atomic<uint32_t> ReadyCountA;  // words of BufferA's latest handoff
extern std::atomic<uint32_t> ReadyCountB;
extern std::atomic<uint32_t> HandoffNumberA;  // number of BufferA's latest handoff
extern std::atomic<uint32_t> HandoffNumberB;
extern std::atomic<uint32_t> FreeFlagA;  // 1 free, 0 handed and not yet taken
extern std::atomic<uint32_t> FreeFlagB;

// Writer lifecycle. WriterRunFlag is stored only by the caller's thread; clearing it with
// release after a last handoff makes that handoff visible to the writer's acquire load that
// ends its loop. WriterAliveFlag is stored only by the writer: 1 (release) once it has
// claimed its start, 0 (release) after it has last touched a buffer or a log file, so a
// caller that loads 0 with acquire may free and close them.
extern std::atomic<uint8_t> WriterRunFlag;
extern std::atomic<uint8_t> WriterAliveFlag;

// The generation of the writer whose start is pending, 0 when none is. The writer claims
// its start and the opener abandons it by the same exchange of that generation for 0, so
// exactly one of them wins and a late writer never touches anything.
extern std::atomic<uint32_t> WriterStartGeneration;

// One capture buffer and its handoff fields, so both sides treat A and B alike.
struct BufferSide {
    std::atomic<uint32_t*>& words;
    std::atomic<uint32_t>& readyCount;
    std::atomic<uint32_t>& handoffNumber;
    std::atomic<uint32_t>& freeFlag;
};
BufferSide SideA();
BufferSide SideB();

// Caller's thread: clears WriterRunFlag and waits, polling every 1 ms without a limit, until
// the writer has ended. It ends after writing whatever was handed to it.
void StopWriterAndWait();

}  // namespace qvx::acquisition

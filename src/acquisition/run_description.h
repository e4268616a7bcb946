// The run description ("qvx-run/2"): what the library records of a logging run and the JSON
// file it keeps beside the run's first log file, "<first log file>.run.json".
//
// State contract. Everything here belongs to the caller's thread; the writer thread never
// reads or writes any of it, and the description file is written only by the caller's thread,
// never during a transfer. What the writer contributes is read through atomics it already
// publishes (the status counters, the words each file received). So:
//  - a run starts at the first successful QVX_Open_Log_File after a set-up, a close or a
//    reset (StartOrExtendRun) and its description is written at once, ended_cleanly false;
//  - every later open of the run, every property set during it and the first non-transfer
//    call after the writer moved on to another file (BringUpToDate) write it again;
//  - the close and the reset end it (EndRun) and write the final description;
//  - an end by the engine (too slow, failed write) happens inside a transfer, which only
//    notes it (NoteEngineEnd: the reason and the time, no I/O); the final description is
//    written by the next non-transfer call (BringUpToDate), the close or the reset;
//  - block sizes are noted by every transfer (NoteTransferBlocks): a compare in the common
//    case, an entry of a fixed table when they change.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

enum class RunEnd { Close, TooSlow, FailedWrite, Reset };

// Caller's thread, at a successful set-up: the boards and the thresholds it read.
void NoteSetUp(int32_t boardA, int32_t boardB, uint32_t thresholdA, uint32_t thresholdB);

// Caller's thread, after a successful open that listed fileName at listIndex (-1 when the
// list was full): starts a run if none is on, else adds the file; writes the description.
void StartOrExtendRun(const char* fileName, int32_t listIndex);

// Caller's thread, outside the transfer: writes the final description of a run the engine
// ended, or the description again after a file switch.
void BringUpToDate();

// Caller's thread, close or reset, once the writer has ended and the streams are closed:
// the final description; then the properties are cleared.
void EndRun(RunEnd reason);

// Transfer path: no I/O, no allocation.
void NoteTransferBlocks(bool twoBoards, uint32_t wordsA, uint32_t wordsB, uint32_t fillPosition);
void NoteEngineEnd(RunEnd reason);

// The exports' bodies: 512 on success, 0 after a refusal (reported with 513).
int32_t SetRunPropertyFor(const char* name, const char* value, ErrorCluster* error);
int32_t SetRunDescriptionFor(int32_t enabled, ErrorCluster* error);

// A failed write of a description is reported once, into the next cluster that holds no
// report of its own call.
void ReportOwedDescriptionFailure(ErrorCluster* error);

// For a reset, before it ends the run: a failure owed from before is forgotten with the
// counters; one of the reset's own final description is reported into its cluster.
void ForgetOwedDescriptionFailure();
// For a reset, at its end: descriptions on, no properties, no set-up noted.
void ForgetRunDescription();

}  // namespace qvx::acquisition

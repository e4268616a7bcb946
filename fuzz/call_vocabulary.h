// The fuzz input's vocabulary: one byte names an operation, the bytes after it pick its
// arguments from tables of telling values. Shared by the fuzzer and the seed writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qvx::fuzz {

// An input is: one byte of rig flags, for the twelve-board rig 24 bytes of subsystem IDs,
// then operations until the bytes run out (missing argument bytes read as 0).
enum class Op : uint8_t {
    FindBoards,
    GetHandle,
    CloseHandle,
    ReadLocal,
    WriteLocal,
    Initialize,
    InitiateAutocal,
    SetInputMode,
    SetOutputMode,
    ClearInputBuffer,
    ClearOutputBuffer,
    SetActiveChannels,
    Autocal,
    EnableInterrupt,
    DisableInterrupt,
    CheckInterruptStatus,
    RegisterNotify,
    CancelNotify,
    OpenDma,
    DmaFrom,
    DmaTo,
    CloseDma,
    SetupInterrupts,
    WaitForInterrupt,
    WaitAndTransfer,
    TransferBurst,  // WaitAndTransfer repeated with the same arguments
    OpenLogFile,
    CloseLogFile,
    BringUp,  // discovery, both boards opened, DMA channel 0 opened, a chosen threshold
    InjectFault,
    InjectFaultAnyCall,
    ClearFaults,
    ArmPlatformFault,
    FailHandleResizes,
    RaiseSource,
    TuneWriter,  // the log writer's test tuning: slow, stalled and failing writes, a late
                 // start, a small file limit
    GetStatus,
    Reset,
    SetLogDepth,
    Count
};

constexpr int kOpCount = static_cast<int>(Op::Count);

// Rig flags (first byte).
constexpr uint8_t kRigAutocalFails = 0x01;
constexpr uint8_t kRigShift = 1;  // bits 1-2 choose the rig
enum class Rig : uint8_t { Default, Default2, Empty, TwelveBoards };
constexpr int kTwelveBoards = 12;

// A choice byte below kRawChoice picks table[byte % size]; from kRawChoice up the next four
// bytes are the value itself, little-endian.
constexpr uint8_t kRawChoice = 0xF8;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Board numbers: the two boards of the default rig most often, and every kind of bad number.
constexpr std::array<int32_t, 11> kBoards{1, 2, 1, 2, 0, -1, 11, 3, 10, kMin, kMax};
// Board B of the acquisition calls: 0 (single board) most often.
constexpr std::array<int32_t, 9> kSecondBoards{0, 2, 0, 1, 0, -1, 11, 3, kMax};
constexpr std::array<int32_t, 7> kChannels{0, 1, 2, 3, -1, kMin, kMax};
// Word counts: small, threshold-sized, the FIFO's and the buffers' limits, and counts whose
// byte count does not fit 32 bits.
constexpr std::array<int32_t, 20> kWordCounts{
    0,     1,     4,      16,     256,    1024,       1025,       4096, 8192, 32768,
    65536, 65537, 131072, 262144, 262145, 0x3FFFFFFF, 0x40000000, kMax, -1,   kMin};
// Block sizes for transfers: InputThreshold + 1 of the thresholds below, and oddities.
constexpr std::array<int32_t, 12> kBlockWords{1024, 1024, 1,    4,     256,    32768,
                                              0,    1023, 1025, 65536, 262145, -1};
constexpr std::array<uint32_t, 12> kOffsets{0, 4, 8, 12, 24, 28, 32, 36, 252, 256, 2, 0xFFFFFFFC};
constexpr std::array<uint32_t, 16> kRegisterValues{
    0,     1,     0x3FF, 0x7FFF, 0xFFFF, 0x8000,     0x2000,     0x10,
    0x111, 0x777, 0x888, 7,      3,      0xFFFFFFFF, 0x80000000, 0x4000};
constexpr std::array<int32_t, 8> kModes{1, 0, 2, 7, 8, 9, -1, kMin};
constexpr std::array<int32_t, 12> kInterruptSelections{0x10,  0x1, 0x100, 0x111, 0x777, 0x888,
                                                       0xFFF, 0x8, 0x13,  0,     -1,    2};
constexpr std::array<int32_t, 4> kFlags{0, 1, 2, -1};
constexpr std::array<int32_t, 8> kMasks{0x888, 0x80, 0x8, 0x800, 0xFFFF, 0x7, -1, 0};
constexpr std::array<int32_t, 8> kChannelSelections{0, 1, 2, 3, 4, 5, -1, kMin};
constexpr std::array<int32_t, 7> kChannelValues{0, 1, 5, 32, 0x100001, -1, kMax};
// Thresholds (InputBufferControl) that BringUp writes: blocks of field + 1 words.
constexpr std::array<uint32_t, 6> kThresholds{0x3FF, 0, 3, 0xFF, 0x7FFF, 0x83FF};
constexpr std::array<uint32_t, 16> kFaultStatuses{601, 602, 603, 604, 605, 606,        607, 608,
                                                  609, 610, 611, 0,   513, 0xFFFFFFFF, 512, 1};

// The error cluster an operation passes.
enum class ClusterKind : uint8_t { Clean, Clean2, Clean3, Preset, NullText, Null, Count };
// The NotifyObject an operation passes: the fuzzer's own two, one naming no event, none.
enum class NotifyKind : uint8_t { First, Second, NoEvent, Null, Count };
// The log file name an operation passes.
enum class FileKind : uint8_t { Log0, Log1, Log2, MissingFolder, Folder, Empty, Null, Count };
// Where a transfer delivers: a caller array of the right size, or none.
enum class ArrayKind : uint8_t { Sized, Sized2, Sized3, Null, Count };

constexpr int kMaxBurst = 16;

// The log writer's tuning points: a sleep after each buffer written, a sleep before the
// writer claims its start (600 ms: after its opener has given up), the file switch limit, one
// write that stalls, the n-th next write failing. Delays stay short enough that a writer with
// a full ring of 64 buffers writes them all within the 2,000 ms an export waits; the two
// longest stalls outlast that wait, so the writer is abandoned in its write.
enum class WriterTuning : uint8_t { WriteDelay, StartDelay, FileLimit, Stall, FailWrite, Count };
constexpr std::array<uint32_t, 4> kWriteDelaysMs{0, 2, 10, 20};
constexpr std::array<uint32_t, 2> kStartDelaysMs{0, 600};
constexpr std::array<uint32_t, 4> kFileLimits{750000000, 0, 1024, 65536};
constexpr std::array<uint32_t, 5> kStallsMs{50, 200, 500, 2500, 6000};
constexpr uint32_t kMaxFailCountdown = 4;

// Ring depths for QVX_Set_Log_Depth: the default, a few valid ones and the limits' outsides.
constexpr std::array<int32_t, 10> kLogDepths{2, 3, 4, 16, 64, 1, 65, 0, -1, kMin};
// Counts for QVX_Get_Status: none, some, the 18 of the table, all this fuzzer knows, more.
constexpr std::array<int32_t, 8> kStatusCounts{0, 1, 17, 18, 26, 40, -1, kMin};

}  // namespace qvx::fuzz

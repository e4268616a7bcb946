// The records the twelve functions of the board-access library ZRebApi.dll take and the
// functions themselves (from the call table, board_access_calls.h), shared by the product, the
// simulator and the tracer. Byte layouts are fixed; the static_asserts hold them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board_access_calls.h"

#if defined(_WIN32)
#define ZREB_CALL __cdecl
#else
#define ZREB_CALL
#endif

#if !defined(_WIN32) && defined(__GNUC__)
#define ZREB_API __attribute__((visibility("default")))
#else
#define ZREB_API
#endif

extern "C" {

// Status returned by every board-access function; anything else is a failure.
constexpr uint32_t kApiSuccess = 512;

// 60-byte key that identifies one device. Only the named fields are interpreted by the
// library; the whole key goes back unchanged when the device is opened.
struct DeviceKey {
    uint8_t bytes[60];
};

// Offsets of the key fields the library reads (little-endian).
constexpr std::size_t kKeyBus = 4;           // 8-bit PCI bus
constexpr std::size_t kKeySlot = 5;          // 8-bit PCI slot
constexpr std::size_t kKeyVendorId = 8;      // 16-bit PCI vendor ID
constexpr std::size_t kKeySubsystemId = 14;  // 16-bit PCI subsystem ID

// 392 bytes of storage the board-access library fills when it opens a device.
struct DeviceObject {
    uint8_t bytes[392];
};

// Which interrupt sources a request concerns: three little-endian words, only byte 4 used.
struct InterruptSelection {
    uint32_t words[3];
};

// Bits of byte 4 of an InterruptSelection.
constexpr uint8_t kHostEnable = 0x01;
constexpr uint8_t kLocalInterrupt = 0x04;
constexpr uint8_t kDma0Interrupt = 0x40;
constexpr uint8_t kDma1Interrupt = 0x80;

// The caller's notification record: bytes 0-15 belong to the board-access library, bytes 16-23
// hold the event handle sign-extended to 64 bits. The public header declares the same record
// under the same guard, so either may come first; the asserts below hold whichever is in force.
#ifndef QVX_NOTIFY_OBJECT_DECLARED
#define QVX_NOTIFY_OBJECT_DECLARED
typedef struct NotifyObject {
    uint8_t driverPart[16];
    int64_t eventHandle;
} NotifyObject;
#endif

// Properties of a DMA channel; only the first three bytes carry meaning, the rest are zero.
struct DmaChannelProperties {
    uint8_t bytes[4];
};

#pragma pack(push, 4)
// One block transfer, 24 bytes, little-endian.
struct DmaTransferDescriptor {
    uint64_t userAddress;   // caller's buffer, zero-extended
    uint32_t reserved;      // zero
    uint32_t localAddress;  // board-side data port: 8 (input) or 24 (output)
    uint32_t byteCount;
    uint32_t direction;  // 2 = board to caller memory, 0 = caller memory to board
};
#pragma pack(pop)

constexpr uint32_t kDirectionFromBoard = 2;
constexpr uint32_t kDirectionToBoard = 0;

// The twelve functions, declared from the call table. Narrow parameters (8-bit index and
// channel, space, flags) are declared 32 bits wide: on the stack each takes a full slot anyway,
// and passing it zero-extended suits a callee that reads either width.
#define ZREB_DECLARE_FUNCTION(id, call, api, shortName, parameters) \
    ZREB_API uint32_t ZREB_CALL api(ZREB_EACH_PARAMETER(ZREB_DECLARE_PARAMETER, parameters));
ZREB_BOARD_ACCESS_CALLS(ZREB_DECLARE_FUNCTION)
#undef ZREB_DECLARE_FUNCTION

}  // extern "C"

// Register access as the library makes it: BAR space 2, 4 bytes, access code 2, flag 0.
constexpr uint32_t kRegisterSpace = 2;
constexpr uint32_t kRegisterBytes = 4;
constexpr uint32_t kRegisterAccessCode = 2;
constexpr uint32_t kRegisterFinalFlag = 0;

constexpr uint64_t kDmaTimeoutMs = 2000;

static_assert(sizeof(DeviceKey) == 60);
static_assert(sizeof(DeviceObject) == 392);
static_assert(sizeof(InterruptSelection) == 12);
static_assert(sizeof(NotifyObject) == 24);
static_assert(offsetof(NotifyObject, eventHandle) == 16);
static_assert(sizeof(DmaTransferDescriptor) == 24);
static_assert(offsetof(DmaTransferDescriptor, localAddress) == 12);
static_assert(offsetof(DmaTransferDescriptor, byteCount) == 16);
static_assert(offsetof(DmaTransferDescriptor, direction) == 20);

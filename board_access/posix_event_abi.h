// How another module sets a POSIX event of this library: the handle is the address of an
// object that starts with this header, and set() signals it. The board simulator uses this
// to notify, as a driver sets a Win32 event by its handle.
#pragma once

#include <cstdint>

struct PosixEventHeader {
    uint32_t magic;                        // kPosixEventMagic while the event is open
    void (*set)(PosixEventHeader* event);  // signals the event; safe from any thread
};

constexpr uint32_t kPosixEventMagic = 0x45564E54;

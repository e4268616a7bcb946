// Spare room on a disk, the same on every system: a nameless file filled with bytes, so that
// the disk's blocks are taken at once, not promised.
#include <cstdio>
#include <cstring>

#include "platform/log_stream_system.h"
#include "platform/os_services.h"

namespace qvx::platform {

struct SpareRoom {
    LogStream* file;
    std::size_t bytes;
};

namespace {

// At most one room is kept (the run description's); its record needs no allocation.
SpareRoom g_room = {};
bool g_roomTaken = false;

}  // namespace

bool GrowSpareRoom(SpareRoom* room, std::size_t bytes) {
    if (room == nullptr) return false;
    static const char kFill[4096] = {};
    while (room->bytes < bytes) {
        const std::size_t chunk =
            bytes - room->bytes < sizeof kFill ? bytes - room->bytes : sizeof kFill;
        const std::size_t written = system::WriteLog(room->file, kFill, chunk);
        room->bytes += written;
        if (written != chunk) return false;
    }
    return true;
}

SpareRoom* ReserveSpareRoom(const char* path, std::size_t bytes) {
    char name[kMaxReplacedPath];
    if (g_roomTaken || path == nullptr ||
        std::snprintf(name, sizeof name, "%s.spare", path) >= static_cast<int>(sizeof name)) {
        return nullptr;
    }
    LogStream* const file = system::OpenNamelessSpare(name);
    if (file == nullptr) return nullptr;
    g_room = SpareRoom{file, 0};
    g_roomTaken = true;
    if (!GrowSpareRoom(&g_room, bytes) && g_room.bytes == 0) {
        ReleaseSpareRoom(&g_room);
        return nullptr;
    }
    return &g_room;
}

void ReleaseSpareRoom(SpareRoom* room) {
    if (room == nullptr) return;
    static_cast<void>(system::CloseLog(room->file));
    *room = SpareRoom{};
    g_roomTaken = false;
}

}  // namespace qvx::platform

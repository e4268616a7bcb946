// Discovery: asks the board-access library for one device after another, keeps the boards
// of the bridge's vendor, numbers them in the order found and writes the report.
#include "core/board_table.h"

#include <cstdio>
#include <cstring>

namespace qvx::core {
namespace {

BoardRecord g_boardTable[kMaxBoards];
int32_t g_boardCount = 0;

// The device index is 8 bits wide: 256 indexes are all there are.
constexpr uint32_t kDeviceIndexCount = 256;

uint16_t KeyField16(const DeviceKey& key, std::size_t offset) {
    return static_cast<uint16_t>(key.bytes[offset] | (key.bytes[offset + 1] << 8));
}

void AppendReportLine(char* report, const BoardRecord& record, uint16_t subsystemId) {
    if (report == nullptr) return;
    char line[128];
    int length = std::snprintf(
        line, sizeof line, "Board # - %ld : Bus - %X : Slot - %X : SSID - %04X : Type - %s\n",
        static_cast<long>(record.boardNumber), static_cast<unsigned>(record.bus),
        static_cast<unsigned>(record.slot), static_cast<unsigned>(subsystemId),
        LookupModelName(subsystemId));
    if (length <= 0) return;
    std::memcpy(report + std::strlen(report), line, static_cast<std::size_t>(length) + 1);
}

}  // namespace

const BoardRecord& BoardAt(int32_t position) { return g_boardTable[position]; }

int32_t BoardCount() { return g_boardCount; }

int32_t DiscoverBoards(char* report) {
    static constexpr char kNoDevices[] = "No Devices Available\n";
    if (report != nullptr) std::memcpy(report, kNoDevices, sizeof kNoDevices);

    int32_t count = 0;
    uint32_t deviceIndex = 0;
    uint32_t status = kApiSuccess;
    do {
        BoardRecord& record = g_boardTable[count];
        record.boardNumber = 0;
        record.bus = 0xFF;
        record.slot = 0xFF;

        DeviceKey key;
        std::memset(&key, 0xFF, sizeof key);
        status = PlxPci_DeviceFind(&key, deviceIndex);
        if (status == kApiSuccess && KeyField16(key, kKeyVendorId) == kBoardVendorId) {
            if (count == 0 && report != nullptr) report[0] = '\0';
            ++count;
            record.boardNumber = count;
            record.bus = key.bytes[kKeyBus];
            record.slot = key.bytes[kKeySlot];
            AppendReportLine(report, record, KeyField16(key, kKeySubsystemId));
            record.deviceKey = key;
        }
        ++deviceIndex;
        // Past index 255 the 8-bit index would wrap and enumerate the same devices again.
    } while (status == kApiSuccess && count < kMaxBoards && deviceIndex < kDeviceIndexCount);

    g_boardCount = count;
    return count;
}

}  // namespace qvx::core

// The device objects, owned by the board-access library's calls: the library never writes a
// slot itself.
#include "core/device_table.h"

#include "core/board_table.h"
#include "core/error_report.h"

namespace qvx::core {
namespace {

DeviceObject g_deviceObjects[kMaxBoards];

}  // namespace

bool CheckBoardNumber(int32_t board, ErrorCluster* error) {
    // Taken as unsigned, so negative numbers fail too.
    const uint32_t number = static_cast<uint32_t>(board);
    if (number == 0 || number > static_cast<uint32_t>(kMaxBoards)) {
        Report(error, ReportId::InvalidBoardNumber);
        return false;
    }
    return true;
}

DeviceObject* DeviceObjectOf(int32_t board) { return &g_deviceObjects[board - 1]; }

}  // namespace qvx::core

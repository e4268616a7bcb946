// ReportError: resize the source handle to count + text, write them, then status and code.
#include "core/error_report.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/lv_memory.h"

// LabVIEW's cluster layout: 9 bytes on 32-bit Windows, the last two fields unaligned.
static_assert(offsetof(ErrorCluster, code) == 1);
static_assert(offsetof(ErrorCluster, source) == 5);
static_assert(sizeof(ErrorCluster) == 5 + sizeof(void*));

namespace qvx::core {
namespace {

// Writes the text into the cluster's handle; false when it could not be written.
bool WriteSourceText(ErrorCluster* cluster, const char* text, std::size_t length) {
    const std::size_t blockSize = length + sizeof(int32_t);
    if (cluster->source == nullptr) {
        cluster->source = static_cast<QvxStringHandle>(platform::NewHandle(blockSize));
        if (cluster->source == nullptr) return false;
    } else if (!platform::ResizeHandle(cluster->source, blockSize)) {
        return false;
    }
    // The resize may have moved the block: take its address afresh through the handle.
    QvxStringPtr block = *cluster->source;
    if (block == nullptr) return false;
    block->cnt = static_cast<int32_t>(length);
    std::memcpy(block->str, text, length);
    return true;
}

}  // namespace

void ReportError(ErrorCluster* cluster, const char* text, int32_t code) {
    if (cluster == nullptr) return;
    WriteSourceText(cluster, text, std::strlen(text));
    cluster->status = 1;
    cluster->code = code;
}

void Report(ErrorCluster* cluster, ReportId id) {
    const ReportEntry& entry = ReportFor(id);
    ReportError(cluster, entry.text, entry.code);
}

void ReportStatus(ErrorCluster* cluster, ReportId id, uint32_t status) {
    ReportError(cluster, ReportFor(id).text, static_cast<int32_t>(status));
}

void ReportTransfer(ErrorCluster* cluster, ReportId id, int32_t channel, int32_t words,
                    uint32_t status) {
    const ReportEntry& entry = ReportFor(id);
    // Formatted only here, on the failure path.
    char text[64];
    std::snprintf(text, sizeof text, entry.text, static_cast<int>(channel),
                  static_cast<int>(words));
    const int32_t code = entry.code == kCodeIsStatus ? static_cast<int32_t>(status) : entry.code;
    ReportError(cluster, text, code);
}

}  // namespace qvx::core

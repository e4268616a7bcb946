// ReportError: resize the source handle to count + text, write them, then status and code.
#include "core/error_report.h"

#include <cstring>

#include "platform/lv_memory.h"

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

}  // namespace qvx::core

// Error cluster of the host, its text handle made by the host's own memory manager.
#include "host_cluster.h"

#include <cstdio>

#include "lv_memory_manager.h"

namespace qvx::tools {

HostCluster::HostCluster() {
    cluster_.status = 0;
    cluster_.code = 0;
    cluster_.source = static_cast<QvxStringHandle>(DSNewHandle(sizeof(int32_t)));
}

HostCluster::~HostCluster() {
    if (cluster_.source != nullptr) DSDisposeHandle(cluster_.source);
}

std::string HostCluster::text() const {
    if (cluster_.source == nullptr || *cluster_.source == nullptr) return {};
    const QvxStringPtr block = *cluster_.source;
    if (block->cnt <= 0) return {};
    return std::string(reinterpret_cast<const char*>(block->str),
                       static_cast<std::size_t>(block->cnt));
}

std::string HostCluster::Describe() const {
    char code[48];
    std::snprintf(code, sizeof code, "code %d (0x%X)", static_cast<int>(cluster_.code),
                  static_cast<unsigned>(cluster_.code));
    std::string description = std::string(code) + ", source \"" + text() + "\"";
    // The library resizes the text through the memory manager it found; it must be ours.
    if (!HandleBlockIsOurs(cluster_.source)) {
        description += " (the text was not resized by this program's memory manager)";
    }
    return description;
}

void HostCluster::Clear() {
    cluster_.status = 0;
    cluster_.code = 0;
    if (cluster_.source != nullptr && *cluster_.source != nullptr) {
        DSSetHandleSize(cluster_.source, sizeof(int32_t));
        (*cluster_.source)->cnt = 0;
    }
}

}  // namespace qvx::tools

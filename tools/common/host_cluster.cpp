// The host's error cluster and its text handle.
#include "host_cluster.h"

#include <cstdio>
#include <cstring>

#include "lvrt_standin.h"

namespace qvx::tools {
namespace {

// The block is a 4-byte count followed by the characters, with no terminator: "abc" takes 7 bytes
// with a count of 3. Returns null when the allocation fails; otherwise the caller owns the handle.
QvxStringHandle NewText(const std::string& text) {
    auto handle = static_cast<QvxStringHandle>(DSNewHandle(text.size() + sizeof(int32_t)));
    if (handle == nullptr) return nullptr;
    (*handle)->cnt = static_cast<int32_t>(text.size());
    if (!text.empty()) std::memcpy((*handle)->str, text.data(), text.size());
    return handle;
}

}  // namespace

HostCluster::HostCluster() : cluster_{0, 0, NewText({})} {}

HostCluster::HostCluster(NoTextHandle) : cluster_{0, 0, nullptr} {}

HostCluster::~HostCluster() {
    // A handle the library made for a cluster that had none belongs to the caller too.
    if (cluster_.source != nullptr) DSDisposeHandle(cluster_.source);
}

// A handle is a pointer to a pointer, so both levels are tested before the count is read. The
// count is returned as it stands, even when negative.
int32_t HostCluster::textCount() const {
    if (cluster_.source == nullptr || *cluster_.source == nullptr) return 0;
    return (*cluster_.source)->cnt;
}

std::string HostCluster::text() const {
    const int32_t count = textCount();
    // A negative count must stop here, since the cast to size_t below would turn it into a huge
    // length.
    if (count <= 0) return {};
    return std::string(reinterpret_cast<const char*>((*cluster_.source)->str),
                       static_cast<std::size_t>(count));
}

std::size_t HostCluster::blockSize() const {
    return cluster_.source == nullptr ? 0 : DSGetHandleSize(cluster_.source);
}

std::string HostCluster::Describe() const {
    char code[48];
    // The unsigned cast shows a negative code as its 32-bit pattern: -1 prints as "code -1
    // (0xFFFFFFFF)".
    std::snprintf(code, sizeof code, "code %d (0x%X)", static_cast<int>(cluster_.code),
                  static_cast<unsigned>(cluster_.code));
    std::string description = std::string(code) + ", source \"" + text() + "\"";
    // The library resizes the text through the memory manager it found; it must be ours.
    if (LvStandIn_BlockIsOurs(cluster_.source) == 0) {
        description += " (the text was not resized by this program's memory manager)";
    }
    return description;
}

void HostCluster::Clear() {
    cluster_.status = 0;
    cluster_.code = 0;
    // The handle is kept and its block cut to the 4 bytes of the count. A cluster without a handle
    // stays without one.
    if (cluster_.source != nullptr && *cluster_.source != nullptr) {
        DSSetHandleSize(cluster_.source, sizeof(int32_t));
        (*cluster_.source)->cnt = 0;
    }
}

void HostCluster::preset(uint8_t status, int32_t code, const std::string& text) {
    // The cluster owns its handle, so the old one is released before the pointer is overwritten.
    // After this, a cluster built without a handle has one, unless the allocation fails.
    if (cluster_.source != nullptr) DSDisposeHandle(cluster_.source);
    cluster_.source = NewText(text);
    cluster_.status = status;
    cluster_.code = code;
}

}  // namespace qvx::tools

// The host's error cluster: LabVIEW's packed 9-byte record with a text handle from the memory
// manager the program links (the stand-in, or the one the acquisition program exports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvx_tarnel.h"

namespace qvx::tools {

class HostCluster {
  public:
    // No error, code 0 and an empty text, as a LabVIEW wire starts.
    HostCluster();
    // No text handle at all: the library must make one when it reports.
    struct NoTextHandle {};
    explicit HostCluster(NoTextHandle);
    ~HostCluster();
    HostCluster(const HostCluster&) = delete;
    HostCluster& operator=(const HostCluster&) = delete;

    ErrorCluster* get() { return &cluster_; }
    operator ErrorCluster*() { return &cluster_; }

    bool failed() const { return cluster_.status != 0; }
    uint8_t status() const { return cluster_.status; }
    int32_t code() const { return cluster_.code; }
    // The source text exactly as its count says, without a terminator; empty for a missing
    // handle or a negative count.
    std::string text() const;
    // The count the text block holds, as the library left it (0 without a handle).
    int32_t textCount() const;
    // Size of the handle's whole block (count + text); 0 without a handle.
    std::size_t blockSize() const;
    // "code 1538 (0x602), source \"Get Handle \"", noting a text handle that another memory
    // manager than the program's own resized.
    std::string Describe() const;

    // What a LabVIEW program's Clear Errors does: no error, code 0, empty text.
    void Clear();
    // Puts a previous report into the cluster, as a caller may pass one in. The text gets a
    // new handle of its exact size, so no resize failure armed in the stand-in strikes it.
    void preset(uint8_t status, int32_t code, const std::string& text);

  private:
    ErrorCluster cluster_;
};

}  // namespace qvx::tools

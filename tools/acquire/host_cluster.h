// The host's error cluster: LabVIEW's packed 9-byte record with a string handle of its own.
#pragma once

#include <cstdint>
#include <string>

#include "qvx_tarnel.h"

namespace qvx::tools {

class HostCluster {
  public:
    HostCluster();
    ~HostCluster();
    HostCluster(const HostCluster&) = delete;
    HostCluster& operator=(const HostCluster&) = delete;

    ErrorCluster* get() { return &cluster_; }
    bool failed() const { return cluster_.status != 0; }
    int32_t code() const { return cluster_.code; }
    // The source text exactly as its count says.
    std::string text() const;
    // "code 1538 (0x602), source \"Get Handle \"".
    std::string Describe() const;
    // What a LabVIEW program's Clear Errors does: no error, code 0, empty text.
    void Clear();

  private:
    ErrorCluster cluster_;
};

}  // namespace qvx::tools

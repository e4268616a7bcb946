// The library's success status and the keeping of the first failure among steps that all run.
#pragma once

#include <cstdint>

#include "board_access.h"
#include "qvx_tarnel.h"

namespace qvx::core {

// What a result of the library holds on success: the board-access library's own status.
inline constexpr int32_t kSuccess = static_cast<int32_t>(kApiSuccess);

// Steps that all run whatever the earlier ones gave: the first failing status is kept, and
// only its report reaches the caller's cluster.
class FirstFailure {
  public:
    explicit FirstFailure(ErrorCluster* error) : error_(error) {}
    // Where the next step reports: the caller's cluster until a step has failed, then none.
    ErrorCluster* cluster() const { return status_ == kSuccess ? error_ : nullptr; }
    void Note(int32_t status) {
        if (status_ == kSuccess && status != kSuccess) status_ = status;
    }
    // kSuccess, or the first failure's status.
    int32_t status() const { return status_; }

  private:
    ErrorCluster* error_;
    int32_t status_ = kSuccess;
};

}  // namespace qvx::core

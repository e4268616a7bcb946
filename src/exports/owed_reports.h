// A report the library owes the caller from an earlier call that had no cluster to report
// into (a run description that could not be written at a close): every export with a cluster
// makes it as it returns, unless it reported something of its own.
#pragma once

#include "acquisition/run_description.h"
#include "qvx_tarnel.h"

namespace qvx::exports {

class OwedReports {
  public:
    explicit OwedReports(ErrorCluster* error) : error_(error) {}
    ~OwedReports() { acquisition::ReportOwedDescriptionFailure(error_); }
    OwedReports(const OwedReports&) = delete;
    OwedReports& operator=(const OwedReports&) = delete;

  private:
    ErrorCluster* error_;
};

}  // namespace qvx::exports

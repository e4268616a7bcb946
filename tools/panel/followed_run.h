// The live panel of runs another program writes: the run follower reads a run (or the newest
// run in a folder, and then each next one that starts there) and tells the panel, as the
// acquisition tells it of its own run.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "run_observer.h"
#include "serve_address.h"

namespace qvx::tools::panel {

struct FollowedRunOptions {
    std::string path;  // a run description, or a folder of runs
    bool allowOutsidePaths = false;
    std::string program;  // who shows the runs: "qvx_logread 1.2.0"
};

// Follows the run, or the folder's runs, and tells the observer until stop is set. For one run
// it returns once the run ended or its writer is gone: 0, or 1 when the follow failed (the
// reason on err). For a folder it goes on until stop.
int FollowRuns(const FollowedRunOptions& options, RunObserver& observer,
               const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

// qvx_logread --serve: the panel at where, fed by FollowRuns, with no Stop (the runs belong
// to another program). Ctrl-C ends it; a single run's end stays on show until then.
int ServeFollowedRuns(const ServeAddress& where, const FollowedRunOptions& options,
                      std::ostream& out, std::ostream& err);

}  // namespace qvx::tools::panel

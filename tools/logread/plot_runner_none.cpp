// Plotting in a build that cannot run the plotting script (the Windows build).
#include "plot_export.h"

namespace qvx::tools {

bool PlotAvailable() { return false; }

bool RunPlotScript(const std::string&, const std::string&, const std::string&, std::string& error) {
    error = "this build has no plotting";
    return false;
}

}  // namespace qvx::tools

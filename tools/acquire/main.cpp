// qvx_acquire: plays the LabVIEW host. Loads the product library by its file name, exports
// the memory manager from this executable, and runs one acquisition.
#include <atomic>
#include <iostream>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "host_os.h"
#include "log_check.h"
#include "product_library.h"
#include "run_time_library.h"
#include "simulator_control.h"

namespace {

// Set by Ctrl-C; lives as long as the process, since the handler may run at any time.
std::atomic<bool> stopRequested{false};

int RunAcquisition(const qvx::tools::AcquireOptions& options) {
    using namespace qvx::tools;
    std::string error;
    // A folder that cannot take the logs ends the run before any board is touched.
    if (!options.listOnly && options.logFiles > 0 && !LogFolderUsable(options.logFolder, error)) {
        std::cerr << "qvx_acquire: " << error << '\n';
        return kExitFailed;
    }
    ProductLibrary library;
    if (!LoadProductLibrary(library, error)) {
        std::cerr << "qvx_acquire: " << error << '\n';
        return kExitFailed;
    }
    SimulatorControl simulator;
    FindSimulatorControl(simulator);
    if (options.UsesSimulator() && !simulator.Available()) {
        std::cerr << "qvx_acquire: the --sim-* options need the board simulator, but the "
                     "loaded board-access library ("
                  << loader::kBoardAccessLibrary << ") has no Sim_* control functions\n";
        return kExitUsage;
    }
    std::cout << "library: " << library.path << ", board access: "
              << (simulator.Available() ? "the board simulator" : "the board-access library")
              << '\n';
    ApplySimulatorOptions(simulator, options, std::cout);

    os::InstallStopHandler(stopRequested);
    if (library.SetRunProperty == nullptr && !options.listOnly && options.logFiles > 0) {
        std::cout << "warning: this " << loader::kProductLibrary
                  << " has no QVX_Set_Run_Property: it writes no run description, and the "
                     "run's settings are recorded nowhere\n";
    }
    AcquisitionRun run(options, library, simulator, std::cout, os::IsTerminal(stdout),
                       os::TerminalTakesEscapes(stdout), stopRequested);
    return run.Run();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qvx::tools;
    int status = kExitOk;
    const std::optional<AcquireOptions> options =
        ParseAcquireOptions(argc, argv, std::cout, std::cerr, status);
    if (!options) return status;
    status = RunAcquisition(*options);
    std::cout << std::flush;
    os::StopHandled();
    return status;
}

// qvx_acquire: plays the LabVIEW host. Loads the product library by its file name, exports
// the memory manager from this executable, and runs one acquisition.
#include <iostream>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "host_os.h"
#include "product_library.h"
#include "simulator_control.h"

int main(int argc, char** argv) {
    using namespace qvx::tools;
    int status = kExitOk;
    const std::optional<AcquireOptions> options =
        ParseAcquireOptions(argc, argv, std::cout, std::cerr, status);
    if (!options) return status;

    ProductLibrary library;
    std::string error;
    if (!LoadProductLibrary(library, error)) {
        std::cerr << "qvx_acquire: " << error << '\n';
        return kExitFailed;
    }
    SimulatorControl simulator;
    FindSimulatorControl(simulator);
    if (options->UsesSimulator() && !simulator.Available()) {
        std::cerr << "qvx_acquire: the --sim-* options need the board simulator, but the "
                     "loaded board-access library ("
                  << os::kBoardAccessLibrary << ") has no Sim_* control functions\n";
        return kExitUsage;
    }
    std::cout << "library: " << library.path << ", board access: "
              << (simulator.Available() ? "the board simulator" : "the board-access library")
              << '\n';
    ApplySimulatorOptions(simulator, *options, std::cout);

    AcquisitionRun run(*options, library, simulator, std::cout, os::IsTerminal(stdout));
    return run.Run();
}

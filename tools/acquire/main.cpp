// qvx_acquire: plays the LabVIEW host. Loads the product library by its file name, exports
// the memory manager from this executable, and runs one acquisition, shown on a live panel in
// the browser with --serve.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "host_os.h"
#include "log_check.h"
#include "panel_feed.h"
#include "panel_server.h"
#include "product_library.h"
#include "run_time_library.h"
#include "shown_text.h"
#include "simulator_control.h"
#include "trace_notice.h"

namespace {

// Set by Ctrl-C; lives as long as the process, since the handler may run at any time.
std::atomic<bool> stopRequested{false};
std::atomic<bool> stoppedFromPanel{false};  // set with it by the panel's Stop

// The open pages get the end event within this time; then the program exits.
constexpr std::chrono::milliseconds kPanelEndDelivery{2000};

std::unique_ptr<qvx::tools::panel::PanelServer> StartPanel(const qvx::tools::ServeAddress& address,
                                                           qvx::tools::panel::PanelFeed& feed) {
    using namespace qvx::tools;
    panel::ServerSettings settings;
    settings.where = address;
    settings.stopToken = panel::NewStopToken();
    if (settings.stopToken.empty()) {
        std::cerr << "qvx_acquire: --serve: the system's random source gave no stop token\n";
        return nullptr;
    }
    auto server = std::make_unique<panel::PanelServer>(settings, feed, [] {
        stoppedFromPanel.store(true, std::memory_order_relaxed);
        stopRequested.store(true, std::memory_order_relaxed);
    });
    std::string error;
    if (!server->Start(error)) {
        std::cerr << "qvx_acquire: --serve: " << error << '\n';
        return nullptr;
    }
    // On every address the page is reached here by the loopback name as well as any other.
    std::cout << "panel: http://" << (address.Wildcard() ? "127.0.0.1" : address.host) << ':'
              << server->Port() << "/\n";
    if (!address.Loopback()) {
        std::cout << "panel: listening on " << address.host
                  << ", not a loopback address: other "
                     "hosts that reach it see the run (Stop still needs the page's token)\n";
    }
    std::cout << std::flush;  // a script waiting for the address reads it at once
    return server;
}

int RunAcquisition(const qvx::tools::AcquireOptions& options) {
    using namespace qvx::tools;
    std::string error;
    // A folder that cannot take the logs ends the run before any board is touched.
    if (!options.listOnly && options.logFiles > 0 && !LogFolderUsable(options.logFolder, error)) {
        std::cerr << "qvx_acquire: " << ShownText(error) << '\n';
        return kExitFailed;
    }
    ProductLibrary library;
    if (!LoadProductLibrary(library, error)) {
        std::cerr << "qvx_acquire: " << ShownText(error) << '\n';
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
    const std::optional<BoardAccessInFront> tracer = FindTracer();
    std::cout << "library: " << ShownText(library.path)
              << ", board access: " << ShownText(BoardAccessText(simulator.Available(), tracer))
              << '\n';
    if (tracer) {
        std::cout << "tracer: " << ShownText(tracer->tracerPath) << ", forwarding to "
                  << (tracer->targetPath.empty() ? std::string("no library (every call fails)")
                                                 : ShownText(tracer->targetPath))
                  << ", writing " << ShownText(tracer->traceFile) << '\n';
    }
    ApplySimulatorOptions(simulator, options, std::cout);

    os::InstallStopHandler(stopRequested);
    if (library.SetRunProperty == nullptr && !options.listOnly && options.logFiles > 0) {
        std::cout << "warning: this " << loader::kProductLibrary
                  << " has no QVX_Set_Run_Property: it writes no run description, and the "
                     "run's settings are recorded nowhere\n";
    }
    panel::PanelFeed feed;
    panel::NoObserver noObserver;
    std::unique_ptr<panel::PanelServer> server;
    if (options.serve) {
        server = StartPanel(*options.serve, feed);
        if (!server) return kExitFailed;
    }
    AcquisitionRun run(options, library, simulator, std::cout, os::IsTerminal(stdout),
                       os::TerminalTakesEscapes(stdout), stopRequested, stoppedFromPanel,
                       server ? static_cast<panel::RunObserver&>(feed) : noObserver);
    const int status = run.Run();
    if (tracer) std::cout << ShownText(TraceSizeLine(*tracer)) << '\n';
    std::cout << std::flush;
    if (server) server->Finish(kPanelEndDelivery);
    return status;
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

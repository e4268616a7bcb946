// Runs the plotting script with Python, without a shell: the file names are plain arguments,
// so no name can become a command. The script lies beside this program.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "plot_export.h"

extern char** environ;

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

constexpr auto kScriptTimeLimit = std::chrono::seconds(120);
constexpr const char* kScriptName = "qvx_plot_words.py";

// Debian's matplotlib belongs to the system's Python, which a PATH may hide behind another.
std::string Python() {
    if (const char* chosen = std::getenv("QVX_PYTHON"); chosen && *chosen) return chosen;
    std::error_code ignored;
    if (fs::exists("/usr/bin/python3", ignored)) return "/usr/bin/python3";
    return "python3";
}

std::string ScriptPath() {
    std::error_code failed;
    const fs::path program = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return kScriptName;
    return (program.parent_path() / kScriptName).string();
}

// Waits for the script, at most kScriptTimeLimit; returns its exit status or -1.
int WaitBounded(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kScriptTimeLimit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool PlotAvailable() { return true; }

bool RunPlotScript(const std::string& dataPath, const std::string& imagePath,
                   const std::string& format, std::string& error) {
    const std::string python = Python();
    const std::string script = ScriptPath();
    std::error_code ignored;
    if (!fs::exists(script, ignored)) {
        error = "the plotting script " + script + " is missing";
        return false;
    }
    std::vector<std::string> args = {python, script, dataPath, imagePath, format};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed =
        python.find('/') != std::string::npos
            ? posix_spawn(&child, python.c_str(), nullptr, nullptr, argv.data(), environ)
            : posix_spawnp(&child, python.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        error = "cannot start " + python;
        return false;
    }
    const int status = WaitBounded(child);
    if (status != 0) {
        error = status == 3 ? "matplotlib is not installed for " + python
                            : "the plotting script failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

}  // namespace qvx::tools

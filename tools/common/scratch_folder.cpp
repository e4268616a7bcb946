// Scratch folders: a random name, created only when no such folder exists yet.
#include "scratch_folder.h"

#include <random>
#include <sstream>
#include <system_error>

namespace qvx::tools {

ScratchFolder::ScratchFolder(const std::string& purpose) {
    std::random_device entropy;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory is false for a folder that already exists: that name is someone else's.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "qvx_" << purpose << "_" << std::hex << entropy() << entropy();
        path_ = base / name.str();
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::filesystem::filesystem_error("no scratch folder of its own", base,
                                            std::make_error_code(std::errc::file_exists));
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace qvx::tools

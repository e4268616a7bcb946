// A folder of its own under the system's temporary folder, for log files made by tests and
// the fuzzer; removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace qvx::tools {

class ScratchFolder {
  public:
    // The folder's name starts "qvx_<purpose>_"; a random part makes it one of its own.
    // Throws std::filesystem::filesystem_error when no folder can be made.
    explicit ScratchFolder(const std::string& purpose);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace qvx::tools

// Reading the log files of a run through the shared pattern checker.
#include "log_check.h"

#include <cstdio>
#include <filesystem>

namespace qvx::tools {

bool LogFolderUsable(const std::string& folder, std::string& reason) {
    std::error_code error;
    // A folder that already exists sets no error here, so only the probe file shows whether it can
    // be written in.
    std::filesystem::create_directories(folder, error);
    if (error) {
        reason = "cannot create the log folder " + folder + ": " + error.message();
        return false;
    }
    const std::string probe = (std::filesystem::path(folder) / ".qvx_acquire_probe").string();
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    const bool written = file != nullptr && std::fputc(0, file) != EOF;
    // Closed even when the write failed. The byte may sit in the stream's buffer until now, so a
    // full disk may show only in fclose's result.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    std::filesystem::remove(probe, error);
    if (!written || !closed) {
        reason = "cannot write in the log folder " + folder;
        return false;
    }
    return true;
}

LogCheck ReadLogFiles(const std::vector<std::string>& paths, RecordLayout layout) {
    LogCheck check(layout);
    check.paths = paths;
    for (const std::string& path : paths) {
        LogFileSummary file = ReadLogFile(path, [&](const uint32_t* words, std::size_t count) {
            // One checker takes the words of all files, so the pattern is followed across file
            // boundaries.
            check.pattern.Feed(words, count);
        });
        check.pattern.EndOfFile();
        check.words += file.words;
        check.bytes += file.bytes;
        // One bad file clears this for the whole run, yet the files after it are still read and
        // counted.
        if (!file.opened || file.readError || file.trailingBytes != 0) check.readable = false;
        check.files.push_back(std::move(file));
    }
    return check;
}

}  // namespace qvx::tools

// Reading the log files of a run through the shared pattern checker.
#include "log_check.h"

namespace qvx::tools {

LogCheck ReadLogFiles(const std::vector<std::string>& paths, RecordLayout layout) {
    LogCheck check(layout);
    check.paths = paths;
    for (const std::string& path : paths) {
        LogFileSummary file = ReadLogFile(path, [&](const uint32_t* words, std::size_t count) {
            check.pattern.Feed(words, count);
        });
        check.pattern.EndOfFile();
        check.words += file.words;
        check.bytes += file.bytes;
        if (!file.opened || file.readError || file.trailingBytes != 0) check.readable = false;
        check.files.push_back(std::move(file));
    }
    return check;
}

}  // namespace qvx::tools

// POSIX (Linux): the entries of /proc/self/fd and /proc/self/task.
#include <dirent.h>

#include "process_census.h"

namespace unload_host {
namespace {

// Entries of the folder but "." and "..". Reading /proc/self/fd opens a descriptor, which
// it lists too: TakeCensus takes that one off.
long Entries(const char* folder) {
    DIR* directory = opendir(folder);
    if (directory == nullptr) return -1;
    long entries = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++entries;
    }
    closedir(directory);
    return entries;
}

}  // namespace

Census TakeCensus() { return Census{Entries("/proc/self/fd") - 1, Entries("/proc/self/task")}; }

Census TimerResolutionCost(std::string&) { return Census{0, 0}; }

}  // namespace unload_host

// The system's side of the log streams and of the files replaced whole, one implementation per
// OS; log_stream.cpp puts the fault seam in front of the log streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_services.h"

namespace qvx::platform::system {

LogStream* OpenLog(const char* path);
// Writes until every byte is written or the system fails; the bytes written.
std::size_t WriteLog(LogStream* stream, const void* data, std::size_t bytes);
bool TruncateLog(LogStream* stream, uint64_t bytes);
bool CloseLog(LogStream* stream);

// For replace_file.cpp, the temporary of a file replaced whole: created or emptied for writing
// alone, which nobody else may open meanwhile where the system allows that.
struct ReplacementFile;  // opaque: a file descriptor or a HANDLE
ReplacementFile* OpenReplacement(const char* path);
// Writes until every byte is written or the system fails; the bytes written.
std::size_t WriteReplacement(ReplacementFile* file, const void* data, std::size_t bytes);
// Everything written on to the disk; false when the system failed.
bool SyncReplacement(ReplacementFile* file);
bool CloseReplacement(ReplacementFile* file);
// Renames from over to, replacing to, and puts the rename on to the disk as far as the system
// lets a program (POSIX: the folder is synced too); false when the system refused the rename.
bool RenameOver(const char* from, const char* to);
void RemoveFile(const char* path);

// For spare_room.cpp: a new file for writing alone (none of that name may exist), which goes
// away when it is closed or the process ends; written and closed as a log stream.
LogStream* OpenNamelessSpare(const char* path);

}  // namespace qvx::platform::system

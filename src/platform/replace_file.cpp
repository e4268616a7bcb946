// Whole files replaced at once, the same on every system: the content goes into a temporary
// beside the file, which is renamed over it once it is on the disk.
#include <cstdio>

#include "platform/fault_seam.h"
#include "platform/log_stream_system.h"
#include "platform/os_services.h"

namespace qvx::platform {

struct ContentSink {
    system::ReplacementFile* file;
    bool good;
};

bool AppendContent(ContentSink& sink, const void* bytes, std::size_t count) {
    if (sink.good) sink.good = system::WriteReplacement(sink.file, bytes, count) == count;
    return sink.good;
}

bool ReplaceFileWith(const char* path, ContentProducer produce, void* context) {
    char temporary[kMaxReplacedPath];
    if (path == nullptr || std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >=
                               static_cast<int>(sizeof temporary)) {
        return false;
    }
    system::ReplacementFile* const file = system::OpenReplacement(temporary);
    if (file == nullptr) return false;
    ContentSink sink{file, !ConsumeFault(FaultPoint::FileReplace)};
    produce(context, sink);
    // On to the disk before the rename, so the name never points at a file still in flight.
    bool replaced = sink.good && system::SyncReplacement(file);
    replaced = system::CloseReplacement(file) && replaced;
    replaced = replaced && system::RenameOver(temporary, path);
    if (!replaced) system::RemoveFile(temporary);
    return replaced;
}

}  // namespace qvx::platform

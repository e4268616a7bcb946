// The log streams as the library sees them: the system's streams behind the fault seam, so a
// test can fail each operation in turn, stall a write or slow every write.
#include "platform/fault_seam.h"
#include "platform/log_stream_system.h"
#include "platform/os_services.h"

namespace qvx::platform {

LogStream* OpenLogStream(const char* path) {
    if (path == nullptr || ConsumeFault(FaultPoint::LogOpen)) return nullptr;
    return system::OpenLog(path);
}

namespace {
std::size_t WriteThroughFaults(LogStream* stream, const void* data, std::size_t bytes) {
    if (ConsumeFault(FaultPoint::LogWrite)) return 0;
    if (ConsumeFault(FaultPoint::LogShortWrite)) {
        return system::WriteLog(stream, data, ShortLogWriteBytes(bytes));
    }
    return system::WriteLog(stream, data, bytes);
}
}  // namespace

std::size_t WriteLogStream(LogStream* stream, const void* data, std::size_t bytes) {
    const uint32_t stallMs = TakeLogWriteStall();
    if (stallMs != 0) SleepMs(stallMs);
    const std::size_t written = WriteThroughFaults(stream, data, bytes);
    const uint32_t delayMs = LogWriteDelayMs();
    if (delayMs != 0) SleepMs(delayMs);
    return written;
}

// Every write went to the system as it was made: nothing is left to hand on.
bool FlushLogStream(LogStream* /*stream*/) { return !ConsumeFault(FaultPoint::LogFlush); }

bool TruncateLogStream(LogStream* stream, uint64_t bytes) {
    return system::TruncateLog(stream, bytes);
}

// The stream is closed even when a fault is armed, so a failed close leaks nothing.
bool CloseLogStream(LogStream* stream) {
    const bool closed = system::CloseLog(stream);
    return !ConsumeFault(FaultPoint::LogClose) && closed;
}

}  // namespace qvx::platform

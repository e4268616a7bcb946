// Following a run on Windows: the DNS host name, OpenProcess, and reads that share the file
// for the writer's rename over it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "follow_host.h"

namespace qvx::tools::follow_host {
namespace {

std::atomic<bool>* g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (g_stop != nullptr) g_stop->store(true);
    return TRUE;
}

std::string SystemText(DWORD code) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ")";
}

// A handle of a regular file opened to read, shared with its writer, or INVALID_HANDLE_VALUE.
HANDLE OpenRegular(const std::string& path, std::string& error) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemText(::GetLastError());
        return file;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        error = "not a regular file";
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    DWORD length = sizeof name;
    if (::GetComputerNameExA(ComputerNameDnsHostname, name, &length) == 0) return "";
    return std::string(name, length);
}

const char* ProcessIdSystem() { return "windows"; }

Liveness ProcessLiveness(uint64_t processId) {
    if (processId == 0 || processId > MAXDWORD) return Liveness::Unknown;
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? Liveness::Gone : Liveness::Unknown;
    }
    DWORD code = 0;
    const BOOL got = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    if (!got) return Liveness::Unknown;
    return code == STILL_ACTIVE ? Liveness::Running : Liveness::Gone;
}

bool ReadSharedFile(const std::string& path, std::size_t maxBytes, std::string& text,
                    std::string& error) {
    const HANDLE file = OpenRegular(path, error);
    if (file == INVALID_HANDLE_VALUE) return false;
    text.clear();
    char buffer[65536];
    bool whole = false;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            error = SystemText(::GetLastError());
            break;
        }
        if (got == 0) {
            whole = true;
            break;
        }
        if (text.size() + got > maxBytes) {
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            break;
        }
        text.append(buffer, got);
    }
    ::CloseHandle(file);
    return whole;
}

std::FILE* OpenGrowingFile(const std::string& path, std::string& error) {
    const HANDLE file = OpenRegular(path, error);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = "cannot take the file handle";
        ::CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (stream == nullptr) {
        error = "cannot take the file handle";
        ::_close(fd);
    }
    return stream;
}

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void InstallStopHandler(std::atomic<bool>& stopRequested) {
    g_stop = &stopRequested;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace qvx::tools::follow_host

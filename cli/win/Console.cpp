#include "cli/Console.h"

#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>

#include <csignal>

#include "model/win/FileStream.h"
#include "model/win/OwnerOnlyAccess.h"
#include "model/win/SystemError.h"
#include "model/win/WideText.h"

namespace hr5::cli {

namespace {
// Windows takes "COM3", "NUL" or "CON" as devices wherever they stand: the full path tells, before
// anything is opened (opening a port would already raise its lines).
bool NamesADevice(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return true;
    std::wstring full(size, L'\0');
    const DWORD n = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return true;
    full.resize(n);
    if (full.rfind(L"\\\\.\\", 0) == 0) return true;
    // Of the long-path forms only a drive or a share names a file.
    if (full.rfind(L"\\\\?\\", 0) == 0) {
        const std::wstring rest = full.substr(4);
        const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\';
        return !drive && rest.rfind(L"UNC\\", 0) != 0;
    }
    return false;
}
}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    // argv is in the ANSI code page: a folder name outside it would arrive as question marks.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void PrepareConsole() {
    // Every text is printed as UTF-8; the console shows it as such.
    ::SetConsoleOutputCP(CP_UTF8);
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string OpenFailureText(const OpenFailure& failure, const std::string& path, const std::string& port) {
    switch (failure.error) {
        case 0:
            return {};
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such device: " + path + " (is the unit plugged in? 'hr5cpu-vup ports' lists the ports)";
        // Windows grants a port to whoever opens it first and refuses everyone else access.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return path + " is held by another program (a terminal program, another copy of this tool)";
        case ERROR_NOT_SUPPORTED:
            return path + " is not a serial port";
        case ERROR_INVALID_NAME:
            return "'" + port + "' is not a port name this tool opens";
        default:
            return "cannot open " + path + ": " + SystemErrorText(static_cast<DWORD>(failure.error));
    }
}

std::FILE* CreateTraceFile(const std::string& path, std::string& error) {
    const auto refuse = [&](const std::string& why) -> std::FILE* {
        error = "cannot write " + path + ": " + why;
        return nullptr;
    };
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return refuse("not a file name");
    // A device (the unit's own port above all) would take the transcript as frames.
    if (NamesADevice(wide)) return refuse("not a regular file");
    OwnerOnlyAccess access;
    if (!access.get() || !access.Dacl()) return refuse("the user's identity cannot be had");
    // A transcript may hold the unit's data: a new file admits the user alone. An existing one is
    // opened only where the user may set its access list (its owner may), never through a link; a
    // folder opens too, so that it is told as what it is.
    const HANDLE h =
        ::CreateFileW(wide.c_str(), GENERIC_WRITE | WRITE_DAC, 0, access.get(), OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refuse(SystemErrorText(::GetLastError()));
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    const FileKind kind = KindOf(h, info);
    if (kind != FileKind::Plain) {
        ::CloseHandle(h);
        return refuse(kind == FileKind::Link ? "a link, not a file" : "not a regular file");
    }
    // An existing file is made the user's alone and emptied only once it is known to be one.
    const DWORD set = existed ? ::SetSecurityInfo(h, SE_FILE_OBJECT,
                                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                  nullptr, nullptr, access.Dacl(), nullptr)
                              : ERROR_SUCCESS;
    if (set != ERROR_SUCCESS || !::SetEndOfFile(h)) {
        const DWORD failed = set != ERROR_SUCCESS ? set : ::GetLastError();
        ::CloseHandle(h);
        return refuse(SystemErrorText(failed));
    }
    std::FILE* file = StreamFromHandle(h, _O_WRONLY, "wb");
    if (!file) return refuse("no stream for it");
    return file;
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    ::gmtime_s(&utc, &seconds);
    return utc;
}

void InstallStopHandlers(void (*handler)(int)) {
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, handler);
}

const char* StopSignalName(int signal) {
    switch (signal) {
        case SIGINT: return "Ctrl+C";
        case SIGBREAK: return "Ctrl+Break";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

// Windows raises no signal for a closed pipe: the write fails, and that is all.
void IgnoreLostOutput() {}

}  // namespace hr5::cli

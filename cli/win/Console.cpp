#include "cli/Console.h"

#include <windows.h>

#include <shellapi.h>

#include "model/win/FileStream.h"
#include "model/win/OwnerOnlyAccess.h"
#include "model/win/WideText.h"

namespace hr5::cli {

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

// Windows grants a port to whoever opens it first; the in-use code already says what there is to say.
void PermissionHint(const std::u16string&) {}

std::FILE* CreateTraceFile(const std::string& path, std::string& error) {
    error = "cannot write " + path;
    const std::wstring wide = WideFromUtf8(path);
    OwnerOnlyAccess access;
    if (wide.empty() || !access.get()) return nullptr;
    // A transcript may hold the unit's data: a new file admits the user alone; an existing one is
    // emptied, but never one that is a link.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, access.get(), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error += ": error " + std::to_string(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !::SetEndOfFile(h)) {
        error += ": not a plain file";
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = StreamFromHandle(h, _O_WRONLY, "wb");
    if (file) error.clear();
    return file;
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    ::gmtime_s(&utc, &seconds);
    return utc;
}

}  // namespace hr5::cli

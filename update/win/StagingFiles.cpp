#include "update/StagingFiles.h"

#include <windows.h>

#include <cwchar>
#include <random>

#include "model/win/FileStream.h"
#include "model/win/OwnerOnlyAccess.h"
#include "model/win/WideText.h"
#include "update/Staging.h"

namespace hr5::staging {
namespace {

constexpr wchar_t kFolderPrefix[] = L"hr5cpu-staging-";

std::wstring TempBase() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(base, length);
}

// A process by its id and the time it started: ids are reused on Windows, the pair is not.
unsigned long long StartOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool RunStillGoing(DWORD pid, unsigned long long started) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, though not ours to ask
    DWORD code = 0;
    const bool going = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && StartOf(process) == started;
    ::CloseHandle(process);
    return going;
}

}  // namespace

// Under the user's temporary folder, with an access list that admits this user alone, named after
// this process and its start, so that a later run can tell a folder left behind.
std::string MakePrivateFolder() {
    const std::wstring base = TempBase();
    if (base.empty()) return {};
    OwnerOnlyAccess access;
    if (!access.get()) return {};
    const unsigned long long started = StartOf(::GetCurrentProcess());
    std::random_device random;
    std::string made;
    for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        wchar_t name[80];
        ::swprintf(name, 80, L"%ls%lu-%llX-%08X", kFolderPrefix, static_cast<unsigned long>(::GetCurrentProcessId()),
                   started, static_cast<unsigned>(random()));
        const std::wstring path = base + name;
        if (::CreateDirectoryW(path.c_str(), access.get())) {
            made = Utf8FromWide(path);
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return made;
}

// A run that was killed (or lost its power) could not remove its folder: the next run removes the
// folders whose process is gone. Only "<prefix><pid>-<start>-<random>" folders are touched, never a
// link (reparse point), and only the staged file inside them.
void RemoveFoldersOfEndedRuns() {
    const std::wstring base = TempBase();
    if (base.empty()) return;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((base + kFolderPrefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::size_t prefixLength = std::wcslen(kFolderPrefix);
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        const wchar_t* rest = found.cFileName + prefixLength;
        wchar_t* end = nullptr;
        const unsigned long pid = std::wcstoul(rest, &end, 10);
        if (end == rest || *end != L'-') continue;  // an older name without its process
        const wchar_t* startText = end + 1;
        const unsigned long long started = std::wcstoull(startText, &end, 16);
        if (end == startText || *end != L'-') continue;
        if (RunStillGoing(pid, started)) continue;
        const std::string folder = Utf8FromWide(base + found.cFileName);
        RemoveFile(FileInFolder(folder, kStagingFileName));
        RemoveFolder(folder);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

std::string FileInFolder(const std::string& folder, const char* name) { return folder + "\\" + name; }

std::FILE* CreateNewFile(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return nullptr;
    // CREATE_NEW refuses whatever is there already, a link included. The file takes the folder's
    // access list.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    return StreamFromHandle(h, _O_WRONLY, "wb");
}

std::FILE* OpenForReading(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return nullptr;
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (KindOf(h, info) != FileKind::Plain) {
        ::CloseHandle(h);
        return nullptr;
    }
    return StreamFromHandle(h, _O_RDONLY, "rb");
}

void RemoveFile(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return;
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide.c_str());
}

void RemoveFolder(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (!wide.empty()) ::RemoveDirectoryW(wide.c_str());
}

}  // namespace hr5::staging

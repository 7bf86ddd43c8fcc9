#include "update/StagingFiles.h"

#include <windows.h>

#include <random>

#include "model/win/FileStream.h"
#include "model/win/OwnerOnlyAccess.h"
#include "model/win/WideText.h"

namespace hr5::staging {

// Under the user's temporary folder, with an access list that admits this user alone.
std::string MakePrivateFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return {};
    OwnerOnlyAccess access;
    if (!access.get()) return {};
    std::random_device random;
    std::string made;
    for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        wchar_t name[32];
        ::swprintf(name, 32, L"hr5cpu-staging-%08X", static_cast<unsigned>(random()));
        const std::wstring path = std::wstring(base, length) + name;
        if (::CreateDirectoryW(path.c_str(), access.get())) {
            made = Utf8FromWide(path);
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return made;
}

// A folder left by a run that was killed stays until the system clears the temporary folder: its
// name tells no process to check.
void RemoveFoldersOfEndedRuns() {}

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

#include "resources/LibraryFiles.h"
// Before windows.h, whose RT_* and other macros would rewrite its names.
#include "model/TextCodec.h"
#include "resources/ResourceLibraries.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "model/win/FileStream.h"
#include "model/win/SystemError.h"

namespace hr5 {

std::FILE* OpenLibraryFile(const std::filesystem::path& path, std::uint64_t& size, std::string& error) {
    // The link itself where the name is one (never what it leads to); a folder opens too, so that it
    // is told as what it is.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + PathUtf8(path) + ": " + SystemErrorText(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const FileKind kind = KindOf(h, info);
    if (kind != FileKind::Plain) {
        ::CloseHandle(h);
        error = kind == FileKind::Link ? "cannot open " + PathUtf8(path) + ": a link, not the library itself"
                                       : "not a regular file: " + PathUtf8(path);
        return nullptr;
    }
    std::FILE* file = StreamFromHandle(h, _O_RDONLY, "rb");
    if (!file) {
        error = "cannot open " + PathUtf8(path);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return file;
}

std::optional<std::filesystem::path> ExeDirectory() {
    // Long paths are possible: the buffer grows until the whole name fits.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return std::nullopt;
        if (n < name.size()) {
            const std::filesystem::path exe(std::wstring(name.data(), n));
            if (!exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
            return exe.parent_path();
        }
        if (name.size() >= 32768) return std::nullopt;
        name.resize(name.size() * 2);
    }
}

}  // namespace hr5

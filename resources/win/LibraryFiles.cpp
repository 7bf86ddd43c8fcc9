#include "resources/LibraryFiles.h"
// Before windows.h, whose RT_* and other macros would rewrite its names.
#include "resources/ResourceLibraries.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace hr5 {

std::FILE* OpenLibraryFile(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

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

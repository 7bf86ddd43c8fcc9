#include "resources/LibraryFiles.h"

#include <system_error>

#include "resources/ResourceLibraries.h"

namespace hr5 {

std::FILE* OpenLibraryFile(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::optional<std::filesystem::path> ExeDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace hr5

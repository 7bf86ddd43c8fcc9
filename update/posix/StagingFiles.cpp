#include "update/StagingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace hr5::staging {

namespace {
bool IsUsableBase(const char* path) {
    if (!path || path[0] != '/') return false;
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* Stream(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) ::close(fd);
    return file;
}
}  // namespace

// Mode 0700, under the user's runtime directory or else the temporary directory.
std::string MakePrivateFolder() {
    std::vector<std::string> bases;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsUsableBase(runtime)) bases.emplace_back(runtime);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec && temp.is_absolute()) bases.push_back(temp.string());
    bases.emplace_back("/tmp");
    for (const std::string& base : bases) {
        std::string pattern = base + "/hr5cpu-staging-XXXXXX";
        if (::mkdtemp(pattern.data())) return pattern;
    }
    return {};
}

std::string FileInFolder(const std::string& folder, const char* name) { return folder + "/" + name; }

std::FILE* CreateNewFile(const std::string& path) {
    return Stream(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), "wb");
}

std::FILE* OpenForReading(const std::string& path) {
    return Stream(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), "rb");
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

void RemoveFolder(const std::string& path) { ::rmdir(path.c_str()); }

}  // namespace hr5::staging

#include "update/StagingFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "update/Staging.h"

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

constexpr char kFolderPrefix[] = "hr5cpu-staging-";

// A run that was killed (or lost its power) could not remove its folder: the folders of this user
// whose process is gone are removed by the next run. Only "<prefix><pid>-XXXXXX" folders are touched,
// never through a link, and only the staged file inside them.
void RemoveFoldersOfEndedRunsIn(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    const std::size_t prefixLength = sizeof kFolderPrefix - 1;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefixLength, kFolderPrefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefixLength, &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-') continue;  // an older name without its pid
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
        const std::string folder = base + "/" + name;
        struct stat st{};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(FileInFolder(folder, kStagingFileName).c_str());
        ::rmdir(folder.c_str());
    }
    ::closedir(dir);
}

// The user's runtime directory, else the temporary directory.
std::vector<std::string> Bases() {
    std::vector<std::string> bases;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsUsableBase(runtime)) bases.emplace_back(runtime);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec && temp.is_absolute()) bases.push_back(temp.string());
    bases.emplace_back("/tmp");
    return bases;
}
}  // namespace

void RemoveFoldersOfEndedRuns() {
    for (const std::string& base : Bases()) RemoveFoldersOfEndedRunsIn(base);
}

// Mode 0700, named after this process, so that a later run can tell a folder left behind.
std::string MakePrivateFolder() {
    for (const std::string& base : Bases()) {
        std::string pattern = base + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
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

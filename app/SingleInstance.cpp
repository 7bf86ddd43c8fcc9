#include "app/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hr5::app {

namespace {

// A directory that is ours and that nobody else can write into.
bool PrivateDirectory(const std::filesystem::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string ProgramName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "Hr5Cpu_RizedovIdAvez";
    return exe.stem().string();
}

std::optional<std::filesystem::path> LockDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (PrivateDirectory(runtime)) return std::filesystem::path(runtime);
    }
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec || !temp.is_absolute()) temp = "/tmp";
    const auto dir = temp / ("hr5cpu-" + std::to_string(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!PrivateDirectory(dir)) return std::nullopt;
    return dir;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<SingleInstanceGuard> SingleInstanceGuard::Acquire(const std::string& name,
                                                                const std::optional<std::filesystem::path>& directory) {
    if (!directory || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const auto path = *directory / (name + ".lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Only a plain file of ours serves as the lock.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return std::nullopt;
    }
    return SingleInstanceGuard(fd);
}

std::optional<SingleInstanceGuard> SingleInstanceGuard::Acquire(const std::string& name) {
    return Acquire(name, LockDirectory());
}

}  // namespace hr5::app

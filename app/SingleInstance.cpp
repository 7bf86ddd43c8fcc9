/*
 * Keeps one copy of a program running per user by holding an exclusive, non-blocking flock on
 * "<name>.lock" in a folder that only this user can write. LockDirectory picks that folder,
 * NotPrivate vets it by type, owner and write bits, and Acquire opens, vets and locks the file.
 * The descriptor is wrapped in a move-only SingleInstanceGuard whose destructor closes it, which
 * drops the lock. Failures are reported through an optional problem string via Tell. A lock
 * already held by another copy yields no guard and leaves problem untouched, so callers can tell
 * "already running" from a real failure.
 */
#include "app/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hr5::app {

namespace {

// Why `dir` is not a directory of ours that nobody else can write into; empty when it is one.
std::string NotPrivate(const std::filesystem::path& dir) {
    struct stat st {};
    // lstat rather than stat: a symbolic link in the folder's place is judged as itself and fails
    // the folder check.
    if (lstat(dir.c_str(), &st) != 0) return dir.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir.string() + ": not a folder";
    if (st.st_uid != geteuid()) {
        return dir.string() + ": belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(geteuid()) + ")";
    }
    // A group- or world-writable folder is refused, since others could plant or swap the lock file
    // in it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return dir.string() + ": others may write into it";
    return {};
}

void Tell(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

}  // namespace

std::string ProgramName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the executable link cannot be read, a fixed fallback name keeps the lock usable.
    if (ec || exe.empty()) return "Hr5Cpu_RizedovIdAvez";
    return exe.stem().string();
}

std::optional<std::filesystem::path> LockDirectory(std::string* problem) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        // A runtime folder that fails the checks is passed over silently; only the temp-folder
        // fallback reports its reason.
        if (NotPrivate(runtime).empty()) return std::filesystem::path(runtime);
    }
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec || !temp.is_absolute()) temp = "/tmp";
    // For effective user 1000 this gives "/tmp/hr5cpu-1000".
    const auto dir = temp / ("hr5cpu-" + std::to_string(geteuid()));
    // An existing folder is accepted here and vetted by NotPrivate next, so one made by another
    // user is still refused.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Tell(problem, dir.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (std::string why = NotPrivate(dir); !why.empty()) {
        Tell(problem, std::move(why));
        return std::nullopt;
    }
    return dir;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

// The source gives up its descriptor, so only one guard ever closes it.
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
                                                                const std::optional<std::filesystem::path>& directory,
                                                                std::string* problem) {
    if (!directory) {
        Tell(problem, "no folder for the lock");
        return std::nullopt;
    }
    // A slash would let the lock file land outside the vetted folder.
    if (name.empty() || name.find('/') != std::string::npos) {
        Tell(problem, "no usable program name for the lock");
        return std::nullopt;
    }
    const auto path = *directory / (name + ".lock");
    // O_NOFOLLOW makes a link in the file's place fail with ELOOP; O_NONBLOCK keeps a FIFO there
    // from blocking the open.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        Tell(problem, path.string() + ": " + (errno == ELOOP ? "a link, not a file" : std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    // Only a plain file of ours serves as the lock.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        Tell(problem, path.string() + ": not a regular file of this user");
        close(fd);
        return std::nullopt;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held: another copy runs, which is no problem to report.
        if (errno != EWOULDBLOCK) Tell(problem, path.string() + ": " + std::strerror(errno));
        close(fd);
        return std::nullopt;
    }
    return SingleInstanceGuard(fd);
}

std::optional<SingleInstanceGuard> SingleInstanceGuard::Acquire(const std::string& name, std::string* problem) {
    std::string why;
    const auto directory = LockDirectory(&why);
    if (!directory) {
        Tell(problem, why);
        return std::nullopt;
    }
    return Acquire(name, directory, problem);
}

}  // namespace hr5::app

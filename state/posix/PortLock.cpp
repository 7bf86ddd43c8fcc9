/*
 * Keeps serial ports exclusive between programs through lock files named "LCK..<device>" in a lock
 * folder, each holding the holder's pid as text. Lock writes the pid into a temporary file first,
 * then hard-links it to the lock name, so the lock appears whole or not at all. A lock whose pid
 * is gone is removed and the link is tried once more. Each path locked is kept in held_, and
 * ReleaseAll removes only those that still hold this process's pid.
 */
#include "state/PortLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace hr5::state {
namespace {

// The pid a lock file holds, in the text form (ten columns and a newline) or the old binary one.
std::optional<pid_t> ReadHolder(const std::filesystem::path& file) {
    // Returns nothing for a missing, unreadable or empty file. The buffer keeps a final zero, so
    // strtol always stops inside it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    // Exactly sizeof(int) bytes with no newline is read as a raw int. The text form "%10d\n" is 11
    // bytes, so it never takes this branch.
    if (n == static_cast<ssize_t>(sizeof(int)) && !std::memchr(text, '\n', static_cast<std::size_t>(n))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        pid = binary;
    } else {
        char* end = nullptr;
        pid = std::strtol(text, &end, 10);
        if (end == text) return std::nullopt;
    }
    // Values outside 1..0x3fffffff are refused, so the caller treats such a file as stale.
    if (pid <= 0 || pid > 0x3fffffff) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// EPERM means the process exists but belongs to another user, so it still counts as alive.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::filesystem::path PortLockFolder() {
    const char* dir = std::getenv("HR5CPU_LOCK_DIR");
    // The environment folder is used only when it is absolute; otherwise the fixed system folder
    // is used.
    if (dir && dir[0] == '/') return dir;
    return "/run/lock";
}

std::string PortLockName(std::string_view devicePath) {
    std::error_code ec;
    // canonical follows links, so each alias of one device maps to the same lock. For example,
    // /dev/usb/tty0 becomes "LCK..usb_tty0", and a path outside /dev uses only its last part.
    const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(devicePath), ec);
    if (ec) return {};
    std::string name = resolved.string();
    if (name.rfind("/dev/", 0) == 0) {
        name.erase(0, 5);
    } else {
        name = resolved.filename().string();
    }
    std::replace(name.begin(), name.end(), '/', '_');
    return name.empty() ? std::string() : "LCK.." + name;
}

PortLocks::Result PortLocks::Lock(std::string_view devicePath) {
    holderPid = 0;
    problem.clear();
    const std::string name = PortLockName(devicePath);
    if (name.empty()) return Result::Locked;  // nothing there to lock; the open will say why
    const std::filesystem::path folder = PortLockFolder();
    const std::filesystem::path file = folder / name;
    // A port this object already holds is reported as locked again, without a second link.
    if (std::find(held_.begin(), held_.end(), file) != held_.end()) return Result::Locked;

    // Written whole under a temporary name, then linked in: another program never reads half a pid.
    std::string temp = (folder / ".LTMP.XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot write in " + folder.string() + ": " + std::strerror(errno);
        return Result::NoLockFolder;
    }
    char text[16];
    // The pid is padded to ten columns with a newline; pid 4242 gives "      4242\n", which is 11
    // bytes. The file is made 0644 so other programs can read it.
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        problem = "cannot write in " + folder.string();
        return Result::NoLockFolder;
    }
    Result result = Result::InUse;
    // Two tries: the first may find a stale lock and remove it. If the second also fails, result
    // stays InUse, with holderPid still 0 when no live holder was found.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(temp.c_str(), file.c_str()) == 0) {
            held_.push_back(file);
            result = Result::Locked;
            break;
        }
        if (errno != EEXIST) {
            problem = "cannot lock " + file.string() + ": " + std::strerror(errno);
            result = Result::NoLockFolder;
            break;
        }
        const std::optional<pid_t> holder = ReadHolder(file);
        // A lock this process itself wrote counts as in use, not as stale.
        if (holder && (*holder == ::getpid() || Alive(*holder))) {
            holderPid = *holder;
            break;
        }
        // Left by a process that is gone (or unreadable garbage): stale.
        ::unlink(file.c_str());
    }
    ::unlink(temp.c_str());
    // The temporary name is unlinked in every case; after a successful link, the lock file lives
    // on under its lock name.
    return result;
}

void PortLocks::ReleaseAll() {
    for (const auto& file : held_) {
        // Only a lock that is still ours: a stale-lock cleaner may have given it to somebody else.
        if (ReadHolder(file) == ::getpid()) ::unlink(file.c_str());
    }
    held_.clear();
}

std::string DescribeProcess(pid_t pid) {
    std::string out = std::to_string(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) {
        for (char& c : name) {
            // Control bytes and DEL from the name become '?', so the text is safe to print; the
            // result reads like "1234 (name)".
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        out += " (" + name + ")";
    }
    return out;
}

}  // namespace hr5::state

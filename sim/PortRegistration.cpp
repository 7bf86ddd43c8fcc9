/*
 * Makes a simulated port discoverable by writing a two-line file, the device path and then the
 * description, named after the process id. The file goes into a folder that must belong to this
 * user and be writable by no one else. It is written under a hidden temporary name and then
 * renamed in place, so readers see either no file or a whole one. PortRegistration remembers the
 * path and removes the file on Unregister, on the next Register, or on destruction.
 */
#include "sim/PortRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hr5 {

namespace {

// Creates the folder when missing; an existing one must be a real folder of ours that no one else
// may write to, so that no other user can plant or redirect registrations.
bool PrivateFolder(const std::string& path, std::string& error) {
    // An existing folder is accepted here, but only after the check below. lstat makes a symbolic
    // link fail the folder test instead of being followed.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0) {
        error = path + ": not a private folder of this user";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried. A zero-byte write counts as failure so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string RegisteredPortsFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/hr5cpu/ports";
    return "/tmp/hr5cpu-" + std::to_string(::getuid()) + "/ports";
}

PortRegistration::~PortRegistration() { Unregister(); }

bool PortRegistration::Register(const std::string& devicePath, const std::string& description,
                                std::string& error, const std::string& folder) {
    // Registering again first removes the file of the earlier registration.
    Unregister();
    if (devicePath.find('\n') != std::string::npos || description.find('\n') != std::string::npos) {
        error = "a line break in the device path or description";
        return false;
    }
    const std::size_t slash = folder.rfind('/');
    // The parent folder is checked too, unless the path has no parent other than the root.
    if (slash != std::string::npos && slash > 0 && !PrivateFolder(folder.substr(0, slash), error)) return false;
    if (!PrivateFolder(folder, error)) return false;

    const std::string pid = std::to_string(::getpid());
    const std::string temp = folder + "/." + pid + ".port.tmp";
    const std::string target = folder + "/" + pid + ".port";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, devicePath + "\n" + description + "\n");
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary file is removed, and the registration keeps no path.
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        error = target + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    file_ = target;
    return true;
}

void PortRegistration::Unregister() {
    if (!file_.empty()) ::unlink(file_.c_str());
    file_.clear();
}

}  // namespace hr5

#include "cli/Console.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/PortDiscovery.h"
#include "model/TextCodec.h"

namespace hr5::cli {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string OpenFailureText(const OpenFailure& failure, const std::string& path, const std::string& port) {
    switch (failure.error) {
        case 0:
            return {};
        case EACCES:
        case EPERM: {
            std::string text = "no permission to open " + path;
            if (failure.group >= 0) {
                const group* g = ::getgrgid(static_cast<gid_t>(failure.group));
                // A group's name is the system's text, shown like any other.
                const std::string name =
                    g && g->gr_name ? ToUtf8(ShowableText(DeviceText(g->gr_name))) : std::to_string(failure.group);
                text += "; it belongs to the group '" + name + "': add your user to it (sudo usermod -aG " + name +
                        " $USER) and log in again";
            }
            return text;
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device: " + path + " (is the unit plugged in? 'hr5cpu-vup ports' lists the ports)";
        case EBUSY:
        case EWOULDBLOCK:
            return path + " is held by another program; 'fuser -v " + path + "' names it";
        case ENOTTY:
            return path + " is not a serial port";
        case EINVAL:
            return "'" + port + "' is not a port name this tool opens";
        default:
            return "cannot open " + path + ": " + std::strerror(failure.error);
    }
}

std::FILE* CreateTraceFile(const std::string& path, std::string& error) {
    const auto refuse = [&](const std::string& why) -> std::FILE* {
        error = "cannot write " + path + ": " + why;
        return nullptr;
    };
    // Only a new or existing regular file of the user's own: a FIFO could hold the run, a device
    // (the unit's own port above all) would take the transcript as frames.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0) {
        if (S_ISLNK(named.st_mode)) return refuse("a link, not a file");
        if (!S_ISREG(named.st_mode)) return refuse("not a regular file");
        if (named.st_uid != ::geteuid()) return refuse("the file belongs to another user");
    } else if (errno != ENOENT) {
        return refuse(std::strerror(errno));
    }
    // Created for the user alone (it may hold the unit's data), never through a link, never waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return refuse(errno == ELOOP ? "a link, not a file" : std::strerror(errno));
    struct stat opened {};
    const bool usable = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid();
    // An existing file is emptied and made the user's alone only once it is known to be one.
    std::FILE* file = nullptr;
    if (!usable || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0 || !(file = ::fdopen(fd, "wb"))) {
        const int err = errno;
        ::close(fd);
        return refuse(usable ? std::strerror(err) : "not a regular file of this user");
    }
    return file;
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return utc;
}

void InstallStopHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

const char* StopSignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void IgnoreLostOutput() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace hr5::cli

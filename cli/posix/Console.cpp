#include "cli/Console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "link/UnitLink.h"

namespace hr5::cli {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PermissionHint(const std::u16string& port) {
    const std::string path = UnitLink::DevicePathOf(port);
    if (!path.empty() && ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0) {
        std::cerr << "hr5cpu-vup: no permission to open " << path
                  << "; add your user to the serial port's group (often 'dialout') and log in again.\n";
    }
}

std::FILE* CreateTraceFile(const std::string& path, std::string& error) {
    // A transcript may hold the unit's data: created for the user alone, never through a link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    return file;
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace hr5::cli

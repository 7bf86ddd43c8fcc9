/*
 * Opens a library file read-only on POSIX and finds the program's directory through
 * /proc/self/exe. OpenLibraryFile checks the opened descriptor itself, so the file found to be
 * regular is the one returned and the size comes from that same check.
 */
#include "resources/LibraryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "model/TextCodec.h"
#include "resources/ResourceLibraries.h"

namespace hr5 {

std::FILE* OpenLibraryFile(const std::filesystem::path& path, std::uint64_t& size, std::string& error) {
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO or
    // device from blocking the open before fstat rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        error = "cannot open " + PathUtf8(path) + ": " +
                (err == ELOOP ? std::string("a link, not the library itself") : std::strerror(err));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file: " + PathUtf8(path);
        return nullptr;
    }
    // On success the FILE owns the descriptor, so the caller closes both with fclose; on failure
    // the descriptor is still ours to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        error = "cannot open " + PathUtf8(path) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // size is only written on success.
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::optional<std::filesystem::path> ExeDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace hr5

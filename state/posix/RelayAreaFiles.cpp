// Relay-area files on Linux: mkostemp and fsync for the temporary file, link(2) for a name that never
// replaces another, the folder synced so that the new name survives a power cut.
#include "state/RelayAreaFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "state/RelayAreaStore.h"
#include "state/posix/WriteAll.h"

namespace hr5::state {
// Uses the same environment rules as the state folder, with "relay-areas" added below it.
std::filesystem::path RelayAreaFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::filesystem::path(state) / "hr5cpu" / "relay-areas";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / "hr5cpu" / "relay-areas";
    return {};
}

std::optional<std::filesystem::path> WriteFlushedTemporary(const std::filesystem::path& folder, std::string_view text,
                                                           std::string& error) {
    // mkostemp replaces the Xs with a unique suffix and creates the file exclusively with mode
    // 0600. The name has no ".relay-areas" extension, so listings skip it.
    std::string temp = (folder / ".saving-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is saved before close, which could change it.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        error = "cannot write " + temp + ": " + std::strerror(writeError);
        return std::nullopt;
    }
    return temp;
}

Placed PlaceUnderNewName(const std::filesystem::path& temporary, const std::filesystem::path& target,
                         std::string& error) {
    // link never replaces an existing name; it fails with EEXIST instead. On success the temporary
    // name is dropped, and the folder is synced so the new entry is on disk.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return Placed::Yes;
    }
    // The temporary file is kept, so the caller can try another target name.
    if (errno == EEXIST) return Placed::NameTaken;
    error = "cannot name the file in " + target.parent_path().string() + ": " + std::strerror(errno);
    return Placed::Failed;
}

bool RemoveOneFile(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0; }

}  // namespace hr5::state

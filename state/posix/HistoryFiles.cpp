// The history's files on Linux: flock for the locks, O_NOFOLLOW and a look at the type before a
// file is opened, fsync after each write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "state/RunHistory.h"
#include "state/posix/WriteAll.h"

namespace hr5::state {
namespace {

// Builds the message from errno, so it must be called right after the failing call, before
// anything else can change errno; for example, it gives "cannot open /x/history.jsonl: Permission
// denied".
std::string Why(const std::filesystem::path& file, const char* doing) {
    return std::string("cannot ") + doing + " " + file.string() + ": " + std::strerror(errno);
}

// Nothing at the path, or a regular file of this user; anything else is refused before an open.
bool PlainFileOrNothing(const std::filesystem::path& file, std::string& error) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at the path is seen as itself and refused
    // as not regular. ENOENT counts as success so that the caller may create the file.
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = Why(file, "look at");
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = file.string() + " is not a regular file of this user";
        return false;
    }
    return true;
}

// The open file is the regular file looked at (nothing swapped in between).
bool StillPlain(int fd, const std::filesystem::path& file, std::string& error) {
    struct stat st {};
    // Checks the open descriptor again, so a file swapped in between the lstat and the open is
    // caught. O_NOFOLLOW has already refused a link as the last part of the path.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = file.string() + " is not a regular file of this user";
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path DefaultStateFolder() {
    // Only absolute values are taken. A relative XDG_STATE_HOME falls through to HOME, and the
    // result is an empty path when neither gives one.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::filesystem::path(state) / "hr5cpu";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / "hr5cpu";
    return {};
}

bool MakeStateFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    // The error code is ignored on purpose: the lstat below reports a folder that could not be
    // made, and it also refuses a link or another user's folder.
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = Why(folder, "make");
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = folder.string() + " is not a folder of this user";
        return false;
    }
    // Tightens the mode only when group or other bits are set, so a folder already at 0700 is left
    // alone.
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return true;
}

std::optional<FileLock> FileLock::Take(const std::filesystem::path& file, bool wait, bool create,
                                       std::string& error) {
    if (!PlainFileOrNothing(file, error)) return std::nullopt;
    // Without create, a missing file makes the open fail with ENOENT. O_NONBLOCK keeps the open
    // from hanging if something other than a regular file is swapped in before the fstat check.
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        error = Why(file, "open");
        return std::nullopt;
    }
    if (!StillPlain(fd, file, error)) {
        ::close(fd);
        return std::nullopt;
    }
    int rc;
    // The call is retried when a signal interrupts it. Without wait, LOCK_NB makes a held lock
    // fail at once with EWOULDBLOCK, which becomes the "locked by another process" message.
    while ((rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        error = errno == EWOULDBLOCK ? file.string() + " is locked by another process" : Why(file, "lock");
        ::close(fd);
        return std::nullopt;
    }
    // The returned object owns the descriptor, and the flock lasts as long as that descriptor
    // stays open.
    return FileLock(fd);
}

FileLock::~FileLock() {
    // Closing the descriptor drops the flock. A moved-from object holds kNone and closes nothing.
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

bool AppendToFile(const std::filesystem::path& file, const std::string& data, std::string& error) {
    if (!PlainFileOrNothing(file, error)) return false;
    // With O_APPEND each write lands at the current end, even when other processes append to the
    // same file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        error = Why(file, "open");
        return false;
    }
    bool ok = StillPlain(fd, file, error);
    if (ok) {
        ::fchmod(fd, 0600);
        // One write: a reader never sees half a line from a writer that did not fail.
        const ssize_t n = ::write(fd, data.data(), data.size());
        ok = n == static_cast<ssize_t>(data.size());
        // A short write with n >= 0 sets no errno worth reporting, so it gets its own message.
        if (!ok) error = n < 0 ? Why(file, "write") : "cannot write " + file.string() + " whole (disk full?)";
        // fsync runs only after the whole line was written.
        if (ok && ::fsync(fd) != 0) {
            error = Why(file, "flush");
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

bool ReplaceWholeFile(const std::filesystem::path& file, const std::string& data, std::string& error) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Why(temporary, "create");
        return false;
    }
    const bool written = WriteAll(fd, data) && ::fsync(fd) == 0;
    if (!written) error = Why(temporary, "write");
    ::close(fd);
    // rename within one folder swaps the name in one step, so a reader sees either the old
    // contents or the new ones whole. The temporary file is removed on every failure.
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        if (written) error = Why(file, "replace");
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::uint64_t limit, bool& missing,
                                           std::string& error) {
    missing = false;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        // missing tells a file that does not exist apart from other failures; error is set in both
        // cases.
        missing = errno == ENOENT;
        error = Why(file, "read");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = file.string() + " is not a regular file";
        return std::nullopt;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        error = Why(file, "read");
        return std::nullopt;
    }
    std::string text;
    // The size is checked on the open descriptor before any read, against the same limit the loop
    // below enforces.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        error = file.string() + " is not a regular file of at most " + std::to_string(limit) + " bytes";
        ::close(fd);
        return std::nullopt;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Why(file, "read");
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Catches a file that grows while it is read; with limit 1048576, the read fails as soon
        // as the text passes that many bytes.
        if (text.size() > limit) {
            error = file.string() + " grew past " + std::to_string(limit) + " bytes";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& file, std::string& error) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        // A missing file has size 0, so a caller can treat it as empty.
        if (errno == ENOENT) return 0;
        error = Why(file, "look at");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = file.string() + " is not a regular file";
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // rename replaces an existing target; the word "rotate" in the message matches how the history
    // uses this.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = Why(from, "rotate");
        return false;
    }
    return true;
}

std::string ProcessTag() { return std::to_string(::getpid()); }

}  // namespace hr5::state

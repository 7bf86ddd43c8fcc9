/*
 * Keeps a registry of serial ports, one small file per process, in a folder that the current user
 * owns. OpenFolder walks from the base folder to the registry one component at a time with openat,
 * refusing links, folders owned by another user and folders that others may write into. The
 * listing, registration and removal code then works only through the descriptor it returns, using
 * the *at calls. RegisterPort writes a hidden temporary file and renames it to "<pid>.port".
 * ListRegisteredPorts reads the entries in name order, deletes those whose process or device is
 * gone, and parses each one into a PortDevice.
 */
#include "link/posix/RegisteredPorts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "link/posix/PosixSerialPort.h"

namespace hr5 {

namespace {

// ReadEntry reads one byte past this limit so that it can tell a longer file apart, and
// RegisterPort refuses any content above it.
constexpr std::size_t kEntryLimit = 4096;    // bytes of one entry file
// Only names that parse as entries count toward this limit. Reading stops before the sort, so when
// there are more entries, readdir's order decides which ones are kept.
constexpr std::size_t kFolderLimit = 1024;   // entries looked at in one listing
constexpr std::string_view kSuffix = ".port";

// Owns at most one descriptor and closes it on destruction or reset. release() hands the
// descriptor out and leaves -1 behind, which is how ownership passes to closedir or to the next
// folder in the walk.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The base is opened as given. Each part is created if needed, opened without following links, and
// checked for owner and mode.
struct FolderPlace {
    std::string base;                // trusted as the user's own
    std::vector<std::string> parts;  // checked one by one
};

// With XDG_RUNTIME_DIR set and non-empty, the registry is <runtime>/hr5cpu/ports. Otherwise it is
// /tmp/hr5cpu-<uid>/ports, using the real uid.
FolderPlace PlaceOfFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] != '\0') return {runtime, {"hr5cpu", "ports"}};
    return {"/tmp", {"hr5cpu-" + std::to_string(::getuid()), "ports"}};
}

// Opens the folder without following links; in a shared /tmp anyone could have made it first.
// `problem` gets why the folder cannot be used; one that is not there yet is none when only reading.
Fd OpenFolder(bool create, std::string* problem = nullptr) {
    // Each step opens the next part relative to the descriptor already checked, so the textual
    // path is never resolved again after a check.
    const FolderPlace place = PlaceOfFolder();
    std::string path = place.base;
    // `path` holds the components walked so far, so the message names the component that failed.
    // The invalid Fd tells the caller that nothing can be used.
    const auto refuse = [&](const std::string& why) {
        if (problem) *problem = path + ": " + why;
        return Fd();
    };
    Fd folder(::open(place.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return refuse(std::strerror(errno));
    for (const std::string& part : place.parts) {
        // This avoids a doubled slash when the base ends in '/', for example "/run/x/".
        if (path.back() != '/') path += '/';
        path += part;
        if (create && ::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
            return refuse(std::strerror(errno));
        }
        Fd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int error = errno;
            // A folder that does not exist yet, when only reading, returns no descriptor and sets
            // no problem, so PortRegistryProblem reports nothing.
            if (error == ENOENT && !create) return Fd();
            struct stat link {};
            // O_NOFOLLOW fails on a symlink, so lstat-style information tells that case apart for
            // a clearer message.
            const bool isLink = ::fstatat(folder.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISLNK(link.st_mode);
            return refuse(isLink ? "a link, not a folder" : std::strerror(error));
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return refuse(std::strerror(errno));
        if (st.st_uid != ::geteuid()) {
            return refuse("belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                          std::to_string(::geteuid()) + ")");
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("others may write into it");
        // The parent's descriptor is closed here, and the checked child becomes the base for the
        // next part.
        folder.reset(next.release());
    }
    return folder;
}

std::string EntryName(pid_t pid) { return std::to_string(pid) + std::string(kSuffix); }

// "<pid>.port" with a canonical decimal pid, else none.
std::optional<pid_t> PidOfEntry(std::string_view name) {
    // The size test guarantees at least one digit, so front() is valid. Refusing a leading '0'
    // gives each pid exactly one name, so "0123.port" and "0.port" are refused.
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
    // Ten digits fit in a long long without overflow. The INT_MAX check below then refuses, for
    // example, "2147483648.port".
    if (digits.size() > 10 || digits.front() == '0') return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(value);
}

// Signal 0 only probes the pid. EPERM means the process exists but belongs to someone else, and
// any other error counts as ended.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Each byte is widened to one char16_t for IsListablePortName.
bool IsDevicePath(std::string_view path) {
    return !path.empty() && path.front() == '/' &&
           IsListablePortName(std::u16string(path.begin(), path.end()));
}

// The entry's bytes, or none when it is not a plain file of at most kEntryLimit bytes.
std::optional<std::string> ReadEntry(int folder, const char* name) {
    // O_NOFOLLOW refuses an entry that is a link, and O_NONBLOCK keeps a FIFO from blocking the
    // open. The fstat below then refuses anything that is not a regular file.
    Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes(kEntryLimit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file of 4097 bytes fills the 4097-byte buffer, so got becomes 4097, which is over 4096,
    // and the entry is refused.
    if (got > kEntryLimit) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// realpath resolves links, "." and repeated slashes. The path equals the result only when it has
// none of these; a path that cannot be resolved is not canonical.
bool IsCanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr && path == resolved;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 counts as a failure, so the loop cannot spin.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Builds the same path that OpenFolder walks, without touching the filesystem.
std::string PortRegistryFolder() {
    const FolderPlace place = PlaceOfFolder();
    std::string path = place.base;
    for (const std::string& part : place.parts) {
        if (path.back() != '/') path += '/';
        path += part;
    }
    return path;
}

// Only the message is kept; the opened folder closes when the Fd goes out of scope. With
// `creating` set, this call makes the folders.
std::string PortRegistryProblem(bool creating) {
    std::string problem;
    OpenFolder(creating, &problem);
    return problem;
}

std::vector<PortDevice> ListRegisteredPorts() {
    std::vector<PortDevice> ports;
    Fd folder = OpenFolder(false);
    if (folder.get() < 0) return ports;
    // The directory stream gets a descriptor of its own; `folder` serves openat and unlinkat.
    Fd stream(::dup(folder.get()));
    DIR* dir = stream.get() < 0 ? nullptr : ::fdopendir(stream.get());
    if (!dir) return ports;
    stream.release();  // closedir closes it
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (names.size() >= kFolderLimit) break;
        // PidOfEntry also skips ".", ".." and the dot-prefixed temporary files.
        if (PidOfEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // The order is plain string order, so "10.port" comes before "9.port".
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        // This dereference is safe because only names accepted by PidOfEntry were collected.
        if (!ProcessRuns(*PidOfEntry(name))) {
            ::unlinkat(folder.get(), name.c_str(), 0);
            continue;
        }
        const std::optional<std::string> bytes = ReadEntry(folder.get(), name.c_str());
        if (!bytes) continue;
        // An entry needs a newline-ended path line and a newline-ended description line. One
        // without both is skipped but left in place.
        const std::size_t pathEnd = bytes->find('\n');
        const std::size_t descriptionEnd =
            pathEnd == std::string::npos ? std::string::npos : bytes->find('\n', pathEnd + 1);
        if (descriptionEnd == std::string::npos) continue;
        const std::string path = bytes->substr(0, pathEnd);
        if (!IsDevicePath(path)) continue;
        struct stat st {};
        // lstat does not follow a link at the device path itself. Only ENOENT or ENOTDIR mean the
        // device is gone and remove the entry; other errors just skip it.
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) ::unlinkat(folder.get(), name.c_str(), 0);
            continue;
        }
        // The device itself under its own name: a link, here or in a folder on the way, could lead
        // to anybody's terminal.
        if (!MayBeUnitPort(st) || !IsCanonicalPath(path)) continue;
        // For example, "/dev/pts/3\nSim\nusb-1\n" gives pathEnd 10, descriptionEnd 14 and placeEnd
        // 20, so the description is substr(11, 3) = "Sim" and the place is substr(15, 5) =
        // "usb-1".
        const std::string_view entry(*bytes);
        // The place line is optional; a line without its end is not taken.
        const std::size_t placeEnd = entry.find('\n', descriptionEnd + 1);
        ports.push_back(PortDevice{
            std::u16string(path.begin(), path.end()),
            DeviceText(entry.substr(pathEnd + 1, descriptionEnd - pathEnd - 1)),
            placeEnd == std::string_view::npos
                ? std::u16string()
                : DeviceText(entry.substr(descriptionEnd + 1, placeEnd - descriptionEnd - 1))});
    }
    return ports;
}

// The entry is the path line, then the description line, then a place line only when `place` is
// non-empty.
bool RegisterPort(std::string_view devicePath, std::string_view description, std::string_view place) {
    if (!IsDevicePath(devicePath)) return false;
    std::string content(devicePath);
    content += '\n';
    // One line each, whatever they say.
    const auto appendLine = [&content](std::string_view text) {
        // Control bytes and DEL are dropped, so a newline in the text cannot add a line. Bytes of
        // 0x80 and above are kept.
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) content += c;
        }
        content += '\n';
    };
    appendLine(description);
    if (!place.empty()) appendLine(place);
    // This check is made after building the content, so every entry written stays within the limit
    // that ReadEntry accepts.
    if (content.size() > kEntryLimit) return false;

    Fd folder = OpenFolder(true);
    if (folder.get() < 0) return false;
    // The name depends only on the pid, so registering again replaces the earlier entry when the
    // rename happens.
    const std::string name = EntryName(::getpid());
    const std::string temp = "." + name + ".tmp";  // not an entry name, so never listed half-written
    ::unlinkat(folder.get(), temp.c_str(), 0);
    // O_EXCL with O_NOFOLLOW refuses to write through anything already at that name.
    Fd file(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return false;
    const bool written = WriteAll(file.get(), content);
    // close() is checked because a write error can first show up there. renameat swaps the
    // finished entry in as a whole, and on any failure the temporary file is removed.
    if (!written || ::close(file.release()) != 0 ||
        ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
        ::unlinkat(folder.get(), temp.c_str(), 0);
        return false;
    }
    return true;
}

// A registry folder that does not exist or cannot be used means there is nothing to remove.
void UnregisterPort() {
    Fd folder = OpenFolder(false);
    if (folder.get() >= 0) ::unlinkat(folder.get(), EntryName(::getpid()).c_str(), 0);
}

}  // namespace hr5

/*
 * Saves and loads relay-area records as small text files in the user's state folder: a header
 * line, then one "key: value" line per field, with values %XX-escaped. A save writes a flushed
 * temporary file, then hard-links it under a new name made from the UTC time, the pid and a
 * counter, so no earlier file is ever replaced. A load checks the header and requires both areas
 * at their exact lengths. The listing loads every ".relay-areas" file in name order, and
 * FindUnwrittenRelayAreas picks the non-backup records that belong to one unit.
 */
#include "state/RelayAreaStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace hr5::state {
namespace {

// Must be the exact first line of a file; a file that does not start with it is refused on load.
constexpr char kHeader[] = "hr5cpu relay areas 1";
constexpr std::size_t kLAreaLength = 4096;
// A load refuses any file whose unescaped areas are not exactly these byte lengths.
constexpr std::size_t kRAreaLength = 8192;
// 4096 + 8192 = 12288 area bytes; escaped as three characters each, that makes 36864, which leaves
// room for the other fields.
constexpr off_t kMaxFileSize = 64 * 1024;  // a whole record is under 40 KiB even with every byte escaped

// One field per line: bytes outside printable ASCII, and '%', as %XX, so that any reply keeps its
// bytes and no field can end a line.
std::string Escape(std::string_view text) {
    // For example, "a%b\n" becomes "a%25b%0A". Only uppercase hex is written, which is what
    // Unescape accepts.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// Bytes other than '%' pass through unchanged. A '%' must be followed by two uppercase hex digits,
// or the whole value is refused.
std::optional<std::string> Unescape(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A cut-off escape such as "%4" at the end has size 2 and i = 0, so 2 >= 2 and the value
        // is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Loops over short writes and retries on EINTR. A write that returns 0 counts as failure, so the
// loop cannot spin forever.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder, made where missing; a link or another user's folder is refused.
bool MakeFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // The lstat does not follow a link, so a link in place of the folder is refused here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = folder.string() + " is not a folder of this user";
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    return true;
}

std::string FileStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    // Only digits, 'T' and 'Z', so the stamp is fit for a file name and sorts in time order.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    // Gives the same form as HistoryRecord's time fields: UTC with seconds and a trailing 'Z'.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::filesystem::path RelayAreaFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::filesystem::path(state) / "hr5cpu" / "relay-areas";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / "hr5cpu" / "relay-areas";
    return {};
}

// The record is taken by value, so an empty savedAt can be filled here without touching the
// caller's copy.
std::optional<std::filesystem::path> SaveRelayAreaFile(RelayAreaRecord record, std::string& error) {
    const std::filesystem::path folder = RelayAreaFolder();
    if (folder.empty()) {
        error = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        return std::nullopt;
    }
    if (!MakeFolder(folder, error)) return std::nullopt;
    if (record.savedAt.empty()) record.savedAt = UtcNow();
    // On load, only "backup" sets the flag; any other purpose reads as an update save.
    const std::string purpose = record.backup ? "backup" : "update";
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"saved", &record.savedAt}, {"port", &record.port},
          {"place", &record.place}, {"model_code", &record.modelCode}, {"model", &record.model},
          {"version", &record.version}, {"purpose", &purpose}, {"l_area", &record.lArea}, {"r_area", &record.rArea}}) {
        text += std::string(key) + ": " + Escape(*value) + "\n";
    }

    std::string temp = (folder / ".saving-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        error = "cannot write " + temp + ": " + std::strerror(writeError);
        return std::nullopt;
    }
    // A new name for every save, never replacing an earlier file that was not written back.
    const std::string stem = FileStamp() + "-" + std::to_string(::getpid());
    for (int n = 0; n < 100; ++n) {
        // Numbered from 00, so that names sort in the order of saving.
        const std::string number = (n < 10 ? "-0" : "-") + std::to_string(n);
        std::filesystem::path target = folder / (stem + number + ".relay-areas");
        if (::link(temp.c_str(), target.c_str()) == 0) {
            ::unlink(temp.c_str());
            if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return target;
        }
        // Any error other than a taken name stops the loop. After 100 taken names, errno is still
        // EEXIST, which the message below reports.
        if (errno != EEXIST) break;
    }
    error = "cannot name the file in " + folder.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return std::nullopt;
}

std::optional<RelayAreaRecord> LoadRelayAreaFile(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    // Anything but a regular file of at most 64 KiB is refused before any of it is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A read that ends early leaves the text shorter, so a cut-off last line is dropped by
            // the parser below.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!ok) {
        error = file.string() + " is not a relay-area file (not a regular file of at most 64 KiB)";
        return std::nullopt;
    }
    RelayAreaRecord record;
    record.file = file;
    std::string_view rest = text;
    bool headerSeen = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a last line without its end was cut off
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!headerSeen) {
            // The first line must be the header; otherwise the loop stops, headerSeen stays false,
            // and the file is refused below.
            headerSeen = line == kHeader;
            if (!headerSeen) break;
            continue;
        }
        const std::size_t colon = line.find(": ");
        // Lines without ": " and unknown keys are skipped, so extra fields do not make a file
        // unreadable.
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const auto value = Unescape(line.substr(colon + 2));
        // One bad escape refuses the whole file, rather than loading a changed area.
        if (!value) {
            error = file.string() + ": a damaged field '" + std::string(key) + "'";
            return std::nullopt;
        }
        if (key == "saved") record.savedAt = *value;
        else if (key == "port") record.port = *value;
        else if (key == "place") record.place = *value;
        else if (key == "model_code") record.modelCode = *value;
        else if (key == "model") record.model = *value;
        else if (key == "version") record.version = *value;
        else if (key == "purpose") record.backup = *value == "backup";
        else if (key == "l_area") record.lArea = *value;
        else if (key == "r_area") record.rArea = *value;
    }
    // Lengths are checked after unescaping, so they count the real bytes of each area.
    if (!headerSeen || record.lArea.size() != kLAreaLength || record.rArea.size() != kRAreaLength) {
        error = file.string() + " is not a whole relay-area file";
        return std::nullopt;
    }
    return record;
}

std::vector<RelayAreaRecord> ListRelayAreaFiles() {
    std::vector<RelayAreaRecord> records;
    const std::filesystem::path folder = RelayAreaFolder();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return records;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".relay-areas") continue;
        std::string ignored;
        // Files that fail to load are left out of the list without a word.
        if (auto record = LoadRelayAreaFile(entry.path(), ignored)) records.push_back(std::move(*record));
    }
    // Names start with the compact UTC stamp, so this order is save order, down to the second.
    std::sort(records.begin(), records.end(), [](const RelayAreaRecord& a, const RelayAreaRecord& b) {
        return a.file.filename() < b.file.filename();
    });
    return records;
}

std::vector<RelayAreaRecord> FindUnwrittenRelayAreas(std::string_view place, std::string_view port) {
    std::vector<RelayAreaRecord> found;
    for (auto& record : ListRelayAreaFiles()) {
        // Backup saves are never offered as unwritten areas.
        if (record.backup) continue;
        // A port name says nothing about the unit once either side knows where it hangs.
        const bool match = !place.empty() || !record.place.empty() ? record.place == place
                                                                   : !port.empty() && record.port == port;
        if (match) found.push_back(std::move(record));
    }
    return found;
}

bool RemoveRelayAreaFile(const std::filesystem::path& file) {
    // An empty path is refused. True only when the file was actually removed.
    return !file.empty() && ::unlink(file.c_str()) == 0;
}

}  // namespace hr5::state

#include "cli/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/UnitLink.h"

namespace hr5::cli {

std::string TraceTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros % 1'000'000));
    return text;
}

std::string FormatTraceEntry(std::chrono::system_clock::time_point when, std::string_view direction,
                             std::string_view bytes, ResultCode rc) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = TraceTimestamp(when);
    out += " ";
    out += direction;
    out += " rc=" + std::to_string(rc) + " " + ResultCodeName(rc) + " len=" + std::to_string(bytes.size());
    out += "\n  hex ";
    out.reserve(out.size() + bytes.size() * 4 + 16);
    for (unsigned char c : bytes) {
        out.push_back(' ');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    out += "\n  text ";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out.push_back(static_cast<char>(c));
                } else {
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                }
        }
    }
    out += "\n";
    return out;
}

TraceFile::~TraceFile() {
    if (file_) std::fclose(file_);
}

bool TraceFile::Open(const std::string& path, std::string_view heading, std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        return false;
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
    if (!usable || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0 || !(file_ = ::fdopen(fd, "wb"))) {
        const int err = errno;
        ::close(fd);
        return refuse(usable ? std::strerror(err) : "not a regular file of this user");
    }
    path_ = path;
    Write("# " + std::string(heading) + ", " + TraceTimestamp(std::chrono::system_clock::now()) + "\n");
    return true;
}

void TraceFile::Write(const std::string& text) {
    if (!file_ || writeError_ != 0) return;
    // A run that is cut short keeps what it logged; a full disk is remembered for the end.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        writeError_ = errno != 0 ? errno : EIO;
    }
}

std::string TraceFile::Problem() const {
    if (writeError_ == 0) return {};
    return "the transcript " + path_ + " is incomplete: " + std::strerror(writeError_);
}

void TraceFile::Attach(UnitLink& link) {
    link.trace = [this](const char* direction, std::string_view bytes, ResultCode rc) {
        Write(FormatTraceEntry(std::chrono::system_clock::now(), direction ? direction : "", bytes, rc));
    };
}

}  // namespace hr5::cli

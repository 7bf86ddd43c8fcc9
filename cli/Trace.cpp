/*
 * Turns each exchange with the unit into a timestamped text entry and appends it to a transcript
 * file. Open creates the file through CreateTraceFile and writes a heading, and Attach installs a
 * callback on the link that formats every frame with FormatTraceEntry and passes it to Write.
 * Write flushes after each entry and stops at the first failed write, keeping its errno for
 * Problem to report.
 */
#include "cli/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/Console.h"
#include "link/UnitLink.h"
#include "model/TextCodec.h"

namespace hr5::cli {

std::string TraceTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Microseconds since the epoch are split into whole seconds and the fraction, e.g.
    // 1'700'000'000'123'456 gives seconds 1'700'000'000 and ".123456".
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    const std::tm utc = UtcTime(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros % 1'000'000));
    return text;
}

std::string FormatTraceEntry(std::chrono::system_clock::time_point when, std::string_view direction,
                             std::string_view bytes, ResultCode rc) {
    std::string out = TraceTimestamp(when);
    out += " ";
    out += direction;
    out += " rc=" + std::to_string(rc) + " " + ResultCodeName(rc) + " len=" + std::to_string(bytes.size());
    out += "\n  hex ";
    // Room for three characters a byte in the hex line and up to four ("\xHH") in the text line.
    out.reserve(out.size() + bytes.size() * 4 + 16);
    // The byte 'A' followed by 0x01 gives " 41 01" here and "A\x01" in the text line.
    for (unsigned char c : bytes) {
        out.push_back(' ');
        AppendHex(out, c, 2);
    }
    out += "\n  text ";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            // The backslash is doubled so that an escape in the text line cannot be confused with
            // a literal backslash.
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out.push_back(static_cast<char>(c));
                } else {
                    out += "\\x";
                    AppendHex(out, c, 2);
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
    file_ = CreateTraceFile(path, error);
    // On failure file_ stays null, so later writes are ignored and error holds what
    // CreateTraceFile reported.
    if (!file_) return false;
    path_ = path;
    Write("# " + std::string(heading) + ", " + TraceTimestamp(std::chrono::system_clock::now()) + "\n");
    return true;
}

void TraceFile::Write(const std::string& text) {
    // After the first failure nothing more is written, so the file ends at the last entry that was
    // written in full.
    if (!file_ || writeError_ != 0) return;
    // A run that is cut short keeps what it logged; a full disk is remembered for the end.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        // EIO stands in when errno was not set, so Problem never reports error 0.
        writeError_ = errno != 0 ? errno : EIO;
    }
}

std::string TraceFile::Problem() const {
    if (writeError_ == 0) return {};
    return "the transcript " + path_ + " is incomplete: " + std::strerror(writeError_);
}

void TraceFile::Attach(UnitLink& link) {
    // The callback captures this, so it must not run after the TraceFile is destroyed; a null
    // direction is written as empty.
    link.trace = [this](const char* direction, std::string_view bytes, ResultCode rc) {
        Write(FormatTraceEntry(std::chrono::system_clock::now(), direction ? direction : "", bytes, rc));
    };
}

}  // namespace hr5::cli

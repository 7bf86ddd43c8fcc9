#pragma once
// The --trace transcript: every frame sent to the unit and every reply, timestamped, for support.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {
class UnitLink;
}

namespace hr5::cli {

// "2025-01-31T12:00:00.000000Z"
std::string TraceTimestamp(std::chrono::system_clock::time_point when);

// One entry: "<UTC time> <direction> rc=<n> <name> len=<n>", then "  hex  ..." (two hex digits a
// byte) and "  text ..." (printable ASCII as it is, "\r", "\n", "\t", "\\" and "\xHH" for the rest).
std::string FormatTraceEntry(std::chrono::system_clock::time_point when, std::string_view direction,
                             std::string_view bytes, ResultCode rc);

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Creates the file, or empties a regular file of the user's own, readable by the user only, and
    // writes a heading line. Anything else (a link, a FIFO, a device, another user's file) is refused.
    bool Open(const std::string& path, std::string_view heading, std::string& error);
    // Every Transact of the link is written here from now on; the file must outlive the link's use.
    void Attach(UnitLink& link);
    bool IsOpen() const { return file_ != nullptr; }
    // Why the transcript is incomplete (a write failed, a full disk); empty while it is whole.
    std::string Problem() const;

private:
    void Write(const std::string& text);

    std::FILE* file_ = nullptr;
    std::string path_;
    int writeError_ = 0;
};

}  // namespace hr5::cli

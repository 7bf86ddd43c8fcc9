#pragma once
// The platform's part of the companion: its arguments, its console, what to say about a port that
// would not open, and the transcript file.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "link/SerialPort.h"

namespace hr5::cli {

// The command line as UTF-8 (on Windows taken from the wide command line, whatever the code page).
std::vector<std::string> Arguments(int argc, char** argv);
// Console output in UTF-8 where the console has to be told.
void PrepareConsole();
bool StandardErrorIsTerminal();
// Why a port would not open, from the system's error kept by the open, as the operator can act on
// it; empty when the system said nothing. `path` and `port` are given ready to show.
std::string OpenFailureText(const OpenFailure& failure, const std::string& path, const std::string& port);
// Creates the transcript file, or empties a regular file of the user's own, for the user alone
// ("wb"); never through a link, never a FIFO or a device (the unit's own port above all). Null, with
// "cannot write <path>: <reason>" in `error`, when it cannot.
std::FILE* CreateTraceFile(const std::string& path, std::string& error);
// Stop requests: SIGINT, SIGTERM and SIGHUP on Linux (without SA_RESTART, so that a question waiting
// for its answer gets its end of input), Ctrl+C and Ctrl+Break on Windows.
void InstallStopHandlers(void (*handler)(int));
const char* StopSignalName(int signal);
// A standard output that went away (a pipe into head) is a write error, never the end of the process.
void IgnoreLostOutput();

// Broken-down UTC time.
std::tm UtcTime(std::time_t seconds);

}  // namespace hr5::cli

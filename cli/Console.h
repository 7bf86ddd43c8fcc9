#pragma once
// The platform's part of the companion: its arguments, its console, the hint for a port it may not
// open, and the transcript file.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace hr5::cli {

// The command line as UTF-8 (on Windows taken from the wide command line, whatever the code page).
std::vector<std::string> Arguments(int argc, char** argv);
// Console output in UTF-8 where the console has to be told.
void PrepareConsole();
bool StandardErrorIsTerminal();
// On standard error: why a port that exists could not be opened, when it is a matter of permission.
void PermissionHint(const std::u16string& port);
// Creates or empties a transcript file for the user alone, never through a link ("wb"). Null, with
// the reason in `error`, when it cannot.
std::FILE* CreateTraceFile(const std::string& path, std::string& error);
// Broken-down UTC time.
std::tm UtcTime(std::time_t seconds);

}  // namespace hr5::cli

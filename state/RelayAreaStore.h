#pragma once
// Safekeeping of a unit's relay areas on disk between reading them before an update and writing them
// back after it: a run that ends in between (a failure, a signal, a crash) leaves them in a file the
// operator can write back later. One file per save, in $XDG_STATE_HOME/hr5cpu/relay-areas/ (Windows:
// %LOCALAPPDATA%\hr5cpu\relay-areas\, in the same text).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hr5::state {

struct RelayAreaRecord {
    std::string savedAt;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string port;     // as the run named it (UTF-8)
    std::string place;    // physical place, empty where unknown
    std::string modelCode;
    std::string model;
    std::string version;  // the unit's version text
    std::string lArea;    // 4096 characters
    std::string rArea;    // 8192 characters
    // Made by the operator at any time rather than kept around an update: never taken by a run.
    bool backup = false;
    std::filesystem::path file;  // where it was read from or written to
};

// $XDG_STATE_HOME/hr5cpu/relay-areas, else ~/.local/state/hr5cpu/relay-areas; empty when neither
// can be told (no absolute state folder and no home). Windows: %LOCALAPPDATA%\hr5cpu\relay-areas.
std::filesystem::path RelayAreaFolder();

// Writes the record to a new file in the folder (made for the user alone where missing): a temporary
// file, flushed to disk, then given a name no other file has, readable by the user alone. The path,
// or nothing with `error` set.
std::optional<std::filesystem::path> SaveRelayAreaFile(RelayAreaRecord record, std::string& error);

// Reads one file; everything in it is checked (a file of the folder may have been edited or cut).
std::optional<RelayAreaRecord> LoadRelayAreaFile(const std::filesystem::path& file, std::string& error);

// Every readable file of the folder, oldest first.
std::vector<RelayAreaRecord> ListRelayAreaFiles();

// The files an update kept for a unit and that were never written back, oldest first: at the same
// `place`, or on the same `port` where neither the unit nor the file knows a place. The oldest holds
// the areas as they were before the first run that was interrupted.
std::vector<RelayAreaRecord> FindUnwrittenRelayAreas(std::string_view place, std::string_view port);

// Removes a file once its areas are back in the unit.
bool RemoveRelayAreaFile(const std::filesystem::path& file);

// A file's path as UTF-8 text and back, the same on every system (a narrow path on Windows would
// be taken in the ANSI code page, where a user's folder may not be spelt).
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(std::string_view utf8);

// The current time as the files carry it.
std::string UtcNow();

}  // namespace hr5::state

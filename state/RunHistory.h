#pragma once
// The update history: one JSON line per update run of any of the programs, in
// <state folder>/history.jsonl, so that a plant can show afterwards which unit got which firmware and
// when. A run keeps a journal of itself while it lasts; a run killed before it could append its line
// is folded into the history by the next one that looks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Json.h"

namespace hr5::state {

inline constexpr int kHistorySchema = 1;

struct HistoryImage {
    std::string series;  // "V4", "V3", "LC" for a main image, "second" for the second image
    std::uint64_t size = 0;
    std::string sha256;
};

// Texts are UTF-8; versions in display form ("4.60"), empty where not known.
struct HistoryRecord {
    std::string started;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string ended;
    std::string program;
    std::string version;  // the program's
    std::string port;
    std::string place;
    std::string modelCode;
    std::string model;
    std::string versionBefore;
    std::string target;
    std::string versionAfter;
    std::string libraryFile;    // the firmware library's file name
    std::string librarySha256;
    std::vector<HistoryImage> images;
    // completed, completed_relays_not_restored, nothing_to_do, declined, failed, interrupted; killed for
    // a run whose process ended without a word; running in a journal
    std::string outcome;
    std::optional<int> exitStatus;  // the companion's
    std::string lastStep;           // identified, ..., second_image_sent; none
    std::string safekeepingFile;    // relay areas left in a file, empty when none
};

// The record's members as JSON, without the braces: the one form the history lines, the journals
// and the companion's --json result share.
std::string HistoryFields(const HistoryRecord& record);
// {"schema":1,<fields>}
std::string HistoryLine(const HistoryRecord& record);
// A record from one parsed line; nothing when it is not an object of the schema.
std::optional<HistoryRecord> HistoryRecordFrom(const JsonValue& value);
std::optional<HistoryRecord> ParseHistoryLine(std::string_view line);

struct HistoryContents {
    std::vector<HistoryRecord> records;  // oldest first: the rotated file's, then the current one's
    std::vector<std::string> damaged;    // "FILE:LINE: why", for each line skipped
    std::string problem;                 // a file that could not be read at all
};

class HistoryStore {
public:
    // The user's state folder for hr5cpu: $XDG_STATE_HOME/hr5cpu (default ~/.local/state/hr5cpu) on
    // Linux, %LOCALAPPDATA%\hr5cpu on Windows.
    HistoryStore();
    explicit HistoryStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "history.jsonl"; }
    std::filesystem::path rotated() const { return folder_ / "history.jsonl.1"; }

    // Appends one line under the history's exclusive lock with one write, flushed to disk; the file
    // is made for the user alone. When the line would take the file past maxBytes, the file first
    // becomes history.jsonl.1 (replacing the older one). False, with `error`, when it cannot.
    bool Append(const HistoryRecord& record, std::string& error);
    HistoryContents Read() const;

    // Journals of runs whose process is gone become records with the outcome "killed" and the last
    // step they reached. `notes` gets a line for each journal folded or found damaged.
    void FoldKilledRuns(std::vector<std::string>& notes);

    std::uint64_t maxBytes = 1024 * 1024;  // tests make it small

private:
    friend class RunJournal;
    bool AppendLocked(const std::string& line, std::string& error);
    std::filesystem::path journalFolder() const { return folder_ / "runs"; }

    std::filesystem::path folder_;
};

// The journal of the run under way: the record so far, replaced whole at each step (a temporary file
// renamed over it), beside a lock file the run holds while it lives. The system drops that lock when
// the process ends however it ends, which tells a killed run from one still going.
class RunJournal {
public:
    explicit RunJournal(HistoryStore& store) : store_(store) {}
    ~RunJournal() { End(); }
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    bool Begin(const HistoryRecord& record, std::string& error);
    bool Update(const HistoryRecord& record, std::string& error);
    // The run's own line is in the history: the journal goes.
    void End();
    bool active() const { return lock_ != nullptr; }

private:
    HistoryStore& store_;
    std::string id_;
    struct Lock;
    Lock* lock_ = nullptr;
};

// --- the platform's part (state/posix/, state/win/) ---

std::filesystem::path DefaultStateFolder();
// Made where missing, for the user alone; a link or another user's folder is refused.
bool MakeStateFolder(const std::filesystem::path& folder, std::string& error);

// An exclusive lock on a lock file, held until the object goes (or the process ends).
class FileLock {
public:
    // wait: block until the lock is free; else fail at once when another holds it. create: make
    // the file where missing (for the user alone), else fail when it is missing.
    static std::optional<FileLock> Take(const std::filesystem::path& file, bool wait, bool create,
                                        std::string& error);
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Appends with one write and flushes to disk; the file is made for the user alone where missing. A
// link, a folder or anything but a regular file of the user's at the path is refused.
bool AppendToFile(const std::filesystem::path& file, const std::string& data, std::string& error);
// Writes a temporary file beside `file`, flushes it, and renames it over `file`.
bool ReplaceWholeFile(const std::filesystem::path& file, const std::string& data, std::string& error);
// A regular file's contents, at most `limit` bytes; nothing (with `error`) for a link, anything
// but a regular file, or a larger one. `missing` tells a file that does not exist.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::uint64_t limit, bool& missing,
                                           std::string& error);
// The size of a regular file, 0 when it is missing; nothing when something else is at the path.
std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& file, std::string& error);
// Renames within one folder, replacing the target.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);
std::string ProcessTag();  // this process's id, for journal names

}  // namespace hr5::state

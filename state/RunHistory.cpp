/*
 * Keeps the run history as a file of JSON lines, one record per run, and a journal file for each
 * run still going. HistoryFields and HistoryLine turn a record into one line, and
 * HistoryRecordFrom turns a parsed line back into a record. HistoryStore::Append writes under
 * history.lock and renames the file aside when the next line would pass maxBytes; Read takes the
 * same lock and reads the renamed file before the current one. RunJournal locks a file per run and
 * rewrites the run's record beside it on each Update. FoldKilledRuns moves journals whose lock is
 * free into the history as killed runs.
 */
#include "state/RunHistory.h"

#include <random>
#include <system_error>

#include "state/RelayAreaStore.h"

namespace hr5::state {
namespace {

// A journal is a single history line, so its file is read up to this size and no further.
constexpr std::uint64_t kJournalLimit = 64 * 1024;
// A history file is read up to this size; appends keep it far below (a line is under 4 KiB).
constexpr std::uint64_t kReadLimit = 64ull * 1024 * 1024;

// A comma goes in only when `out` already holds text, so the first field of an object gets none.
// JsonString supplies the quoted value.
void Field(std::string& out, const char* name, const std::string& value) {
    if (!out.empty()) out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += JsonString(value);
}

// This always writes a leading comma, so it is only used after another field of the same object.
// An empty value is written as null, and TextOf reads a null back as empty text.
void NullableField(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) {
        out += ",\"";
        out += name;
        out += "\":null";
    } else {
        Field(out, name, value);
    }
}

// A missing key or a value that is not a string both give empty text, so old or partial records
// still load.
std::string TextOf(const JsonValue& object, const char* key) {
    const JsonValue* v = object.Find(key);
    return v && v->kind == JsonValue::Kind::String ? v->text : std::string();
}

bool IsCount(const JsonValue& v) {
    return v.kind == JsonValue::Kind::Number && v.number >= 0 && v.number <= 1e15 &&
           v.number == static_cast<double>(static_cast<std::uint64_t>(v.number));
}

// A missing file is not a problem, since nothing may have been written yet. Other read failures
// set `problem`. Empty lines are skipped but still counted, so a damaged note points at the file's
// real line. A last line without its '\n' is still parsed.
void ReadFileLines(const std::filesystem::path& file, HistoryContents& contents) {
    bool missing = false;
    std::string error;
    const auto text = ReadRegularFile(file, kReadLimit, missing, error);
    if (!text) {
        if (!missing) contents.problem = error;
        return;
    }
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\n', at);
        const bool ended = end != std::string::npos;
        if (!ended) end = text->size();
        const std::string_view line(text->data() + at, end - at);
        ++lineNumber;
        at = ended ? end + 1 : end;
        if (line.empty()) continue;
        std::string why;
        const auto value = JsonReader::Parse(line, &why);
        std::optional<HistoryRecord> record;
        if (value) record = HistoryRecordFrom(*value);
        if (!record) {
            // `why` stays empty when the JSON parsed but HistoryRecordFrom refused it.
            if (why.empty()) why = "not a record of schema " + std::to_string(kHistorySchema);
            contents.damaged.push_back(file.filename().string() + ":" + std::to_string(lineNumber) + ": " + why);
            continue;
        }
        contents.records.push_back(std::move(*record));
    }
}

// Four draws give four hex digits each, taken from their low 16 bits with the lowest digit first,
// so the tag is 16 characters long.
std::string RandomTag() {
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 4; ++i) {
        const unsigned value = random();
        for (int k = 0; k < 4; ++k) tag.push_back(kHex[(value >> (4 * k)) & 0xF]);
    }
    return tag;
}

}  // namespace

// The record's fields without braces or schema, in a fixed order. exit_status is left out when it
// is not set, an empty last step is written as "none", and library is null when there is no
// library file.
std::string HistoryFields(const HistoryRecord& r) {
    std::string out;
    Field(out, "started", r.started);
    Field(out, "ended", r.ended);
    Field(out, "program", r.program);
    Field(out, "version", r.version);
    Field(out, "outcome", r.outcome);
    if (r.exitStatus) out += ",\"exit_status\":" + std::to_string(*r.exitStatus);
    Field(out, "last_step", r.lastStep.empty() ? "none" : r.lastStep);
    Field(out, "port", r.port);
    Field(out, "place", r.place);
    Field(out, "model_code", r.modelCode);
    Field(out, "model", r.model);
    Field(out, "version_before", r.versionBefore);
    Field(out, "target", r.target);
    Field(out, "version_after", r.versionAfter);
    if (r.libraryFile.empty()) {
        out += ",\"library\":null";
    } else {
        out += ",\"library\":{";
        std::string library;
        Field(library, "file", r.libraryFile);
        NullableField(library, "sha256", r.librarySha256);
        out += library + "}";
    }
    out += ",\"images\":[";
    for (std::size_t i = 0; i < r.images.size(); ++i) {
        std::string image;
        Field(image, "series", r.images[i].series);
        image += ",\"size\":" + std::to_string(r.images[i].size);
        Field(image, "sha256", r.images[i].sha256);
        // Objects after the first are preceded by a comma.
        out += (i ? ",{" : "{") + image + "}";
    }
    out += "]";
    NullableField(out, "safekeeping_file", r.safekeepingFile);
    return out;
}

// The schema comes first, and the fields follow after a comma.
std::string HistoryLine(const HistoryRecord& record) {
    return "{\"schema\":" + std::to_string(kHistorySchema) + "," + HistoryFields(record) + "}";
}

std::optional<HistoryRecord> HistoryRecordFrom(const JsonValue& v) {
    using Kind = JsonValue::Kind;
    if (v.kind != Kind::Object) return std::nullopt;
    const JsonValue* schema = v.Find("schema");
    // Only this exact schema number is accepted, so a record of any other schema counts as
    // damaged.
    if (!schema || schema->kind != Kind::Number || schema->number != kHistorySchema) return std::nullopt;
    // What every record has; the rest may be empty or missing.
    for (const char* key : {"started", "ended", "program", "outcome", "last_step"}) {
        const JsonValue* field = v.Find(key);
        if (!field || field->kind != Kind::String) return std::nullopt;
    }
    HistoryRecord r;
    r.started = TextOf(v, "started");
    r.ended = TextOf(v, "ended");
    r.program = TextOf(v, "program");
    r.version = TextOf(v, "version");
    r.outcome = TextOf(v, "outcome");
    r.lastStep = TextOf(v, "last_step");
    // An exit status is kept only when it is a whole number from 0 to 255; otherwise it stays
    // unset.
    if (const JsonValue* status = v.Find("exit_status"); status && IsCount(*status) && status->number < 256) {
        r.exitStatus = static_cast<int>(status->number);
    }
    r.port = TextOf(v, "port");
    r.place = TextOf(v, "place");
    r.modelCode = TextOf(v, "model_code");
    r.model = TextOf(v, "model");
    r.versionBefore = TextOf(v, "version_before");
    r.target = TextOf(v, "target");
    r.versionAfter = TextOf(v, "version_after");
    if (const JsonValue* library = v.Find("library"); library && library->kind == Kind::Object) {
        r.libraryFile = TextOf(*library, "file");
        r.librarySha256 = TextOf(*library, "sha256");
    }
    if (const JsonValue* images = v.Find("images"); images && images->kind == Kind::Array) {
        for (const JsonValue& item : images->items) {
            const JsonValue* size = item.Find("size");
            // A single image that is not an object, or whose size is not a count, refuses the
            // whole record.
            if (item.kind != Kind::Object || !size || !IsCount(*size)) return std::nullopt;
            r.images.push_back({TextOf(item, "series"), static_cast<std::uint64_t>(size->number), TextOf(item, "sha256")});
        }
    }
    r.safekeepingFile = TextOf(v, "safekeeping_file");
    return r;
}

std::optional<HistoryRecord> ParseHistoryLine(std::string_view line) {
    const auto value = JsonReader::Parse(line);
    if (!value) return std::nullopt;
    return HistoryRecordFrom(*value);
}

HistoryStore::HistoryStore() : folder_(DefaultStateFolder()) {}
HistoryStore::HistoryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The caller must hold history.lock. The file is renamed aside only when it is non-empty and this
// line would pass maxBytes. For example, with maxBytes 1000, a size of 990 and a line of 20 bytes,
// the rename replaces the older rotated file and the line starts a new file. An empty file is
// never rotated, so an oversized line is still written.
bool HistoryStore::AppendLocked(const std::string& line, std::string& error) {
    const auto size = RegularFileSize(file(), error);
    if (!size) return false;
    if (*size > 0 && *size + line.size() > maxBytes && !RenameReplacing(file(), rotated(), error)) return false;
    return AppendToFile(file(), line, error);
}

bool HistoryStore::Append(const HistoryRecord& record, std::string& error) {
    if (folder_.empty()) {
        error = "no state folder to keep the history in";
        return false;
    }
    if (!MakeStateFolder(folder_, error)) return false;
    // The lock object lives until this function returns, so the size check, the rotation and the
    // append all happen under it.
    auto lock = FileLock::Take(folder_ / "history.lock", true, true, error);
    if (!lock) return false;
    return AppendLocked(HistoryLine(record) + "\n", error);
}

HistoryContents HistoryStore::Read() const {
    HistoryContents contents;
    if (folder_.empty()) return contents;
    // Never between a rotation's rename and the append after it: each line is read once. No lock
    // file means nothing was ever written.
    std::string error;
    // The result is not checked, so the read goes ahead even when no lock was taken. Reading the
    // rotated file first puts the older lines first.
    const auto lock = FileLock::Take(folder_ / "history.lock", true, false, error);
    ReadFileLines(rotated(), contents);
    const std::string rotatedProblem = contents.problem;
    ReadFileLines(file(), contents);
    // The current file's problem takes precedence; the rotated file's problem is reported only
    // when the current file had none.
    if (contents.problem.empty()) contents.problem = rotatedProblem;
    return contents;
}

void HistoryStore::FoldKilledRuns(std::vector<std::string>& notes) {
    std::error_code ec;
    if (folder_.empty() || !std::filesystem::is_directory(journalFolder(), ec)) return;
    std::string error;
    // One history lock covers the whole fold, and each append goes through AppendLocked under it.
    auto historyLock = FileLock::Take(folder_ / "history.lock", true, true, error);
    if (!historyLock) {
        notes.push_back("the history cannot be locked: " + error);
        return;
    }
    std::vector<std::filesystem::path> journals;
    for (std::filesystem::directory_iterator it(journalFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") journals.push_back(it->path());
    }
    for (const auto& journal : journals) {
        std::filesystem::path lockFile = journal;
        lockFile.replace_extension(".lock");
        // Held: its run goes on. Missing: its run ended between its last words and this look.
        std::string lockError;
        // If the lock is not taken and the lock file still exists, the run is treated as alive and
        // left alone.
        auto runLock = FileLock::Take(lockFile, false, false, lockError);
        if (!runLock && std::filesystem::exists(lockFile, ec)) continue;
        bool missing = false;
        const auto text = ReadRegularFile(journal, kJournalLimit, missing, error);
        if (missing) continue;
        std::optional<HistoryRecord> record;
        if (text) record = ParseHistoryLine(*text);
        if (!record) {
            notes.push_back("a damaged run journal was removed: " + journal.string());
        } else {
            // The journal's `ended` stays the time of its last Update, the last moment the run was
            // known to be going.
            record->outcome = "killed";
            record->exitStatus.reset();
            if (!AppendLocked(HistoryLine(*record) + "\n", error)) {
                notes.push_back("a killed run could not be added to the history: " + error);
                // The journal is kept, so a later fold can try to add it again.
                continue;
            }
            notes.push_back("a run of " + record->program + " started " + record->started +
                            " ended without a word after " + record->lastStep + "; it is in the history as killed");
        }
        // A journal that is damaged or has been added to the history is removed, and its lock file
        // after it.
        std::filesystem::remove(journal, ec);
        std::filesystem::remove(lockFile, ec);
    }
}

struct RunJournal::Lock {
    FileLock held;
};

// End runs first, so a second Begin drops the previous journal. The process tag and random tag
// keep two journals of one process apart. The lock is taken before any journal is written, so
// FoldKilledRuns never finds this journal unlocked. If Update fails, the lock stays held until
// End.
bool RunJournal::Begin(const HistoryRecord& record, std::string& error) {
    End();
    const std::filesystem::path folder = store_.journalFolder();
    if (store_.folder().empty()) {
        error = "no state folder to keep the run's journal in";
        return false;
    }
    if (!MakeStateFolder(store_.folder(), error) || !MakeStateFolder(folder, error)) return false;
    id_ = ProcessTag() + "-" + RandomTag();
    auto held = FileLock::Take(folder / (id_ + ".lock"), false, true, error);
    if (!held) return false;
    lock_ = new Lock{std::move(*held)};
    return Update(record, error);
}

// Without a successful Begin this returns false and leaves `error` untouched. Every call rewrites
// the whole journal, marked running and stamped with the current time.
bool RunJournal::Update(const HistoryRecord& record, std::string& error) {
    if (!lock_) return false;
    HistoryRecord journal = record;
    journal.outcome = "running";
    journal.ended = UtcNow();
    return ReplaceWholeFile(store_.journalFolder() / (id_ + ".json"), HistoryLine(journal) + "\n", error);
}

// The journal is removed while its lock is still held, so a fold can never find it with a free
// lock. Deleting `lock_` releases the lock last.
void RunJournal::End() {
    if (!lock_) return;
    std::error_code ec;
    std::filesystem::remove(store_.journalFolder() / (id_ + ".json"), ec);
    std::filesystem::remove(store_.journalFolder() / (id_ + ".lock"), ec);
    delete lock_;
    lock_ = nullptr;
}

}  // namespace hr5::state

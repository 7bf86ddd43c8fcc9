// The relay-area files' record, names and choice, the same on every system; the file primitives are
// the platform's (RelayAreaFiles.h).
#include "state/RelayAreaStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "state/RelayAreaFiles.h"
#include "state/RunHistory.h"

namespace hr5::state {
namespace {

// The first line of every file. LoadRelayAreaFile stops at any other first line, so such a file is
// refused as not whole.
constexpr char kHeader[] = "hr5cpu relay areas 1";
// The exact lengths the loaded areas must have after unescaping. A field that was cut or padded
// makes the whole file refused.
constexpr std::size_t kLAreaLength = 4096;
constexpr std::size_t kRAreaLength = 8192;
// In the worst case each area byte is escaped to three characters: (4096 + 8192) × 3 = 36864, plus
// the keys and other fields. ReadRegularFile refuses anything larger.
constexpr std::uint64_t kMaxFileSize = 64 * 1024;  // a whole record is under 40 KiB even with every byte escaped

// One field per line: bytes outside printable ASCII, and '%', as %XX, so that any reply keeps its
// bytes and no field can end a line.
std::string Escape(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // A newline byte becomes "%0A", '%' becomes "%25" and 0xFF becomes "%FF". The hex digits
        // are capitals, the only ones Unescape accepts.
        if (c >= 0x20 && c < 0x7f && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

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
        // A '%' needs two more characters: "%4" at the end of a field has size 2 and i + 2 = 2, so
        // the field is damaged.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%7E" gives 7 × 16 + 14 = 126.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// "2026-12-13T02:29:44Z" as "20261213T022944Z", for file names that sort in the order of saving.
std::string FileStamp() {
    // Dropping '-' and ':' keeps the digits, 'T' and 'Z' in place. UtcNow's fixed-width fields
    // then make text order the same as time order, to the second.
    std::string stamp = UtcNow();
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    return stamp;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    // The path's UTF-8 bytes are copied unchanged from char8_t into char.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string UtcNow() {
    using namespace std::chrono;
    // Midnight of the current day is subtracted from the time, so hh_mm_ss holds the time of day,
    // with hours from 0 to 23.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// The record is taken by value, so filling in `savedAt` leaves the caller's copy unchanged.
std::optional<std::filesystem::path> SaveRelayAreaFile(RelayAreaRecord record, std::string& error) {
    const std::filesystem::path folder = RelayAreaFolder();
    if (folder.empty()) {
        error = "no state folder to keep them in";
        return std::nullopt;
    }
    // The parent is made and then the folder; either failure returns with the `error`
    // MakeStateFolder set.
    if (!MakeStateFolder(folder.parent_path(), error) || !MakeStateFolder(folder, error)) return std::nullopt;
    // A time the caller already set is kept; otherwise the record is stamped now.
    if (record.savedAt.empty()) record.savedAt = UtcNow();
    const std::string purpose = record.backup ? "backup" : "update";
    std::string text = std::string(kHeader) + "\n";
    // One "key: escaped value" line per field, in a fixed order. The loader accepts the keys in
    // any order and skips keys it does not know.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"saved", &record.savedAt}, {"port", &record.port},
          {"place", &record.place}, {"model_code", &record.modelCode}, {"model", &record.model},
          {"version", &record.version}, {"purpose", &purpose}, {"l_area", &record.lArea}, {"r_area", &record.rArea}}) {
        text += std::string(key) + ": " + Escape(*value) + "\n";
    }

    const auto temporary = WriteFlushedTemporary(folder, text, error);
    if (!temporary) return std::nullopt;
    // A new name for every save, never replacing an earlier file that was not written back.
    const std::string stem = FileStamp() + "-" + ProcessTag();
    // Up to 100 names are tried: the stem with -00 through -99. A name that is taken moves on to
    // the next number, so a second save in the same second by the same process gets -01. A failure
    // stops the attempts.
    for (int n = 0; n < 100; ++n) {
        // Numbered from 00, so that names sort in the order of saving.
        const std::string number = (n < 10 ? "-0" : "-") + std::to_string(n);
        std::filesystem::path target = folder / (stem + number + ".relay-areas");
        const Placed placed = PlaceUnderNewName(*temporary, target, error);
        if (placed == Placed::Yes) return target;
        if (placed == Placed::Failed) break;
    }
    // A message from a failed placement is kept. The temporary file was never placed, so it is
    // removed.
    if (error.empty()) error = "cannot name the file in " + PathText(folder);
    RemoveOneFile(*temporary);
    return std::nullopt;
}

std::optional<RelayAreaRecord> LoadRelayAreaFile(const std::filesystem::path& file, std::string& error) {
    // A link, a folder or a device in the folder is refused before it is opened.
    bool missing = false;
    std::string why;
    // The reason and the missing flag are dropped, so every cause gives the same message.
    const auto text = ReadRegularFile(file, kMaxFileSize, missing, why);
    if (!text) {
        error = PathText(file) + " is not a relay-area file (not a regular file of at most 64 KiB)";
        return std::nullopt;
    }
    RelayAreaRecord record;
    record.file = file;
    std::string_view rest = *text;
    bool headerSeen = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Dropping an unterminated last line means a cut-off r_area is never read; the length
        // check below then refuses the file.
        if (end == std::string_view::npos) break;  // a last line without its end was cut off
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!headerSeen) {
            headerSeen = line == kHeader;
            if (!headerSeen) break;
            continue;
        }
        const std::size_t colon = line.find(": ");
        // A line without ": " is skipped. Only the first ": " separates the key, so a value may
        // itself contain ": ".
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const auto value = Unescape(line.substr(colon + 2));
        if (!value) {
            error = PathText(file) + ": a damaged field '" + std::string(key) + "'";
            return std::nullopt;
        }
        // A later line with the same key replaces an earlier one. Any purpose other than "backup"
        // reads as an update file.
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
    if (!headerSeen || record.lArea.size() != kLAreaLength || record.rArea.size() != kRAreaLength) {
        error = PathText(file) + " is not a whole relay-area file";
        return std::nullopt;
    }
    return record;
}

std::vector<RelayAreaRecord> ListRelayAreaFiles() {
    std::vector<RelayAreaRecord> records;
    const std::filesystem::path folder = RelayAreaFolder();
    std::error_code ec;
    // A missing or unreadable folder gives an empty list rather than an error.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return records;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".relay-areas") continue;
        std::string ignored;
        // A file that fails to load is left out without a note.
        if (auto record = LoadRelayAreaFile(entry.path(), ignored)) records.push_back(std::move(*record));
    }
    // Names begin with the save stamp, so this sorts oldest first; saves in the same second are
    // ordered by process tag and then by number.
    std::sort(records.begin(), records.end(), [](const RelayAreaRecord& a, const RelayAreaRecord& b) {
        return a.file.filename() < b.file.filename();
    });
    return records;
}

std::vector<RelayAreaRecord> FindUnwrittenRelayAreas(std::string_view place, std::string_view port) {
    std::vector<RelayAreaRecord> found;
    for (auto& record : ListRelayAreaFiles()) {
        if (record.backup) continue;
        // A port name says nothing about the unit once either side knows where it hangs.
        const bool match = !place.empty() || !record.place.empty() ? record.place == place
                                                                   : !port.empty() && record.port == port;
        if (match) found.push_back(std::move(record));
    }
    return found;
}

// An empty path is refused without touching the file system.
bool RemoveRelayAreaFile(const std::filesystem::path& file) { return !file.empty() && RemoveOneFile(file); }

}  // namespace hr5::state

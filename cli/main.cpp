// hr5cpu-vup: the wizard's sequences on a terminal, for scripts, SSH and tests.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/TerminalOperator.h"
#include "cli/Trace.h"
#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "model/ModelTables.h"
#include "model/Sha256.h"
#include "model/TextCodec.h"
#include "model/VersionText.h"
#include "protocol/RelayAreas.h"
#include "protocol/StatusCommands.h"
#include "resources/ResourceLibraries.h"
#include "state/PortLock.h"
#include "state/RelayAreaStore.h"
#include "wizard/Ids.h"
#include "wizard/Wizard.h"

#include <hr5/BuildConfig.h>

namespace hr5::cli {
namespace {

using namespace wizard;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRestoreFailed = 3;
constexpr int kExitNothingToDo = 4;
constexpr int kExitDeclined = 5;
constexpr int kExitInterrupted = 6;

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

void ListenForStopSignals() { InstallStopHandlers(OnStopSignal); }

// The one place where the way a run ended becomes the exit status.
int ExitStatusOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Completed: return kExitOk;
        case RunOutcome::CompletedRelaysNotRestored: return kExitRestoreFailed;
        case RunOutcome::NothingToDo: return kExitNothingToDo;
        case RunOutcome::Declined: return kExitDeclined;
        case RunOutcome::Interrupted: return kExitInterrupted;
        case RunOutcome::None:
        case RunOutcome::Failed: break;
    }
    return kExitFailure;
}

const char kUsage[] = R"(Usage:
  hr5cpu-vup [--lib-dir DIR] [--json] ports
      One line per controller port, in discovery order: PORT<TAB>DESCRIPTION, and <TAB>PLACE
      where the port's physical place is known. Exit status 1 when the folder of registered ports
      cannot be used (the reason goes to standard error).
  hr5cpu-vup [--lib-dir DIR] [--json] [--trace FILE] identify [--port PORT]
      Status request and STRD 00; prints "key: value" lines: port, model_code, model,
      version_text, version, kind, series, target, run.
  hr5cpu-vup [--lib-dir DIR] [--trace FILE] update [--port PORT] [--yes] [--skip-mode-check]
      The connect sequence, the mode check confirmation (unless --skip-mode-check), the
      version-up run with its real timing, and the final message.
  hr5cpu-vup relay-areas list
      The relay-area files kept from runs that did not write the areas back (and from `save`):
      FILE<TAB>SAVED<TAB>PORT<TAB>PLACE<TAB>MODEL<TAB>VERSION, oldest first.
  hr5cpu-vup relay-areas save [--port PORT]
      Reads the relay areas of a V2 unit that is not running into a new file, as a backup.
  hr5cpu-vup relay-areas restore FILE [--port PORT] [--yes]
      Identifies the unit (by default the port the file names, or the port now at its place),
      shows its model and version and asks, writes the file's areas into it, reads them again to
      verify, then removes the file. A unit running, in update mode, of another model or of the
      LC kind is refused.
  hr5cpu-vup [--lib-dir DIR] [--json] inspect
      Loads the firmware library and prints its path and SHA-256, then each of its four images:
      id, size, check result, SHA-256 ("-" for an image that fails its check).

Options:
  --lib-dir DIR        where the language and firmware libraries are (default: this program's folder)
  --port PORT          a port as `ports` prints it (ttyACM0) or an absolute device path; it
                       names the unit for the whole run: after the restart in update mode only
                       this port, or the port at its place, is used. Without it, ports are
                       discovered as the wizard does
  --yes                update, relay-areas restore: take the positive answer of every question
                       (a unit that does not come back is retried twice, then the run ends)
  --skip-mode-check    go straight to the version-up run (the wizard's second route)
  --json               ports, identify, inspect: one JSON document on standard output, ended by a
                       newline, errors included ({"ok": false, "error": {...}}); nothing else is
                       printed there
  --trace FILE         identify, update: write every frame sent and every reply received to FILE,
                       timestamped, in hex and as text, with its direction and result code;
                       FILE is a new file or a regular file of your own (emptied, made 0600)
  -h, --help           this text
  --version            the program's version

Every message box is printed on standard output as "== " + caption (the program's name for a
message without one), then its text. A question then reads one line from standard input: y, yes,
ok or retry answer it positively, anything else (or end of input) negatively. Progress goes to
standard error.

Environment:
  HR5CPU_VUP_TIME_SCALE  a factor above 0 and at most 1 that shortens the page timers of `update`
                         (for tests); anything else is a usage error
  XDG_STATE_HOME         relay-area files go to $XDG_STATE_HOME/hr5cpu/relay-areas/ (default
                         ~/.local/state/hr5cpu/relay-areas/)
  HR5CPU_LOCK_DIR        for tests only: the folder of port lock files instead of /run/lock

Relay areas: before updating a V2 unit its relay areas are read and kept in a file (mode 0600) of
the folder above until they are written back after the update. A run that ends before that names
the file on standard error with the command that writes it back (relay-areas restore).

The port is held for the whole run by a lock file LCK..<device> in /run/lock, as terminal programs
take it: another run, or a program holding that lock, is refused as "in use", with the holder named.

SIGINT, SIGTERM and SIGHUP stop a run at the next point between two exchanges with the unit: the
port is closed, the staging folder removed, a relay-area file kept, and standard error says what
state the unit may be in. A closed standard output does not stop a run.

Texts from the language library and from devices are shown with their control characters
replaced. `update` refuses a language library that lacks a text it would show.

Exit status:
  0  the update completed         3  completed, but the relay areas could not be written back
  1  any other failure            4  nothing to do: the unit carries newer firmware
  2  a usage error                5  the operator declined a question
                                  6  stopped by SIGINT, SIGTERM or SIGHUP
)";

struct Options {
    std::string command;
    std::optional<std::filesystem::path> libDir;
    std::string port;
    bool yes = false;
    bool skipModeCheck = false;
    bool json = false;
    std::string traceFile;
    std::vector<std::string> operands;  // after the command: relay-areas' own words
};

// Texts from a library, a device or the unit, made safe for a terminal.
std::string Show(std::u16string_view text, bool lineBreaks = false) { return Utf8(ShowableText(text, lineBreaks)); }
std::string ShowBytes(std::string_view utf8) { return Show(DeviceText(utf8)); }

// {"ok":false,<fields>"error":{"message":...[,"code":n,"name":"RC_..."]}}
std::string JsonFailure(std::string_view message, std::string_view fields = {},
                        std::optional<ResultCode> rc = std::nullopt) {
    std::string out = "{\"ok\":false,";
    out += fields;
    out += "\"error\":{\"message\":" + JsonString(message);
    if (rc) out += ",\"code\":" + std::to_string(*rc) + ",\"name\":" + JsonString(ResultCodeName(*rc));
    return out + "}}";
}

// HR5CPU_VUP_TIME_SCALE: a finite factor above 0 and at most 1, written as a plain number; nothing
// for anything else (an infinite or huge factor would overflow the timers' arithmetic).
std::optional<double> ParseTimeScale(const char* text) {
    if (!text || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || !(value > 0.0) || value > 1.0) {
        return std::nullopt;
    }
    return value;
}

// The texts `update` may show: every caption and text of the pages' message boxes, the version-up
// page's status lines and the resource messages.
constexpr std::uint32_t kShownStringIds[] = {
    20003, 20006, 20007, 20008, 20009, 20010, 20011, 20012, 20013, 20014, 20015, 20016, 20018,
    25000, 25001, 25002, 25003, 25004, 25005, 25006, 25007, 25008, 25009, 25010, 25011, 25012, 25013,
    25014, 25015, 25016, 25017, 25018, 25019, 25020, 25021, 25022, 25023, 25024, 25025, 25026, 25027};

// The ids among `ids` whose text the library lacks or holds empty.
std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::span<const std::uint32_t> ids) {
    std::vector<std::uint32_t> missing;
    for (std::uint32_t id : ids) {
        if (library.String(id).empty()) missing.push_back(id);
    }
    return missing;
}
std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::initializer_list<std::uint32_t> ids) {
    return MissingStrings(library, std::span<const std::uint32_t>(ids.begin(), ids.size()));
}

// Opens --trace FILE and hooks it to the link; false (with the reason on standard error) when it cannot.
bool StartTrace(const Options& o, TraceFile& trace, UnitLink& link) {
    if (o.traceFile.empty()) return true;
    std::string error;
    if (!trace.Open(o.traceFile, "hr5cpu-vup " + o.command + " trace", error)) {
        if (o.json) {
            std::cout << JsonFailure(error) << "\n";
        } else {
            std::cerr << "hr5cpu-vup: " << ShowBytes(error) << "\n";
        }
        return false;
    }
    trace.Attach(link);
    return true;
}

std::u16string Wide(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

std::optional<std::filesystem::path> LibraryDirectory(const Options& o) {
    if (o.libDir) return std::filesystem::absolute(*o.libDir);
    return ExeDirectory();
}

void PrintBox(const LanguageLibrary* library, const ResourceMessage& message) {
    if (message.IsLiteral() || !library) {
        PrintMessage(std::cout, {}, Show(message.literalText, true));
        return;
    }
    PrintMessage(std::cout, Show(library->String(message.captionId)), Show(library->String(message.textId), true));
}

ResourceMessage ResourceBox(const MessageBoxSpec& spec) {
    ResourceMessage box;
    box.textId = static_cast<std::uint32_t>(spec.text);
    box.captionId = static_cast<std::uint32_t>(spec.caption);
    box.style = spec.style;
    return box;
}

std::optional<LanguageLibrary> OpenLanguage(const Options& o) {
    const auto dir = LibraryDirectory(o);
    const LanguageIndex index = ProbeLanguageLibrary(dir);
    if (index >= kLanguageNotFound) {
        PrintMessage(std::cout, {}, Utf8(kLanguageNotFoundText));
        return std::nullopt;
    }
    auto loaded = LoadLanguageLibrary(index, dir);
    if (!loaded.library) {
        PrintBox(nullptr, loaded.message);
        if (!loaded.detail.empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(loaded.detail) << "\n";
        return std::nullopt;
    }
    return std::move(loaded.library);
}

// What the system said when the port would not open, as the operator can act on it; nothing when
// it said nothing. Told from the error kept by the open itself, without trying the port again.
void OpenFailureHint(const UnitLink& link, std::u16string_view port) {
    const std::string hint = OpenFailureText(link.openFailure, ShowBytes(link.portPath), Show(port));
    if (!hint.empty()) std::cerr << "hr5cpu-vup: " << hint << "\n";
}

// Ports that could not be listed are named with the reason; true when all could be.
bool ReportPortRegistry() {
    const std::string problem = PlatformPortsProblem();
    if (problem.empty()) return true;
    std::cerr << "hr5cpu-vup: the registered ports cannot be read: " << ShowBytes(problem) << "\n";
    return false;
}

int Ports(const Options& o) {
    ControllerPorts ports;
    FindControllerPorts(ports);
    const bool registryRead = ReportPortRegistry();
    const std::size_t count = std::min(ports.portNames.size(), ports.descriptions.size());
    ports.places.resize(count);
    if (o.json) {
        std::string out = "\"ports\":[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += ",";
            out += "{\"port\":" + JsonString(Utf8(ports.portNames[i])) + ",\"description\":" +
                   JsonString(Utf8(ports.descriptions[i])) + ",\"place\":" + JsonString(Show(ports.places[i])) +
                   "}";
        }
        out += "]";
        if (registryRead) {
            std::cout << "{\"ok\":true," << out << "}\n";
        } else {
            std::cout << JsonFailure("the registered ports cannot be read: " + PlatformPortsProblem(), out + ",")
                      << "\n";
        }
        return registryRead ? kExitOk : kExitFailure;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::cout << Show(ports.portNames[i]) << "\t" << Show(ports.descriptions[i]);
        if (!ports.places[i].empty()) std::cout << "\t" << Show(ports.places[i]);
        std::cout << "\n";
    }
    return registryRead ? kExitOk : kExitFailure;
}

// Where the port the operator named hangs, as discovery lists it: by its name, else by the device it
// opens (ttyACM0 and its /dev/serial/by-id/ link are one port). Empty where unknown.
std::u16string PlaceOfNamedPort(const std::u16string& port) {
    ControllerPorts listed;
    FindControllerPorts(listed);
    const std::size_t count = std::min(listed.portNames.size(), listed.places.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (listed.portNames[i] == port) return listed.places[i];
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!listed.portNames[i].empty() && SamePortDevice(listed.portNames[i], port)) return listed.places[i];
    }
    return {};
}

// The port the connect page would take: --port, else the one controller port discovered. When there
// is none to take, `failure` holds the message the connect page would show.
std::optional<std::u16string> ChoosePort(const Options& o, const LanguageLibrary* library, std::string& failure) {
    if (!o.port.empty()) return Wide(o.port);
    std::vector<std::u16string> names;
    std::vector<std::u16string> descriptions;
    FindControllerPorts(names, descriptions);
    ReportPortRegistry();
    int controllers = 0;
    for (const auto& d : descriptions) controllers += MatchesControllerPrefix(d) ? 1 : 0;
    ResourceMessage box;
    if (names.empty() || names.front().empty()) {
        box = ResourceBox(C1);
        failure = "no controller port found";
    } else if (controllers > 1) {
        box = ResourceBox(C2);
        failure = "several controller ports found; choose one with --port";
    } else {
        return names.front();
    }
    if (library) {
        failure = Show(library->String(box.textId), true);
        if (!o.json) PrintBox(library, box);
    } else if (!o.json) {
        std::cerr << "hr5cpu-vup: " << failure << "\n";
    }
    return std::nullopt;
}

// A port refused because another process holds its lock file: who.
void ReportLockHolder(const state::PortLocks& locks, std::u16string_view port) {
    if (locks.holderPid <= 0) return;
    std::cerr << "hr5cpu-vup: " << Show(port) << " is in use: process " << state::DescribeProcess(locks.holderPid)
              << " holds its lock file in " << state::PortLockFolder().string() << "\n";
}

int Identify(const Options& o) {
    const auto dir = LibraryDirectory(o);
    std::optional<LanguageLibrary> library;
    if (ProbeLanguageLibrary(dir) < kLanguageNotFound) library = LoadLanguageLibrary(ProbeLanguageLibrary(dir), dir).library;
    // Its messages only when it has them; the English ones otherwise.
    if (library && !MissingStrings(*library, {C1.text, C1.caption, C2.text, C2.caption}).empty()) library.reset();
    std::string failure;
    const auto port = ChoosePort(o, library ? &*library : nullptr, failure);
    if (!port) {
        if (o.json) std::cout << JsonFailure(failure) << "\n";
        return kExitFailure;
    }

    UnitLink link;
    TraceFile trace;
    if (!StartTrace(o, trace, link)) return kExitFailure;
    const auto reportTrace = [&trace] {
        if (!trace.Problem().empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(trace.Problem()) << "\n";
    };
    // Not in the middle of another run, the restart wait included.
    state::PortLocks locks;
    const std::string device = UnitLink::DevicePathOf(*port);
    const bool locked = device.empty() || locks.Lock(device) != state::PortLocks::Result::InUse;
    ResultCode rc = locked ? link.Open(*port) : RC_PORT_IN_USE;
    if (!locked) ReportLockHolder(locks, *port);
    UnitStatus status;
    RunStatus run;
    if (rc == RC_OK) {
        rc = RequestRunStatus(link, run);
        if (rc == RC_OK) {
            status.runFlag = run.runFlag;
            rc = ReadUnitStatus(link, status);
        }
    } else if (locked) {
        OpenFailureHint(link, *port);
    }
    link.Close();
    reportTrace();
    const std::string portField = "\"port\":" + JsonString(Utf8(*port)) + ",";
    if (rc != RC_OK && rc != RC_UNIT_ERROR_42) {
        if (o.json) {
            std::cout << JsonFailure("identify failed", portField, rc) << "\n";
        } else {
            std::cout << "port: " << Show(*port) << "\n";
            std::cerr << "hr5cpu-vup: identify failed: " << ResultCodeName(rc) << " (" << rc << ")\n";
        }
        return kExitFailure;
    }
    const bool updateMode = rc == RC_UNIT_ERROR_42;
    const std::string version = status.versionText.empty() ? "" : Utf8(UnitVersionDisplay(status.versionText));
    if (o.json) {
        std::cout << "{\"ok\":true," << portField
                  << "\"model_code\":" << JsonString(Utf8(status.modelCode))
                  << ",\"model\":" << JsonString(Utf8(ModelName(status.modelCode)))
                  << ",\"version_text\":" << JsonString(Utf8(status.versionText))
                  << ",\"version\":" << JsonString(version)
                  << ",\"kind\":" << link.unitKind
                  << ",\"series\":" << JsonString(Utf8(FirmwareSeries(link.unitKind)))
                  << ",\"target\":" << JsonString(Utf8(TargetVersion(link.unitKind)))
                  << ",\"run\":" << (!updateMode && status.runFlag ? "true" : "false")
                  << ",\"update_mode\":" << (updateMode ? "true" : "false") << "}\n";
        return kExitOk;
    }
    std::cout << "port: " << Show(*port) << "\n"
              << "model_code: " << Show(status.modelCode) << "\n"
              << "model: " << Show(ModelName(status.modelCode)) << "\n"
              << "version_text: " << Show(status.versionText) << "\n"
              << "version: " << ShowBytes(version) << "\n"
              << "kind: " << link.unitKind << "\n"
              << "series: " << Utf8(FirmwareSeries(link.unitKind)) << "\n"
              << "target: " << Utf8(TargetVersion(link.unitKind)) << "\n"
              << "run: " << (updateMode ? "update-mode" : (status.runFlag ? "1" : "0")) << "\n";
    return kExitOk;
}

int Inspect(const Options& o) {
    const auto dir = LibraryDirectory(o);
    const auto path = dir ? FindLibraryFile(*dir, kFirmwareLibraryName) : std::nullopt;
    if (!path) {
        if (o.json) {
            std::cout << JsonFailure(Utf8(kFirmwareLibraryFailureText), "\"library\":null,") << "\n";
        } else {
            PrintMessage(std::cout, {}, Utf8(kFirmwareLibraryFailureText));
        }
        return kExitFailure;
    }
    const std::string libraryField = "\"library\":" + JsonString(PathUtf8(*path)) + ",";
    auto loaded = PeFile::Load(*path);
    if (!loaded.file) {
        if (o.json) {
            std::cout << JsonFailure(Utf8(kFirmwareLibraryFailureText) + " " + loaded.error, libraryField) << "\n";
        } else {
            PrintMessage(std::cout, {}, Utf8(kFirmwareLibraryFailureText));
            std::cerr << "hr5cpu-vup: " << ShowBytes(loaded.error) << "\n";
        }
        return kExitFailure;
    }
    // The fingerprints are of the bytes read, the same the images are taken from.
    const std::string librarySha256 = Sha256Hex(loaded.file->Contents());
    if (!o.json) std::cout << "library: " << ShowBytes(PathUtf8(*path)) << "\nlibrary_sha256: " << librarySha256 << "\n";
    bool allGood = true;
    std::string images;
    for (std::uint16_t id : {kImageV4Id, kImageV3Id, kImageLCId, kSecondImageId}) {
        std::uint32_t size = 0;
        std::uint32_t messageId = 0;
        const std::uint8_t* data = id == kSecondImageId ? LoadSecondImage(*loaded.file, size, messageId)
                                                         : LoadBlockImage(*loaded.file, id, size, messageId);
        const char* result = data ? "ok" : messageId == kMsgDatMissing ? "missing"
                                         : messageId == kMsgDatUnreadable ? "not wholly in the file"
                                                                          : "bad size";
        const std::string sha256 = data ? Sha256Hex({data, size}) : "";
        allGood = allGood && data != nullptr;
        if (o.json) {
            if (!images.empty()) images += ",";
            images += "{\"id\":" + std::to_string(id) + ",\"size\":" + std::to_string(size) +
                      ",\"result\":" + JsonString(result) +
                      ",\"sha256\":" + (data ? JsonString(sha256) : "null") + "}";
        } else {
            std::cout << id << "\t" << size << "\t" << result << "\t" << (data ? sha256 : "-") << "\n";
        }
    }
    if (o.json) {
        std::cout << "{\"ok\":" << (allGood ? "true" : "false") << "," << libraryField
                  << "\"library_sha256\":" << JsonString(librarySha256) << ",\"images\":[" << images << "]}\n";
    }
    return allGood ? kExitOk : kExitFailure;
}

// Relay areas that were read and are not back in the unit: where they are and how to write them back.
void ReportRelayAreaFile(const std::string& file, std::u16string_view port) {
    if (file.empty()) return;
    std::cerr << "hr5cpu-vup: the relay areas read from the unit were not written back; they are kept in\n  "
              << ShowBytes(file) << "\nWrite them back, once the unit answers again, with:\n  hr5cpu-vup relay-areas restore '"
              << ShowBytes(file) << "'";
    if (!port.empty()) std::cerr << " --port '" << Show(port) << "'";
    std::cerr << "\n";
}

// relay-areas: the files kept and the unit the areas go to or come from.
int RelayAreasList() {
    for (const auto& record : state::ListRelayAreaFiles()) {
        std::cout << ShowBytes(record.file.string()) << "\t" << ShowBytes(record.savedAt) << "\t"
                  << ShowBytes(record.port) << "\t" << ShowBytes(record.place) << "\t" << ShowBytes(record.model)
                  << "\t" << ShowBytes(record.version) << "\n";
    }
    return kExitOk;
}

// Holds the port for the command, opens it and identifies the unit, refusing one whose relay areas
// this tool may not touch. The link stays open on success; otherwise the reason is on standard error.
bool OpenUnitForRelayAreas(const std::u16string& port, state::PortLocks& locks, UnitLink& link, UnitStatus& status) {
    const std::string device = UnitLink::DevicePathOf(port);
    if (!device.empty() && locks.Lock(device) == state::PortLocks::Result::InUse) {
        ReportLockHolder(locks, port);
        return false;
    }
    ResultCode rc = link.Open(port);
    if (rc != RC_OK) {
        std::cerr << "hr5cpu-vup: " << Show(port) << " would not open: " << ResultCodeName(rc) << "\n";
        OpenFailureHint(link, port);
        return false;
    }
    RunStatus run;
    rc = RequestRunStatus(link, run);
    if (rc == RC_OK) {
        status.runFlag = run.runFlag;
        rc = ReadUnitStatus(link, status);
    }
    const char* refusal = nullptr;
    if (rc == RC_UNIT_ERROR_42) {
        refusal = "the unit is in update mode; finish the update first (hr5cpu-vup update)";
    } else if (rc != RC_OK) {
        std::cerr << "hr5cpu-vup: identify failed: " << ResultCodeName(rc) << " (" << rc << ")\n";
    } else if (status.runFlag == 1) {
        refusal = "the unit is in run mode; switch it to stop mode first";
    } else if (link.unitKind == 1) {
        refusal = "the unit is of the LC kind, which keeps no relay areas of this kind";
    }
    if (refusal) std::cerr << "hr5cpu-vup: " << refusal << "\n";
    if (rc == RC_OK && !refusal) return true;
    link.Close();
    return false;
}

void ShowUnit(const std::u16string& port, const UnitStatus& status) {
    std::cout << "port: " << Show(port) << "\nmodel: " << Show(ModelName(status.modelCode))
              << "\nversion: " << Show(UnitVersionDisplay(status.versionText)) << "\n";
}

int RelayAreasSave(const Options& o) {
    std::string failure;
    const auto port = ChoosePort(o, nullptr, failure);
    if (!port) return kExitFailure;
    state::PortLocks locks;
    UnitLink link;
    UnitStatus status;
    if (!OpenUnitForRelayAreas(*port, locks, link, status)) return kExitFailure;
    if (SeriesOfVersion(link.unitKind, status.versionText) != kSeriesV2) {
        link.Close();
        std::cerr << "hr5cpu-vup: only a unit with V2 firmware has its relay areas saved\n";
        return kExitFailure;
    }
    ShowUnit(*port, status);
    const ResultCode rc = ReadRelayAreas(link);
    link.Close();
    if (rc != RC_OK) {
        std::cerr << "hr5cpu-vup: reading the relay areas failed: " << ResultCodeName(rc) << " (" << rc << ")\n";
        return kExitFailure;
    }
    state::RelayAreaRecord record;
    record.port = Utf8(*port);
    record.place = Utf8(PlaceOfNamedPort(*port));
    record.modelCode = Utf8(status.modelCode);
    record.model = Utf8(ModelName(status.modelCode));
    record.version = Utf8(status.versionText);
    record.lArea = link.lAreaText;
    record.rArea = link.rAreaText;
    std::string error;
    const auto file = state::SaveRelayAreaFile(std::move(record), error);
    if (!file) {
        std::cerr << "hr5cpu-vup: " << ShowBytes(error) << "\n";
        return kExitFailure;
    }
    std::cout << "saved: " << ShowBytes(file->string()) << "\n";
    return gStopSignal ? kExitInterrupted : kExitOk;
}

// The port a file's areas go back to: the one named, else the one now at the file's place, else
// the file's own port.
std::u16string RestorePort(const Options& o, const state::RelayAreaRecord& record) {
    if (!o.port.empty()) return Wide(o.port);
    const std::u16string place = DeviceText(record.place);
    if (!place.empty()) {
        ControllerPorts listed;
        FindControllerPorts(listed);
        for (std::size_t i = 0; i < listed.portNames.size() && i < listed.places.size(); ++i) {
            if (listed.places[i] == place) return listed.portNames[i];
        }
    }
    return DeviceText(record.port);
}

int RelayAreasRestore(const Options& o, const std::string& fileName) {
    std::string error;
    const auto record = state::LoadRelayAreaFile(fileName, error);
    if (!record) {
        std::cerr << "hr5cpu-vup: " << ShowBytes(error) << "\n";
        return kExitFailure;
    }
    const std::u16string port = RestorePort(o, *record);
    state::PortLocks locks;
    UnitLink link;
    UnitStatus status;
    if (!OpenUnitForRelayAreas(port, locks, link, status)) return kExitFailure;
    if (!record->modelCode.empty() && Utf8(status.modelCode) != record->modelCode) {
        link.Close();
        std::cerr << "hr5cpu-vup: the file was saved from a unit of model code " << ShowBytes(record->modelCode)
                  << ", this unit has " << Show(status.modelCode) << "\n";
        return kExitFailure;
    }
    ShowUnit(port, status);
    std::cout << "saved: " << ShowBytes(record->savedAt) << " from " << ShowBytes(record->model) << " version "
              << Show(UnitVersionDisplay(DeviceText(record->version))) << "\n";
    if (!o.yes) {
        // Not held open while the operator thinks.
        link.Close();
        std::cout << "Write these relay areas into the unit? [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer) || gStopSignal || (answer != "y" && answer != "yes")) {
            return gStopSignal ? kExitInterrupted : kExitDeclined;
        }
        if (!OpenUnitForRelayAreas(port, locks, link, status)) return kExitFailure;
    }
    link.lAreaText = record->lArea;
    link.rAreaText = record->rArea;
    ResultCode rc = WriteRelayAreas(link);
    // What the unit holds now decides, not the acknowledgements.
    if (rc == RC_OK) rc = ReadRelayAreas(link);
    link.Close();
    if (rc != RC_OK) {
        std::cerr << "hr5cpu-vup: writing the relay areas back failed: " << ResultCodeName(rc) << " (" << rc
                  << "); the file is kept\n";
        return kExitFailure;
    }
    if (link.lAreaText != record->lArea || link.rAreaText != record->rArea) {
        std::cerr << "hr5cpu-vup: the unit holds other relay areas than the file after writing them; the file is kept\n";
        return kExitFailure;
    }
    state::RemoveRelayAreaFile(record->file);
    std::cout << "written back and verified; " << ShowBytes(record->file.string()) << " removed\n";
    return kExitOk;
}

int Update(const Options& o) {
    auto library = OpenLanguage(o);
    if (!library) return kExitFailure;
    // A blank question must never be answered: a library without the texts is not used.
    if (const auto missing = MissingStrings(*library, kShownStringIds); !missing.empty()) {
        std::cerr << "hr5cpu-vup: the language library lacks texts it would show (string";
        for (std::uint32_t id : missing) std::cerr << " " << id;
        std::cerr << "); it is not used\n";
        return kExitFailure;
    }
    const auto modeCheckDialog = library->Dialog(PAGE_MODECHK);
    std::vector<std::u16string> modeCheckTexts;
    std::u16string modeCheckConfirmation;
    if (modeCheckDialog) {
        for (const auto& item : modeCheckDialog->items) {
            if (item.title.kind != NameOrOrdinal::Kind::Text || item.title.text.empty()) continue;
            if (item.ClassName() == u"Static") modeCheckTexts.push_back(item.title.text);
            if (item.id == ID_MODECHK_CONFIRM) modeCheckConfirmation = WithoutMnemonics(item.title.text);
        }
    }
    if (!o.skipModeCheck && modeCheckTexts.empty()) {
        std::cerr << "hr5cpu-vup: the language library lacks the texts of the mode check page (dialog "
                  << PAGE_MODECHK << "); it is not used\n";
        return kExitFailure;
    }
    const auto firmware = LoadFirmwareLibrary(LibraryDirectory(o));
    if (!firmware.ok) {
        PrintBox(&*library, firmware.message);
        if (!firmware.detail.empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(firmware.detail) << "\n";
        return kExitFailure;
    }

    TerminalOperator ui(*library, std::cin, std::cout, std::cerr, o.yes, StandardErrorIsTerminal());
    if (const char* scale = std::getenv("HR5CPU_VUP_TIME_SCALE")) ui.timeScale = ParseTimeScale(scale).value_or(1.0);
    PortFinder finder;
    if (!o.port.empty()) {
        // The port given is the one; the list only tells where it hangs, so that the unit is found
        // again there should it come back under another name.
        const std::u16string port = Wide(o.port);
        finder = [port](ControllerPorts& ports) { ports = {{port}, {port}, {PlaceOfNamedPort(port)}}; };
    }
    if (o.port.empty()) ReportPortRegistry();
    Wizard w(ui, ProbeLanguageLibrary(LibraryDirectory(o)), firmware.images, finder);
    TraceFile trace;
    if (!StartTrace(o, trace, w.link)) return kExitFailure;
    // However the run ends: why the port would not open, if it did not, and a transcript that is
    // incomplete.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[&] {
        ui.EndProgressLine();
        OpenFailureHint(w.link, w.selectedPort);
        ReportLockHolder(w.portLocks, w.selectedPort);
        if (!trace.Problem().empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(trace.Problem()) << "\n";
        if (w.runOutcome() == RunOutcome::Interrupted) {
            std::cerr << "hr5cpu-vup: stopped by " << StopSignalName(gStopSignal) << "; the port is closed.";
            if (const std::string note = w.UnitStateNote(); !note.empty()) std::cerr << " " << note;
            std::cerr << "\n";
        }
        if (!w.relayAreaProblem.empty()) {
            std::cerr << "hr5cpu-vup: the relay areas could not be kept in a file: " << ShowBytes(w.relayAreaProblem)
                      << "\n";
        }
        ReportRelayAreaFile(w.relayAreaFile, w.selectedPort);
    }};
    w.stopRequested = [] { return gStopSignal != 0; };
    // Every ending goes through here: a stop asked at a question or between pages ends the run now.
    const auto finish = [&](int status) {
        if (gStopSignal != 0) {
            w.Interrupt();
            return kExitInterrupted;
        }
        return status;
    };
    if (!o.port.empty()) {
        w.portNamed = true;
        w.findPortsAgain = [](ControllerPorts& ports) { FindControllerPorts(ports); };
    }
    w.StartWizard();
    auto runTimers = [&](int page) {
        while (!w.ended() && w.currentPage() == page && gStopSignal == 0 &&
               ui.RunNextTimer([&](int window, int id) { w.OnTimer(window, id); })) {
        }
    };

    // Pre-setup: starting the command is the operator's confirmation.
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    w.OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    w.OnCommand(kFrameWindow, ID_NEXT);

    // Connect.
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, o.skipModeCheck ? 1 : 0);
    w.OnCommand(kFrameWindow, ID_NEXT);
    if (!w.ended() && w.currentPage() == PAGE_CONNECT && ui.timers.empty()) {
        return finish(ExitStatusOf(w.runOutcome()));
    }
    runTimers(PAGE_CONNECT);
    if (w.ended()) {
        ui.EndProgressLine();
        return finish(ExitStatusOf(w.runOutcome()));
    }

    // Mode check.
    if (w.currentPage() == PAGE_MODECHK) {
        ui.EndProgressLine();
        for (const auto& text : modeCheckTexts) std::cout << Show(text, true) << "\n";
        std::cout << std::flush;
        // The check box's text is what the operator confirms.
        if (!ui.Ask(modeCheckConfirmation)) {
            w.RecordOutcome(RunOutcome::Declined);
            return finish(ExitStatusOf(w.runOutcome()));
        }
        ui.SetCheckState(PAGE_MODECHK, ID_MODECHK_CONFIRM, BST_CHECKED);
        w.OnCommand(PAGE_MODECHK, ID_MODECHK_CONFIRM);
        w.OnCommand(kFrameWindow, ID_NEXT);
    }
    if (w.currentPage() != PAGE_VERUP) return finish(kExitFailure);

    // Version-up.
    w.OnCommand(kFrameWindow, ID_NEXT);
    if (ui.timers.empty()) return finish(ExitStatusOf(w.runOutcome()));
    runTimers(PAGE_VERUP);
    ui.EndProgressLine();
    return finish(ExitStatusOf(w.runOutcome()));
}

int Main(int argc, char** argv) {
    // A reader that goes away (a pipe into head) must not end a run that has changed the unit; what
    // cannot be written is lost, nothing else.
    IgnoreLostOutput();
    Options o;
    for (int i = 1; i < argc; ++i) o.json = o.json || std::strcmp(argv[i], "--json") == 0;
    // A usage error: the text on standard error, and with --json a document on standard output too.
    auto usageError = [&](const std::string& message) {
        if (!message.empty()) std::cerr << "hr5cpu-vup: " << message << "\n";
        std::cerr << kUsage;
        if (o.json) std::cout << JsonFailure(message.empty() ? "usage error" : message) << "\n";
        return kExitUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return kExitOk;
        } else if (a == "--version") {
            std::cout << kProgramName << " " << build::kVersion << "\n";
            return kExitOk;
        } else if (a == "--lib-dir") {
            std::string dir;
            if (!value(dir) || dir.empty()) return usageError("--lib-dir needs a folder");
            o.libDir = PathFromUtf8(dir);
        } else if (a == "--port") {
            if (!value(o.port) || o.port.empty()) return usageError("--port needs a port");
        } else if (a == "--trace") {
            if (!value(o.traceFile) || o.traceFile.empty()) return usageError("--trace needs a file");
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--skip-mode-check") {
            o.skipModeCheck = true;
        } else if (!a.empty() && a[0] != '-' && o.command.empty()) {
            o.command = a;
        } else if (!a.empty() && a[0] != '-' && o.command == "relay-areas") {
            o.operands.push_back(a);
        } else {
            return usageError("unknown argument '" + a + "'");
        }
    }
    const bool known = o.command == "ports" || o.command == "identify" || o.command == "update" ||
                       o.command == "inspect" || o.command == "relay-areas";
    if (o.command.empty()) return usageError("");
    if (!known) return usageError("unknown command '" + o.command + "'");
    if (o.command == "relay-areas") {
        const std::string sub = o.operands.empty() ? "" : o.operands[0];
        const std::size_t operands = sub == "restore" ? 2 : 1;
        if ((sub != "list" && sub != "save" && sub != "restore") || o.operands.size() != operands) {
            return usageError("relay-areas takes list, save or restore FILE");
        }
        if (!o.port.empty() && sub == "list") return usageError("--port is for relay-areas save and restore");
        if (o.yes && sub != "restore") return usageError("--yes is for update and relay-areas restore");
        if (o.json || o.skipModeCheck || !o.traceFile.empty() || o.libDir) {
            return usageError("relay-areas takes --port and --yes only");
        }
        ListenForStopSignals();
        if (sub == "list") return RelayAreasList();
        if (sub == "save") return RelayAreasSave(o);
        return RelayAreasRestore(o, o.operands[1]);
    }
    const bool talksToUnit = o.command == "identify" || o.command == "update";
    if (!o.port.empty() && !talksToUnit) return usageError("--port is for identify and update");
    if (!o.traceFile.empty() && !talksToUnit) return usageError("--trace is for identify and update");
    if ((o.yes || o.skipModeCheck) && o.command != "update") {
        return usageError("--yes and --skip-mode-check are for update");
    }
    if (o.json && o.command == "update") return usageError("--json is for ports, identify and inspect");
    if (const char* scale = std::getenv("HR5CPU_VUP_TIME_SCALE"); scale && o.command == "update" && !ParseTimeScale(scale)) {
        return usageError("HR5CPU_VUP_TIME_SCALE must be a number above 0 and at most 1, not '" +
                          ShowBytes(scale) + "'");
    }
    if (o.command == "ports") return Ports(o);
    if (o.command == "identify") return Identify(o);
    if (o.command == "update") {
        ListenForStopSignals();
        return Update(o);
    }
    return Inspect(o);
}

}  // namespace
}  // namespace hr5::cli

int main(int argc, char** argv) {
    hr5::cli::PrepareConsole();
    std::vector<std::string> arguments = hr5::cli::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return hr5::cli::Main(static_cast<int>(arguments.size()), pointers.data());
}

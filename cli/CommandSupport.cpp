// What the commands of hr5cpu-vup share.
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
#include "cli/Commands.h"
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

using namespace wizard;

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
volatile std::sig_atomic_t gStopSignal = 0;

namespace {
extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

}  // namespace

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

std::string Show(std::u16string_view text, bool lineBreaks) { return Utf8(ShowableText(text, lineBreaks)); }
std::string ShowBytes(std::string_view utf8) { return Show(DeviceText(utf8)); }

// {"ok":false,<fields>"error":{"message":...[,"code":n,"name":"RC_..."]}}
std::string JsonFailure(std::string_view message, std::string_view fields,
                        std::optional<ResultCode> rc) {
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

void PrintBox(const LanguageLibrary* library, const ResourceMessage& message, std::ostream& out) {
    if (message.IsLiteral() || !library) {
        PrintMessage(out, {}, Show(message.literalText, true));
        return;
    }
    PrintMessage(out, Show(library->String(message.captionId)), Show(library->String(message.textId), true));
}

ResourceMessage ResourceBox(const MessageBoxSpec& shown) {
    ResourceMessage box;
    box.textId = static_cast<std::uint32_t>(shown.text);
    box.captionId = static_cast<std::uint32_t>(shown.caption);
    box.style = shown.style;
    return box;
}

std::optional<LanguageLibrary> OpenLanguage(const Options& o, std::ostream& out) {
    const auto dir = LibraryDirectory(o);
    const LanguageIndex index = ProbeLanguageLibrary(dir);
    if (index >= kLanguageNotFound) {
        PrintMessage(out, {}, Utf8(kLanguageNotFoundText));
        return std::nullopt;
    }
    auto loaded = LoadLanguageLibrary(index, dir);
    if (!loaded.library) {
        PrintBox(nullptr, loaded.message, out);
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

// Relay areas that were read and are not back in the unit: where they are and how to write them back.
void ReportRelayAreaFile(const std::string& file, std::u16string_view port) {
    if (file.empty()) return;
    std::cerr << "hr5cpu-vup: the relay areas read from the unit were not written back; they are kept in\n  "
              << ShowBytes(file) << "\nWrite them back, once the unit answers again, with:\n  hr5cpu-vup relay-areas restore '"
              << ShowBytes(file) << "'";
    if (!port.empty()) std::cerr << " --port '" << Show(port) << "'";
    std::cerr << "\n";
}

}  // namespace hr5::cli

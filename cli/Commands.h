#pragma once
// hr5cpu-vup's commands and what they share: the options, the exit statuses, the stop signal and the
// ways texts from libraries, devices and the unit reach the terminal.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Trace.h"
#include "link/ResultCode.h"
#include "link/UnitLink.h"
#include "resources/ResourceLibraries.h"
#include "state/PortLock.h"
#include "wizard/Ids.h"
#include "wizard/StartUp.h"
#include "wizard/Wizard.h"

namespace hr5::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRestoreFailed = 3;
constexpr int kExitNothingToDo = 4;
constexpr int kExitDeclined = 5;
constexpr int kExitInterrupted = 6;

struct Options {
    std::string command;
    std::optional<std::filesystem::path> libDir;
    std::string port;
    bool yes = false;
    bool skipModeCheck = false;
    bool json = false;
    std::optional<std::size_t> last;  // history --last N
    std::string traceFile;
    std::vector<std::string> operands;  // after the command: relay-areas' own words
};

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
extern volatile std::sig_atomic_t gStopSignal;
void ListenForStopSignals();

// The one place where the way a run ended becomes the exit status.
int ExitStatusOf(wizard::RunOutcome outcome);

// Texts from a library, a device or the unit, made safe for a terminal.
std::string Show(std::u16string_view text, bool lineBreaks = false);
std::string ShowBytes(std::string_view utf8);
// {"ok":false,<fields>"error":{"message":...[,"code":n,"name":"RC_..."]}}
std::string JsonFailure(std::string_view message, std::string_view fields = {},
                        std::optional<ResultCode> rc = std::nullopt);
std::optional<double> ParseTimeScale(const char* text);

using wizard::MissingStrings;
bool StartTrace(const Options& o, TraceFile& trace, UnitLink& link);
std::u16string Wide(const std::string& text);
std::optional<std::filesystem::path> LibraryDirectory(const Options& o);
void PrintBox(const LanguageLibrary* library, const ResourceMessage& message, std::ostream& out = std::cout);
ResourceMessage ResourceBox(const wizard::MessageBoxSpec& shown);
std::optional<LanguageLibrary> OpenLanguage(const Options& o, std::ostream& out = std::cout);
void OpenFailureHint(const UnitLink& link, std::u16string_view port);
bool ReportPortRegistry();
std::u16string PlaceOfNamedPort(const std::u16string& port);
std::optional<std::u16string> ChoosePort(const Options& o, const LanguageLibrary* library, std::string& failure);
void ReportLockHolder(const state::PortLocks& locks, std::u16string_view port);
void ReportRelayAreaFile(const std::string& file, std::u16string_view port);

int Ports(const Options& o);
int Identify(const Options& o);
int Inspect(const Options& o);
int Update(const Options& o);
class TerminalOperator;
class UpdateEvents;
// The pages of an update driven from the terminal, once the libraries are in place.
int RunUpdate(const Options& o, wizard::Wizard& w, TerminalOperator& ui, std::ostream& human, UpdateEvents& events,
              const std::vector<std::u16string>& modeCheckTexts, const std::u16string& modeCheckConfirmation);
int History(const Options& o);
int RelayAreasList();
int RelayAreasSave(const Options& o);
int RelayAreasRestore(const Options& o, const std::string& fileName);

}  // namespace hr5::cli

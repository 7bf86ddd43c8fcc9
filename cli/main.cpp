// hr5cpu-vup: the wizard's sequences on a terminal, for scripts, SSH and tests.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/TerminalOperator.h"
#include "model/TextCodec.h"

#include <hr5/BuildConfig.h>

namespace hr5::cli {
namespace {

using namespace wizard;

// This text goes to standard output for -h or --help, and to standard error after every usage
// error.
const char kUsage[] = R"(Usage:
  hr5cpu-vup [--lib-dir DIR] [--json] ports
      One line per controller port, in discovery order: PORT<TAB>DESCRIPTION, and <TAB>PLACE
      where the port's physical place is known. Exit status 1 when the folder of registered ports
      cannot be used (the reason goes to standard error).
  hr5cpu-vup [--lib-dir DIR] [--json] [--trace FILE] identify [--port PORT]
      Status request and STRD 00; prints "key: value" lines: port, model_code, model,
      version_text, version, kind, series, target, run.
  hr5cpu-vup [--lib-dir DIR] [--json] [--trace FILE] update [--port PORT] [--yes] [--skip-mode-check]
      The connect sequence, the mode check confirmation (unless --skip-mode-check), the
      version-up run with its real timing, and the final message. With --json, standard output
      carries JSON Lines, one object per event (box, question, progress, phase, and a last
      result object); questions are still answered from standard input unless --yes.
  hr5cpu-vup [--json] history [--last N]
      The update history, one line per run, newest last: START, END, PROGRAM, PORT, MODEL,
      BEFORE -> AFTER (TARGET), OUTCOME, LAST STEP. With --json one document
      {"ok":true,"records":[...],"skipped":N}. Damaged lines are skipped and named on
      standard error.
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
  --json               ports, identify, inspect, history: one JSON document on standard output,
                       ended by a newline, errors included ({"ok": false, "error": {...}}); update:
                       one JSON object per line and event (a failure before the run starts is one
                       such document); nothing else is printed there
  --last N             history: only the newest N runs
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
                         ~/.local/state/hr5cpu/relay-areas/), the update history to
                         $XDG_STATE_HOME/hr5cpu/history.jsonl (Windows: both in %LOCALAPPDATA%\hr5cpu\)
  HR5CPU_LOCK_DIR        for tests only: the folder of port lock files instead of /run/lock
                         (Windows: %ProgramData%\hr5cpu\locks)

Relay areas: before updating a V2 unit its relay areas are read and kept in a file (mode 0600;
on Windows admitting the user alone) of the folder above until they are written back after the
update. A run that ends before that names the file on standard error with the command that writes
it back (relay-areas restore).

Update history: every update run of this program and of the wizard appends one JSON line to
history.jsonl in the state folder (mode 0600, under a lock, flushed to disk): start and end in UTC,
program and version, port and place, model, versions before, target and after, the firmware
library's name and SHA-256, each image written with its SHA-256, the outcome, the last step that
changed the unit and a relay-area file left. Past 1 MiB the file becomes history.jsonl.1 (the
older one goes). A run killed outright leaves a journal in runs/ that the next run (or history)
adds as outcome "killed" with the last step it reached.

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

// Arguments are read in one pass that fills Options. The checks that need the whole command line
// run after it, and then exactly one command function is called; its return value is the exit
// status.
int Main(int argc, char** argv) {
    // A reader that goes away (a pipe into head) must not end a run that has changed the unit; what
    // cannot be written is lost, nothing else.
    IgnoreLostOutput();
    Options o;
    // --json is found before anything else is parsed. That way a usage error met earlier on the
    // line, such as "--bad --json", still writes its JSON failure document.
    for (int i = 1; i < argc; ++i) o.json = o.json || std::strcmp(argv[i], "--json") == 0;
    // A usage error: the text on standard error, and with --json a document on standard output too.
    auto usageError = [&](const std::string& message) {
        // With no message (no command given), only the usage text is printed.
        if (!message.empty()) std::cerr << "hr5cpu-vup: " << message << "\n";
        std::cerr << kUsage;
        if (o.json) std::cout << JsonFailure(message.empty() ? "usage error" : message) << "\n";
        return kExitUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // This consumes the next argument whatever it looks like and advances i past it. It
        // returns false only when nothing follows, so "--port --yes" takes "--yes" as the port.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        // Help and version return at once, before the command is checked. An unknown argument
        // earlier on the line has already ended the run as a usage error.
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
        } else if (a == "--last") {
            // Digits only, so a sign, a space or "+" is refused, all of which std::stoul alone
            // would accept. At most nine digits keeps stoul in range: 999999999 fits even a 32-bit
            // unsigned long.
            std::string count;
            if (!value(count) || count.empty() || count.size() > 9 ||
                count.find_first_not_of("0123456789") != std::string::npos) {
                return usageError("--last needs a number of runs");
            }
            o.last = static_cast<std::size_t>(std::stoul(count));
        } else if (!a.empty() && a[0] != '-' && o.command.empty()) {
            o.command = a;
        } else if (!a.empty() && a[0] != '-' && o.command == "relay-areas") {
            o.operands.push_back(a);
        } else {
            return usageError("unknown argument '" + a + "'");
        }
    }
    // The command is checked only after the loop, so the options may stand before or after it.
    const bool known = o.command == "ports" || o.command == "identify" || o.command == "update" ||
                       o.command == "inspect" || o.command == "relay-areas" || o.command == "history";
    // "hr5cpu-vup --yes" with no command ends here with the bare usage text.
    if (o.command.empty()) return usageError("");
    if (!known) return usageError("unknown command '" + o.command + "'");
    if (o.last && o.command != "history") return usageError("--last is for history");
    if (o.command == "history") {
        // History runs without a unit or a library, so every option tied to those is refused
        // rather than ignored.
        if (o.yes || o.skipModeCheck || !o.traceFile.empty() || o.libDir || !o.port.empty()) {
            return usageError("history takes --json and --last only");
        }
        return History(o);
    }
    if (o.command == "relay-areas") {
        const std::string sub = o.operands.empty() ? "" : o.operands[0];
        // The subcommand counts as an operand: list and save take one, restore two. For example,
        // "relay-areas restore" alone has one operand where two are needed, so it is a usage
        // error.
        const std::size_t operands = sub == "restore" ? 2 : 1;
        if ((sub != "list" && sub != "save" && sub != "restore") || o.operands.size() != operands) {
            return usageError("relay-areas takes list, save or restore FILE");
        }
        if (!o.port.empty() && sub == "list") return usageError("--port is for relay-areas save and restore");
        if (o.yes && sub != "restore") return usageError("--yes is for update and relay-areas restore");
        // --json is refused here as well, because these subcommands print only plain text.
        if (o.json || o.skipModeCheck || !o.traceFile.empty() || o.libDir) {
            return usageError("relay-areas takes --port and --yes only");
        }
        // Stop signals are taken only after every argument check has passed and only for the
        // subcommands that run, so a usage error never depends on them.
        ListenForStopSignals();
        if (sub == "list") return RelayAreasList();
        if (sub == "save") return RelayAreasSave(o);
        // operands[1] is the FILE; the count check above guarantees it exists for restore.
        return RelayAreasRestore(o, o.operands[1]);
    }
    // Only identify and update open a unit's port, so --port and --trace mean nothing to ports and
    // inspect.
    const bool talksToUnit = o.command == "identify" || o.command == "update";
    if (!o.port.empty() && !talksToUnit) return usageError("--port is for identify and update");
    if (!o.traceFile.empty() && !talksToUnit) return usageError("--trace is for identify and update");
    if ((o.yes || o.skipModeCheck) && o.command != "update") {
        return usageError("--yes and --skip-mode-check are for update");
    }
    // The variable is checked only for update; set for another command, it is ignored. Its value
    // is shown through ShowBytes, so stray bytes in the environment reach standard error in
    // showable form.
    if (const char* scale = std::getenv("HR5CPU_VUP_TIME_SCALE"); scale && o.command == "update" && !ParseTimeScale(scale)) {
        return usageError("HR5CPU_VUP_TIME_SCALE must be a number above 0 and at most 1, not '" +
                          ShowBytes(scale) + "'");
    }
    if (o.command == "ports") return Ports(o);
    if (o.command == "identify") return Identify(o);
    if (o.command == "update") {
        // Update listens for stop signals just before the run starts, after the time scale has
        // been accepted.
        ListenForStopSignals();
        return Update(o);
    }
    // Inspect is the only known command left once the others have returned.
    return Inspect(o);
}

}  // namespace
}  // namespace hr5::cli

// PrepareConsole runs before anything is printed. Arguments may return a different list from argv
// (built from the wide command line on Windows), so Main's count comes from the list and not from
// argc.
int main(int argc, char** argv) {
    hr5::cli::PrepareConsole();
    std::vector<std::string> arguments = hr5::cli::Arguments(argc, argv);
    std::vector<char*> pointers;
    // These pointers point into the strings held by arguments. That vector is not changed again
    // and outlives Main, and the trailing nullptr ends the list as argv is ended.
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return hr5::cli::Main(static_cast<int>(arguments.size()), pointers.data());
}

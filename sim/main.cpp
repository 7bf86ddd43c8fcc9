// hr5cpu-sim: a simulated CPU unit on a pseudo-terminal. Prints the unit's port on the first line,
// registers it for port discovery and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "link/posix/RegisteredPorts.h"
#include "sim/RecordedUnit.h"
#include "sim/SimulatedUnit.h"

#include <hr5/BuildConfig.h>

namespace {

// Registered with the unit's first port; a port the unit moves to later is registered with
// kUpdateModeDescription instead, through the port-moved handler.
constexpr const char* kDescription = "ZEL PLC CPU Unit (simulated)";
// What a unit that re-enumerates calls itself on its new port.
constexpr const char* kUpdateModeDescription = "ZELQA PLC CPU Unit (simulated, update mode)";

// Printed as it stands by --help. Every default it states matches an initialiser in SimConfig
// (model 03, version 0450, extension 01, sub-code 0001, challenges 3A5C, 1234 and ABCD, reboot
// 3000 ms), so a changed default must be changed in both places.
constexpr const char* kHelp = R"help(Usage: hr5cpu-sim [option...]

A simulated CPU unit on a pseudo-terminal. The first line of standard output is the unit's port
(for example /dev/pts/7). While it runs, the port is registered for discovery with the description
"ZEL PLC CPU Unit (simulated)". SIGINT or SIGTERM ends it and removes the registration.
Without options it is a V4 unit (extension code 01, model code 03, version 0450) in run mode,
ready for an update that includes the second image.

Identity and state:
  --model CODE             model code, STRD 00 positions 18-19 (default 03)
  --unit-version TEXT      version text, positions 24-27 (default 0450)
  --ext CODE               extension code, positions 48-49 (default 01)
  --strd-state TEXT        STRD 00 state field, positions 20-23 (default 0000)
  --rt-state TEXT          status reply state field, positions 6-7 (default 00)
  --stopped                not in run mode (default: run mode; MODSP switches it off)
  --strd01 VALUES          STRD 01 positions 16-23, four two-character values (default 00000000)
  --strd01-tail CODE       STRD 01 positions 24-25 (default 00)
  --update-mode            start in update mode: status and STRD 00 answer with error 42
  --sub-code CODE          sub-code of those error-42 replies (default 0001)
  --l-area TEXT            L relay area, 4096 upper-case hex characters (default: a pattern)
  --r-area TEXT            R relay area, 8192 upper-case hex characters (default: a pattern)
  --rt-spare TEXT          status reply positions 8-12 and 14-21, which the tools do not read,
                           13 printable characters (default 0000000000000)
  --strd00-spare TEXT      STRD 00 positions 28-47 and 50-51, which the tools do not read,
                           22 printable characters (default: zeros)
  --identity-from TRACE    be the unit recorded in TRACE, a transcript of `hr5cpu-vup --trace TRACE
                           identify` or `... update`: the status, STRD 00 and STRD 01 replies and
                           the relay area reads are answered with the recorded bytes, changed (with
                           a check of their own) only where the unit's state changes: the run mode
                           after MODSP, the version after an update, relay areas written with other
                           data. It cannot be combined with the options above; a transcript that
                           cannot be read or lacks the status or STRD 00 reply ends the program
                           with status 2

Update:
  --fwud-challenge CCCC    characters of the FWUD acknowledgement, positions 7-10 (default 3A5C)
  --fwud-series SERIES     series whose frame-count table applies (default: the unit's own)
  --fwud-version TEXT      version text the FWUD frames must carry (default: the unit's target)
  --challenge1 HHHH        first FWEBW challenge (default 1234)
  --challenge2 HHHH        second FWEBW challenge (default ABCD)
  --reboot-ms MS           silence after the last raw block (default 3000)
  --version-after TEXT     version after the update (default: the target of the unit's series)

Line model:
  --byte-rate N            bytes per second for the unit's transmissions (default: unlimited)
  --flash-ms MS            time to flash one raw block before its acknowledgement (default 0)

Faults (TARGET is COMMAND[:FRAME[:COUNT]]; COMMAND is RT, STRD00, STRD01, MODSP, SHRS, RCCL, RCCR,
WCCL, WCCR, FWUD, FWEBW or RAW; FRAME is the frame's place in its message, -1 or omitted for
every frame; COUNT how many times, -1 or omitted for always):
  --dribble-baud BAUD      write replies byte by byte at this baud rate (11 bits a byte)
  --reply-delay-ms MS      wait before every reply
  --no-reply TARGET        never answer that frame
  --wrong-check TARGET     answer that frame with a wrong check code
  --error-reply TARGET     answer that frame with an error reply (RAW: acknowledgement 0x00)
  --hang-up TARGET         hang up the line when that frame arrives
  --reject-block K         acknowledge raw block K (0-based) with 0x00
  --reject-token           reject the FWEBW write token
  --silent-after-update    never answer again after the raw transfer
  --wrong-version-after-update  keep reporting the old version after the update

Place:
  --place TEXT             register the port at this physical place (the chain of USB ports a real
                           unit hangs on), so that the tools can follow the unit to a new port there
  --reenumerate            after the update-mode request, leave the port silent and serve on a new
                           one, registered at the same place as "ZELQA PLC CPU Unit (simulated,
                           update mode)"; the new port is printed as a further line of standard output

Other:
  --verbose                log every frame to standard error (violations are always logged)
  --quiet                  log nothing
  --no-register            do not register the port for discovery
  --help                   show this text
  --version                show the program's version
)help";

// Parses COMMAND[:FRAME[:COUNT]] into a SimFault. For example, "FWUD:3:2" gives command FWUD,
// frame 3 and count 2, and "RT" keeps frame -1 and count -1 (every frame, always). The command
// name is not checked against the known names here. The fault is written only on success, so a
// failed parse leaves the earlier value.
bool ParseFault(const std::string& text, std::optional<hr5::SimFault>& fault) {
    hr5::SimFault f;
    // With no colon, a is npos and substr(0, npos) takes the whole text as the command.
    const std::size_t a = text.find(':');
    f.command = text.substr(0, a);
    try {
        if (a != std::string::npos) {
            const std::size_t b = text.find(':', a + 1);
            // The length b - a - 1 covers just the text between the two colons. For "FWUD:3:2", a
            // = 4 and b = 6, so the frame text is "3".
            f.frame = std::stoi(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
            if (b != std::string::npos) f.count = std::stoi(text.substr(b + 1));
        }
    } catch (const std::exception&) {
        // std::stoi throws on an empty or non-numeric field, as in "RT:", and on a number too
        // large for int. Either way the option is rejected.
        return false;
    }
    // A text that starts with a colon, such as ":3", leaves the command empty and is rejected even
    // though its numbers parsed.
    if (f.command.empty()) return false;
    fault = f;
    return true;
}

// Accepts only a non-negative number that fills the whole text: "12ms" stops after 2 of 4
// characters and fails, and "-5" fails the sign test. On failure, value may already hold what
// std::stol returned.
bool ParseNumber(const std::string& text, long& value) {
    try {
        std::size_t used = 0;
        value = std::stol(text, &used);
        return used == text.size() && value >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

// A text that takes the place of positions no code reads: exactly this long, printable, no "\r".
bool ParseSpare(const std::string& text, std::size_t length, std::string& out) {
    // The length must be exact, because the text fills fixed positions: 13 characters for the
    // status reply and 22 for STRD 00.
    if (text.size() != length) return false;
    for (char c : text) {
        // Keeping to 0x20..0x7E shuts out "\r" and every other control byte, so a spare text
        // cannot end a reply early.
        if (c < 0x20 || c > 0x7E) return false;
    }
    out = text;
    return true;
}

// The options that set what a recorded unit's replies say.
constexpr std::string_view kIdentityOptions[] = {
    "--model", "--unit-version", "--ext", "--strd-state", "--rt-state", "--stopped", "--strd01", "--strd01-tail",
    "--update-mode", "--sub-code", "--l-area", "--r-area", "--rt-spare", "--strd00-spare"};

}  // namespace

// Options are read in order, and a later one overrides an earlier one. Any bad option or value
// ends the program with status 2, a failure to start the unit ends it with status 1, and a normal
// end after a signal returns 0.
int main(int argc, char** argv) {
    hr5::SimConfig config;
    // The command line's default is 1 rather than SimConfig's 0. Whichever of --verbose or --quiet
    // comes last wins.
    config.logLevel = 1;  // violations go to standard error
    bool registerPort = true;
    std::string place;
    std::string identityFrom;
    std::string identityOption;  // the first option that sets the identity
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument as this option's value and moves i past it. It returns false
        // when the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        // Uses v as scratch space and leaves the parsed number in n for millis and count to
        // convert.
        const auto number = [&] { return value(v) && ParseNumber(v, n); };
        const auto millis = [&](std::chrono::milliseconds& out) {
            if (!number()) return false;
            out = std::chrono::milliseconds(n);
            return true;
        };
        // Used for both unsigned and int fields. The cap of 1'000'000'000 keeps n inside int's
        // range, so the cast cannot wrap. Since ParseNumber refuses negatives, --reject-block
        // cannot give -1; that setting comes only from leaving the option out.
        const auto count = [&](auto& out) {
            if (!number() || n > 1'000'000'000) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(n);
            return true;
        };
        bool ok = true;
        // Notes the first identity option seen, whether or not its value turns out good, so the
        // conflict message below can name it.
        for (std::string_view o : kIdentityOptions) {
            if (option == o && identityOption.empty()) identityOption = option;
        }
        if (option == "--help" || option == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (option == "--version") {
            // The unit's version text has an option of its own; a value here is an old habit, not a
            // request for the program's version.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                // Any following argument that does not start with '-' is treated as a mistaken
                // value, including an empty argument, whose first byte is '\0'.
                std::cerr << "hr5cpu-sim: --version takes no value; the unit's version text is --unit-version\n";
                return 2;
            }
            std::cout << "hr5cpu-sim " << hr5::build::kVersion << "\n";
            return 0;
        } else if (option == "--model") ok = value(config.modelCode);
        else if (option == "--unit-version") ok = value(config.versionText);
        else if (option == "--ext") ok = value(config.extCode);
        else if (option == "--strd-state") ok = value(config.strdState);
        else if (option == "--rt-state") ok = value(config.rtState);
        else if (option == "--stopped") config.runMode = false;
        else if (option == "--strd01") ok = value(config.strd01Values);
        else if (option == "--strd01-tail") ok = value(config.strd01TailCode);
        else if (option == "--update-mode") config.startInUpdateMode = true;
        else if (option == "--sub-code") ok = value(config.updateSubCode);
        else if (option == "--l-area") ok = value(config.lArea);
        else if (option == "--r-area") ok = value(config.rArea);
        else if (option == "--rt-spare") ok = value(v) && ParseSpare(v, 13, config.rtSpare);
        else if (option == "--strd00-spare") ok = value(v) && ParseSpare(v, 22, config.strd00Spare);
        else if (option == "--identity-from") ok = value(identityFrom) && !identityFrom.empty();
        else if (option == "--fwud-challenge") ok = value(config.fwudChallenge);
        else if (option == "--fwud-series") ok = value(config.fwudSeries);
        else if (option == "--fwud-version") {
            // Any text given, empty included, sets the optional. That differs from leaving the
            // option out, which lets the unit use its target version.
            ok = value(v);
            config.fwudVersion = v;
        }
        else if (option == "--challenge1") ok = value(config.webwChallenge1);
        else if (option == "--challenge2") ok = value(config.webwChallenge2);
        else if (option == "--reboot-ms") ok = millis(config.rebootTime);
        else if (option == "--version-after") ok = value(config.versionAfterUpdate);
        else if (option == "--byte-rate") ok = count(config.lineByteRate);
        else if (option == "--flash-ms") ok = millis(config.flashTimePerBlock);
        else if (option == "--dribble-baud") ok = count(config.dribbleBaud);
        else if (option == "--reply-delay-ms") ok = millis(config.replyDelay);
        else if (option == "--no-reply") ok = value(v) && ParseFault(v, config.noReply);
        else if (option == "--wrong-check") ok = value(v) && ParseFault(v, config.wrongCheck);
        else if (option == "--error-reply") ok = value(v) && ParseFault(v, config.errorReply);
        else if (option == "--hang-up") ok = value(v) && ParseFault(v, config.hangUp);
        else if (option == "--reject-block") ok = count(config.rejectRawBlock);
        else if (option == "--reject-token") config.rejectToken = true;
        else if (option == "--silent-after-update") config.silentAfterUpdate = true;
        else if (option == "--wrong-version-after-update") config.wrongVersionAfterUpdate = true;
        else if (option == "--verbose") config.logLevel = 2;
        else if (option == "--quiet") config.logLevel = 0;
        else if (option == "--no-register") registerPort = false;
        else if (option == "--place") ok = value(place) && !place.empty();
        else if (option == "--reenumerate") config.reenumerate = true;
        else ok = false;
        if (!ok) {
            std::cerr << "hr5cpu-sim: bad option or value: " << option << "\n(see hr5cpu-sim --help)\n";
            return 2;
        }
    }

    // The check comes after the whole loop, so the conflict is caught whichever of the two options
    // comes first.
    if (!identityFrom.empty()) {
        // Two sources of one identity would leave either the recording or the option unheard.
        if (!identityOption.empty()) {
            std::cerr << "hr5cpu-sim: --identity-from takes the unit's identity from the transcript; " << identityOption
                      << " cannot be given with it\n";
            return 2;
        }
        auto recorded = std::make_shared<hr5::RecordedUnit>();
        std::string error;
        // The config is changed only after a successful read; a bad transcript exits with status 2
        // before the unit exists.
        if (!hr5::ReadRecordedUnit(identityFrom, *recorded, error)) {
            std::cerr << "hr5cpu-sim: --identity-from " << identityFrom << ": " << error << "\n";
            return 2;
        }
        hr5::ApplyRecordedUnit(config, std::move(recorded));
    }

    // The unit's thread must not take the signals; sigwait below does.
    sigset_t signals;
    // The mask is set before the SimulatedUnit constructor starts its thread. New threads inherit
    // the mask, so these signals stay pending for sigwait instead of reaching the unit's thread.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // SIGHUP is in the set too, so a hang-up of the controlling terminal also ends the program
    // through sigwait, with the same clean-up.
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Outlives the unit, whose thread calls it when the unit moves. A printed port is registered.
        const auto announce = [&](const std::string& path, const char* description) {
            if (registerPort && !hr5::RegisterPort(path, description, place)) {
                const std::string problem = hr5::PortRegistryProblem(true);
                std::cerr << "hr5cpu-sim: the port is not registered for discovery ("
                          << (problem.empty() ? "folder " + hr5::PortRegistryFolder() : problem) << ")\n";
            }
            std::cout << path << std::endl;
        };
        hr5::SimulatedUnit unit(config);
        // Runs on the unit's thread when the unit moves to a new port. It prints the new port as a
        // further output line and registers it under the update-mode description.
        unit.setPortMovedHandler([&](const std::string& path) { announce(path, kUpdateModeDescription); });
        // This printed path is the first line of standard output, which tools read to find the
        // unit.
        announce(unit.slavePath(), kDescription);
        int received = 0;
        // Blocks until SIGINT, SIGTERM or SIGHUP arrives; which one it was is not used.
        sigwait(&signals, &received);
        // The registration is removed before the unit is destroyed at the end of the try block.
        if (registerPort) hr5::UnregisterPort();
        const auto violations = unit.violations();
        // Violations are only counted on standard error; the exit status stays 0.
        if (!violations.empty()) std::cerr << "hr5cpu-sim: " << violations.size() << " violation(s)\n";
    } catch (const std::exception& e) {
        // Reached when the SimulatedUnit constructor throws because no pty can be had, or when
        // something else in the block throws.
        std::cerr << "hr5cpu-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

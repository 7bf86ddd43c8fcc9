// ports, identify and inspect: the commands that only look.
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

// Lists the controller ports as JSON or as tab-separated lines, and fails the command whenever the
// port registry could not be read, even though the ports that were found are still listed.
int Ports(const Options& o) {
    ControllerPorts ports;
    FindControllerPorts(ports);
    const bool registryRead = ReportPortRegistry();
    // Only ports that have both a name and a description are listed, and places is resized to
    // match so that every index below is valid.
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
            // The port array is passed as an extra field, so the failure document still carries
            // the ports found.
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

int Identify(const Options& o) {
    const auto dir = LibraryDirectory(o);
    std::optional<LanguageLibrary> library;
    // A result below kLanguageNotFound means a language library was found; the probe is run again
    // for the load.
    if (ProbeLanguageLibrary(dir) < kLanguageNotFound) library = LoadLanguageLibrary(ProbeLanguageLibrary(dir), dir).library;
    // Its messages only when it has them; the English ones otherwise.
    if (library && !MissingStrings(*library, {C1.text, C1.caption, C2.text, C2.caption}).empty()) library.reset();
    std::string failure;
    const auto port = ChoosePort(o, library ? &*library : nullptr, failure);
    if (!port) {
        // In text mode nothing more is printed here.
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
    // A port with no device path is not locked at all; only InUse refuses the run, and any other
    // lock result lets it go on.
    const bool locked = device.empty() || locks.Lock(device) != state::PortLocks::Result::InUse;
    ResultCode rc = locked ? link.Open(*port) : RC_PORT_IN_USE;
    if (!locked) ReportLockHolder(locks, *port);
    UnitStatus status;
    RunStatus run;
    if (rc == RC_OK) {
        rc = RequestRunStatus(link, run);
        if (rc == RC_OK) {
            // The run flag comes from the run status request and is copied before ReadUnitStatus
            // fills in the rest of the status.
            status.runFlag = run.runFlag;
            rc = ReadUnitStatus(link, status);
        }
    } else if (locked) {
        OpenFailureHint(link, *port);
    }
    // The link is closed and any transcript problem printed before the result, so the port is free
    // by the time the output is read.
    link.Close();
    reportTrace();
    const std::string portField = "\"port\":" + JsonString(Utf8(*port)) + ",";
    // RC_UNIT_ERROR_42 is not a failure: it marks a unit that is in update mode, whose details are
    // still shown.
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
    // An empty version text stays empty rather than being formatted for display.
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
    // Without a library directory there is no file to look for, which is handled as a file not
    // found.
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
    // A library that cannot be loaded is reported with the same message as a missing one; the
    // loader's error follows in the JSON message or on standard error.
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
    // The second image has its own loader; the other three are block images looked up by id.
    for (std::uint16_t id : {kImageV4Id, kImageV3Id, kImageLCId, kSecondImageId}) {
        std::uint32_t size = 0;
        std::uint32_t messageId = 0;
        const std::uint8_t* data = id == kSecondImageId ? LoadSecondImage(*loaded.file, size, messageId)
                                                         : LoadBlockImage(*loaded.file, id, size, messageId);
        // The loader's message id classifies a failure: kMsgDatMissing becomes "missing",
        // kMsgDatUnreadable "not wholly in the file", and any other id "bad size".
        const char* result = data ? "ok" : messageId == kMsgDatMissing ? "missing"
                                         : messageId == kMsgDatUnreadable ? "not wholly in the file"
                                                                          : "bad size";
        const std::string sha256 = data ? Sha256Hex({data, size}) : "";
        // A single image that fails to load makes the whole command fail, and in JSON sets "ok" to
        // false.
        allGood = allGood && data != nullptr;
        if (o.json) {
            if (!images.empty()) images += ",";
            images += "{\"id\":" + std::to_string(id) + ",\"size\":" + std::to_string(size) +
                      ",\"result\":" + JsonString(result) +
                      ",\"sha256\":" + (data ? JsonString(sha256) : "null") + "}";
        } else {
            // Text columns are id, size, result and the image's SHA-256, or "-" when it did not
            // load.
            std::cout << id << "\t" << size << "\t" << result << "\t" << (data ? sha256 : "-") << "\n";
        }
    }
    if (o.json) {
        std::cout << "{\"ok\":" << (allGood ? "true" : "false") << "," << libraryField
                  << "\"library_sha256\":" << JsonString(librarySha256) << ",\"images\":[" << images << "]}\n";
    }
    return allGood ? kExitOk : kExitFailure;
}

}  // namespace hr5::cli

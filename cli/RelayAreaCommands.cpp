// relay-areas list, save and restore: the areas kept in files and the unit they go to or come from.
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

// relay-areas: the files kept and the unit the areas go to or come from.
int RelayAreasList() {
    // Prints one tab-separated line per file, with path, time saved, port, place, model and
    // version, and no header line.
    for (const auto& record : state::ListRelayAreaFiles()) {
        std::cout << ShowBytes(state::PathText(record.file)) << "\t" << ShowBytes(record.savedAt) << "\t"
                  << ShowBytes(record.port) << "\t" << ShowBytes(record.place) << "\t" << ShowBytes(record.model)
                  << "\t" << ShowBytes(record.version) << "\n";
    }
    return kExitOk;
}

namespace {

// Holds the port for the command, opens it and identifies the unit, refusing one whose relay areas
// this tool may not touch. The link stays open on success; otherwise the reason is on standard error.
bool OpenUnitForRelayAreas(const std::u16string& port, state::PortLocks& locks, UnitLink& link, UnitStatus& status) {
    // The lock is taken only when the port maps to a device path. The lock stays in the caller's
    // locks object.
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
    // The run flag comes from the run-status request and is copied into status before the rest of
    // the status is read.
    rc = RequestRunStatus(link, run);
    if (rc == RC_OK) {
        status.runFlag = run.runFlag;
        rc = ReadUnitStatus(link, status);
    }
    const char* refusal = nullptr;
    // RC_UNIT_ERROR_42 is taken as update mode. Other failures print their code without a refusal.
    // Only a successful identify with no refusal returns true with the link open.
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

}  // namespace

int RelayAreasSave(const Options& o) {
    std::string failure;
    // With no language library, ChoosePort prints its plain reason to standard error unless --json
    // was given.
    const auto port = ChoosePort(o, nullptr, failure);
    if (!port) return kExitFailure;
    state::PortLocks locks;
    UnitLink link;
    UnitStatus status;
    if (!OpenUnitForRelayAreas(*port, locks, link, status)) return kExitFailure;
    // Units of other series are refused after the link was opened, so the link is closed first.
    if (SeriesOfVersion(link.unitKind, status.versionText) != kSeriesV2) {
        link.Close();
        std::cerr << "hr5cpu-vup: only a unit with V2 firmware has its relay areas saved\n";
        return kExitFailure;
    }
    ShowUnit(*port, status);
    // ReadRelayAreas leaves the areas in the link's lAreaText and rAreaText, which are copied into
    // the record after the link is closed.
    const ResultCode rc = ReadRelayAreas(link);
    link.Close();
    if (rc != RC_OK) {
        std::cerr << "hr5cpu-vup: reading the relay areas failed: " << ResultCodeName(rc) << " (" << rc << ")\n";
        return kExitFailure;
    }
    state::RelayAreaRecord record;
    record.port = Utf8(*port);
    // The place is saved so that a later restore can find the unit even if its port name has
    // changed.
    record.place = Utf8(PlaceOfNamedPort(*port));
    record.modelCode = Utf8(status.modelCode);
    record.model = Utf8(ModelName(status.modelCode));
    record.version = Utf8(status.versionText);
    record.lArea = link.lAreaText;
    record.rArea = link.rAreaText;
    record.backup = true;  // the operator's copy: an update run never takes it for its own
    std::string error;
    const auto file = state::SaveRelayAreaFile(std::move(record), error);
    if (!file) {
        std::cerr << "hr5cpu-vup: " << ShowBytes(error) << "\n";
        return kExitFailure;
    }
    std::cout << "saved: " << ShowBytes(state::PathText(*file)) << "\n";
    // The file is kept either way. A stop signal during the run still yields kExitInterrupted.
    return gStopSignal ? kExitInterrupted : kExitOk;
}

namespace {

// The port a file's areas go back to: the one named, else the one now at the file's place, else
// the file's own port.
std::u16string RestorePort(const Options& o, const state::RelayAreaRecord& record) {
    // An explicit --port wins. Otherwise a port now listed at the saved place is used, pairing
    // names and places by index. The saved port name is the last resort.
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

}  // namespace

int RelayAreasRestore(const Options& o, const std::string& fileName) {
    std::string error;
    const auto record = state::LoadRelayAreaFile(state::PathFromText(fileName), error);
    if (!record) {
        std::cerr << "hr5cpu-vup: " << ShowBytes(error) << "\n";
        return kExitFailure;
    }
    const std::u16string port = RestorePort(o, *record);
    state::PortLocks locks;
    UnitLink link;
    UnitStatus status;
    if (!OpenUnitForRelayAreas(port, locks, link, status)) return kExitFailure;
    // A file without a model code skips this check.
    if (!record->modelCode.empty() && Utf8(status.modelCode) != record->modelCode) {
        link.Close();
        std::cerr << "hr5cpu-vup: the file was saved from a unit of model code " << ShowBytes(record->modelCode)
                  << ", this unit has " << Show(status.modelCode) << "\n";
        return kExitFailure;
    }
    ShowUnit(port, status);
    std::cout << "saved: " << ShowBytes(record->savedAt) << " from " << ShowBytes(record->model) << " version "
              << Show(UnitVersionDisplay(DeviceText(record->version))) << "\n";
    // --yes skips the question. Otherwise only "y" or "yes" goes on, and end of input or a stop
    // signal ends the command without writing.
    if (!o.yes) {
        // Not held open while the operator thinks.
        link.Close();
        std::cout << "Write these relay areas into the unit? [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer) || gStopSignal || (answer != "y" && answer != "yes")) {
            return gStopSignal ? kExitInterrupted : kExitDeclined;
        }
        // Reopens, relocks and identifies again, so the unit is checked once more after the wait.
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
    // The file is removed only after the read-back matched. Every failure above returns with the
    // file still in place.
    state::RemoveRelayAreaFile(record->file);
    std::cout << "written back and verified; " << ShowBytes(state::PathText(record->file)) << " removed\n";
    return kExitOk;
}

}  // namespace hr5::cli

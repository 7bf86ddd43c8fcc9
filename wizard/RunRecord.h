#pragma once
// What one update run did to its unit: the update history and the companion's --json result tell from
// it which firmware went into which unit, and where an interrupted run stopped.
#include <cstdint>
#include <string>
#include <vector>

namespace hr5::wizard {

// The points where the unit's state changed, in the order a run passes them.
enum class UnitStep {
    None,
    Identified,           // it answered the status requests (or said it is in update mode)
    Prepared,             // the preparation request of the special version range was sent
    Stopped,              // a running unit was switched to stop
    UpdateModeRequested,  // the update-mode request was sent
    MainImageSent,        // every raw block was acknowledged
    Restarted,            // it answered again after the restart
    RelayAreasWritten,    // the saved relay areas were written back
    SecondImageSent,      // every block of the second image was acknowledged
};

// The stages a run enters, as an observer follows them.
enum class RunPhase {
    Identify,
    Prepare,
    UpdateMode,
    MainImage,
    RestartWait,
    StatusPolling,
    RelayRestore,
    SecondImage,
    Finish,
};

// Stable names for records and JSON: "identified", "update_mode_requested", ...; "identify", ...
const char* StepName(UnitStep step);
const char* PhaseName(RunPhase phase);

struct WrittenImage {
    std::string series;  // the firmware series of a main image ("V4", "V3", "LC"), or "second"
    std::uint32_t size = 0;
    std::string sha256;  // lower-case hex
};

// Texts are UTF-8; versions in display form ("4.50"), empty where not known.
struct RunRecord {
    std::string port;
    std::string place;
    std::string modelCode;
    std::string model;
    std::string versionBefore;
    std::string target;
    std::string versionAfter;
    std::vector<WrittenImage> images;
    UnitStep lastStep = UnitStep::None;
};

}  // namespace hr5::wizard

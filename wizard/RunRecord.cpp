/*
 * Turns the run's step and phase enums into the stable lower-case names that records and JSON
 * output use.
 */
#include "wizard/RunRecord.h"

namespace hr5::wizard {

const char* StepName(UnitStep step) {
    switch (step) {
        case UnitStep::None: return "none";
        case UnitStep::Identified: return "identified";
        case UnitStep::Prepared: return "prepared";
        case UnitStep::Stopped: return "stopped";
        case UnitStep::UpdateModeRequested: return "update_mode_requested";
        case UnitStep::MainImageSent: return "main_image_sent";
        case UnitStep::Restarted: return "restarted";
        case UnitStep::RelayAreasWritten: return "relay_areas_written";
        case UnitStep::SecondImageSent: return "second_image_sent";
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer; it
    // reads as "none", the same as UnitStep::None.
    return "none";
}

const char* PhaseName(RunPhase phase) {
    switch (phase) {
        case RunPhase::Identify: return "identify";
        case RunPhase::Prepare: return "prepare";
        case RunPhase::UpdateMode: return "update_mode";
        case RunPhase::MainImage: return "main_image";
        case RunPhase::RestartWait: return "restart_wait";
        case RunPhase::StatusPolling: return "status_polling";
        case RunPhase::RelayRestore: return "relay_restore";
        case RunPhase::SecondImage: return "second_image";
        case RunPhase::Finish: return "finish";
    }
    // Likewise, an unknown phase reads as "identify", the first phase.
    return "identify";
}

}  // namespace hr5::wizard

#pragma once
// Follows a wizard's runs and gives each its line in the update history, whatever the outcome, with
// a journal while it lasts. The same for the companion and both wizards.
//
// A run of a wizard is a connect sequence that started, until the next one starts, the wizard goes
// Back or Restarts from a later page, or the wizard ends. A run of the companion is its `update`
// command once the libraries are loaded.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "state/RunHistory.h"
#include "wizard/Wizard.h"

namespace hr5::records {

inline constexpr char kWizardProgram[] = "Hr5Cpu_RizedovIdAvez";

// completed, completed_relays_not_restored, nothing_to_do, declined, failed, interrupted; "" for None.
const char* OutcomeName(wizard::RunOutcome outcome);

class RunRecorder {
public:
    explicit RunRecorder(std::string program);
    RunRecorder(std::string program, state::HistoryStore store);
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Follows the wizard's stages, steps and firmware library (what was hooked there before is still
    // told).
    void Attach(wizard::Wizard& w);
    // The firmware library the runs take their images from; its SHA-256 is taken once here.
    void SetFirmwareLibrary(const std::filesystem::path& file, std::span<const std::uint8_t> contents);
    // A run that starts before its first connect sequence (the companion's).
    void Begin();
    // Back and Restart end the run under way; the view calls this before it hands such a command on.
    void BeforeFrameCommand(int id);
    // The run under way as it stands; an undecided outcome counts as failed for exit status 1 and as
    // declined otherwise (the operator left it).
    state::HistoryRecord Snapshot(std::optional<int> exitStatus = std::nullopt) const;
    // Ends the run under way: its line goes into the history and its journal away. The record, or
    // nothing when no run was under way.
    std::optional<state::HistoryRecord> Close(std::optional<int> exitStatus = std::nullopt);
    bool running() const { return running_; }

    // Notes for the operator (killed runs found, a history that cannot be written); to standard
    // error unless set.
    std::function<void(const std::string&)> report;
    state::HistoryStore store;

private:
    void Say(const std::string& text) const;
    void OnPhase(wizard::RunPhase phase);
    void OnStep();

    wizard::Wizard* w_ = nullptr;
    std::string program_;
    std::string libraryFile_;
    std::string librarySha256_;
    std::string started_;
    bool running_ = false;
    bool identified_ = false;  // the run under way had its connect sequence
    std::unique_ptr<state::RunJournal> journal_;
};

}  // namespace hr5::records

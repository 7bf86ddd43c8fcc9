/*
 * Turns a wizard's runs into lines of the update history, with a journal kept current while each
 * run lasts. Attach chains the recorder's hooks ahead of the wizard's own callbacks. The Identify
 * phase opens a run, or closes the current identified run and opens a new one. Each marked step
 * rewrites the journal. Close, reached through the destructor, Back, Restart or a new Begin,
 * appends the final Snapshot to the history and ends the journal.
 */
#include "records/RunRecorder.h"

#include <iostream>

#include "model/Sha256.h"
#include "model/TextCodec.h"
#include "state/RelayAreaStore.h"
#include "wizard/Ids.h"
#include <hr5/BuildConfig.h>

namespace hr5::records {

using wizard::RunOutcome;

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Completed: return "completed";
        case RunOutcome::CompletedRelaysNotRestored: return "completed_relays_not_restored";
        case RunOutcome::NothingToDo: return "nothing_to_do";
        case RunOutcome::Declined: return "declined";
        case RunOutcome::Failed: return "failed";
        case RunOutcome::Interrupted: return "interrupted";
        case RunOutcome::None: break;
    }
    // Also the result for None.
    return "";
}

RunRecorder::RunRecorder(std::string program) : RunRecorder(std::move(program), state::HistoryStore()) {}

RunRecorder::RunRecorder(std::string program, state::HistoryStore historyStore)
    : store(std::move(historyStore)), program_(std::move(program)) {}

// A run still under way gets its history line when the recorder goes away.
RunRecorder::~RunRecorder() { Close(); }

void RunRecorder::Say(const std::string& text) const {
    if (report) {
        report(text);
    } else {
        // Without a report callback, notes go to standard error, prefixed with the program name.
        std::cerr << program_ << ": " << text << "\n";
    }
}

void RunRecorder::Attach(wizard::Wizard& w) {
    // The hooks below hold this recorder's address, so it must outlive the wizard's use of them.
    // Each hook runs the recorder's part first and then the callback it replaced.
    w_ = &w;
    auto phase = std::move(w.phaseEntered);
    w.phaseEntered = [this, phase](wizard::RunPhase p) {
        OnPhase(p);
        if (phase) phase(p);
    };
    auto loaded = std::move(w.firmwareLoaded);
    w.firmwareLoaded = [this, loaded](const std::filesystem::path& file, std::span<const std::uint8_t> contents) {
        SetFirmwareLibrary(file, contents);
        if (loaded) loaded(file, contents);
    };
    auto step = std::move(w.stepMarked);
    w.stepMarked = [this, step](wizard::UnitStep s) {
        OnStep();
        if (step) step(s);
    };
}

void RunRecorder::SetFirmwareLibrary(const std::filesystem::path& file, std::span<const std::uint8_t> contents) {
    // Only the file name is kept, not its directory.
    libraryFile_ = PathUtf8(file.filename());
    librarySha256_ = Sha256Hex(contents);
}

void RunRecorder::Begin() {
    // Closing first means a run under way gets its own history line before the new one starts.
    Close();
    // A run killed earlier shows in the history before this one.
    std::vector<std::string> notes;
    store.FoldKilledRuns(notes);
    for (const auto& note : notes) Say(note);
    started_ = state::UtcNow();
    running_ = true;
    identified_ = false;
    journal_ = std::make_unique<state::RunJournal>(store);
    std::string error;
    // A journal that cannot be written is only reported; the run still counts and is still closed
    // into the history.
    if (!journal_->Begin(Snapshot(), error)) Say("the run's journal cannot be written: " + error);
}

void RunRecorder::OnPhase(wizard::RunPhase phase) {
    if (phase != wizard::RunPhase::Identify) return;
    // A run begun by Begin before any connect sequence takes this Identify as its own. A second
    // Identify in an identified run closes it and starts another.
    if (!running_ || identified_) Begin();
    identified_ = true;
}

void RunRecorder::OnStep() {
    if (!running_ || !journal_ || !journal_->active()) return;
    std::string error;
    if (!journal_->Update(Snapshot(), error)) Say("the run's journal cannot be written: " + error);
}

void RunRecorder::BeforeFrameCommand(int id) {
    if (!w_ || !running_) return;
    const int page = w_->currentPage();
    // Back from the pre-setup page does not end the run; Restart always does.
    const bool back = id == wizard::ID_BACK && page != wizard::PAGE_PRESETUP;
    if (back || id == wizard::ID_RESTART) Close();
}

state::HistoryRecord RunRecorder::Snapshot(std::optional<int> exitStatus) const {
    state::HistoryRecord r;
    // A snapshot taken without Begin uses the current time as its start.
    r.started = started_.empty() ? state::UtcNow() : started_;
    r.ended = state::UtcNow();
    r.program = program_;
    r.version = build::kVersion;
    r.libraryFile = libraryFile_;
    r.librarySha256 = librarySha256_;
    r.exitStatus = exitStatus;
    r.lastStep = "none";
    // Without an attached wizard the record holds only the program, version, library and times.
    if (!w_) return r;
    const wizard::RunRecord& run = w_->runRecord;
    // The recorded port wins; before one is recorded, the wizard's selected port stands in.
    r.port = run.port.empty() ? ToUtf8(w_->selectedPort) : run.port;
    r.place = ToUtf8(w_->identifiedPlace);
    r.modelCode = run.modelCode;
    r.model = run.model;
    r.versionBefore = run.versionBefore;
    r.target = run.target;
    r.versionAfter = run.versionAfter;
    for (const auto& image : run.images) r.images.push_back({image.series, image.size, image.sha256});
    r.lastStep = wizard::StepName(run.lastStep);
    r.outcome = OutcomeName(w_->runOutcome());
    if (r.outcome.empty()) r.outcome = exitStatus && *exitStatus == 1 ? "failed" : "declined";
    r.safekeepingFile = w_->relayAreaFile;
    return r;
}

std::optional<state::HistoryRecord> RunRecorder::Close(std::optional<int> exitStatus) {
    if (!running_) return std::nullopt;
    // Cleared first, so a second Close, from the destructor for example, returns nothing and
    // appends no second line.
    running_ = false;
    state::HistoryRecord record = Snapshot(exitStatus);
    std::string error;
    // A failed append is only reported; the record is returned all the same, and the journal is
    // ended after the append.
    if (!store.Append(record, error)) Say("the run could not be added to the update history: " + error);
    if (journal_) journal_->End();
    journal_.reset();
    return record;
}

}  // namespace hr5::records

// history: the update history as a table or as one JSON document.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "state/RunHistory.h"

namespace hr5::cli {

// Without a state folder or a readable history, returns kExitFailure. With --json the failure
// document goes to standard output, and the message always goes to standard error.
int History(const Options& o) {
    state::HistoryStore store;
    if (store.folder().empty()) {
        const std::string message = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        if (o.json) std::cout << JsonFailure(message) << "\n";
        std::cerr << "hr5cpu-vup: " << message << "\n";
        return kExitFailure;
    }
    // Runs killed outright are told before the history is read, so that they are in it.
    std::vector<std::string> notes;
    store.FoldKilledRuns(notes);
    for (const auto& note : notes) std::cerr << "hr5cpu-vup: " << ShowBytes(note) << "\n";
    const state::HistoryContents contents = store.Read();
    // Damaged lines are reported and skipped without failing the command. JSON reports their
    // number as "skipped".
    for (const auto& damaged : contents.damaged) {
        std::cerr << "hr5cpu-vup: skipped a damaged line: " << ShowBytes(damaged) << "\n";
    }
    if (!contents.problem.empty()) {
        if (o.json) std::cout << JsonFailure(contents.problem) << "\n";
        std::cerr << "hr5cpu-vup: " << ShowBytes(contents.problem) << "\n";
        return kExitFailure;
    }
    std::size_t first = 0;
    // --last N keeps the newest N records. With 10 records and N = 3, first is 7. N = 0 shows
    // none, and an N at or above the count shows all.
    if (o.last && *o.last < contents.records.size()) first = contents.records.size() - *o.last;
    if (o.json) {
        std::string records;
        for (std::size_t i = first; i < contents.records.size(); ++i) {
            // A comma goes before every record but the first.
            records += (i > first ? "," : "") + state::HistoryLine(contents.records[i]);
        }
        std::cout << "{\"ok\":true,\"records\":[" << records << "],\"skipped\":" << contents.damaged.size() << "}\n";
        return kExitOk;
    }
    // An empty field prints as "-", so the tab-separated columns stay aligned.
    const auto cell = [](const std::string& text) { return text.empty() ? std::string("-") : ShowBytes(text); };
    std::cout << "STARTED\tENDED\tPROGRAM\tPORT\tMODEL\tBEFORE\tTARGET\tAFTER\tOUTCOME\tLAST_STEP\n";
    for (std::size_t i = first; i < contents.records.size(); ++i) {
        const auto& r = contents.records[i];
        std::cout << cell(r.started) << "\t" << cell(r.ended) << "\t" << cell(r.program) << "\t" << cell(r.port)
                  << "\t" << cell(r.model) << "\t" << cell(r.versionBefore) << "\t" << cell(r.target) << "\t"
                  << cell(r.versionAfter) << "\t" << cell(r.outcome) << "\t" << cell(r.lastStep) << "\n";
    }
    return kExitOk;
}

}  // namespace hr5::cli

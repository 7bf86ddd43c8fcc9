/*
 * Writes a run's events to a stream as one JSON object per line. Each public method builds its own
 * fields as a comma-separated JSON fragment and passes it to Emit. Emit wraps the fragment with
 * the schema number and the event kind, then flushes the line. StyleName and AnswerName turn
 * message-box style bits and answer codes into names for the box event, and Result reuses the
 * history's own field text.
 */
#include "cli/UpdateEvents.h"

#include "cli/Json.h"
#include "wizard/Ids.h"

namespace hr5::cli {

using namespace wizard;

// The button bits and the icon bits are named separately and joined with "|". For example,
// MB_YESNO with MB_ICONEXCLAMATION gives "MB_YESNO|MB_ICONEXCLAMATION". An icon part of zero adds
// nothing, and an unlisted value keeps its number after "MB_TYPE_" or "MB_ICON_".
std::string StyleName(unsigned style) {
    std::string name;
    switch (style & MB_TYPEMASK) {
        case MB_OK: name = "MB_OK"; break;
        case MB_OKCANCEL: name = "MB_OKCANCEL"; break;
        case MB_YESNO: name = "MB_YESNO"; break;
        case MB_RETRYCANCEL: name = "MB_RETRYCANCEL"; break;
        default: name = "MB_TYPE_" + std::to_string(style & MB_TYPEMASK); break;
    }
    switch (style & MB_ICONMASK) {
        case 0: break;
        case MB_ICONEXCLAMATION: name += "|MB_ICONEXCLAMATION"; break;
        case MB_ICONINFORMATION: name += "|MB_ICONINFORMATION"; break;
        default: name += "|MB_ICON_" + std::to_string(style & MB_ICONMASK); break;
    }
    return name;
}

// Any code other than the four listed, IDCANCEL or an unknown one alike, reads as "cancel".
const char* AnswerName(int answer) {
    switch (answer) {
        case IDOK: return "ok";
        case IDYES: return "yes";
        case IDNO: return "no";
        case IDRETRY: return "retry";
        default: return "cancel";
    }
}

// The fields must be "key":value pairs without braces. An empty string adds no comma, so the
// object stays well-formed.
void UpdateEvents::Emit(std::string_view kind, const std::string& fields) {
    out_ << "{\"schema\":" << kEventSchema << ",\"event\":" << JsonString(kind);
    if (!fields.empty()) out_ << "," << fields;
    // One line at a time, as it happens: a script reads the run while it goes.
    out_ << "}\n" << std::flush;
}

void UpdateEvents::Box(std::string_view caption, std::string_view text, unsigned style, int answer) {
    // The style goes out both as its raw number and as its name, so a reader can match either.
    Emit("box", "\"caption\":" + JsonString(caption) + ",\"text\":" + JsonString(text) +
                    ",\"style\":" + std::to_string(style) + ",\"style_name\":" + JsonString(StyleName(style)) +
                    ",\"answer\":" + JsonString(AnswerName(answer)));
}

void UpdateEvents::Question(const std::vector<std::string>& texts, std::string_view confirmation, bool answer) {
    std::string list;
    // A comma goes before every text but the first, and an empty vector gives "texts":[].
    for (const auto& text : texts) list += (list.empty() ? "" : ",") + JsonString(text);
    Emit("question", "\"texts\":[" + list + "],\"confirmation\":" + JsonString(confirmation) +
                         ",\"answer\":" + JsonString(answer ? "yes" : "no"));
}

void UpdateEvents::Progress(int percent, std::string_view status) {
    Emit("progress", "\"percent\":" + std::to_string(percent) + ",\"status\":" + JsonString(status));
}

void UpdateEvents::Phase(std::string_view name) { Emit("phase", "\"phase\":" + JsonString(name)); }

void UpdateEvents::Result(const state::HistoryRecord& record) { Emit("result", state::HistoryFields(record)); }

}  // namespace hr5::cli

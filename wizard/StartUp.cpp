/*
 * Checks a loaded language library against the string ids the pages show, and refuses it when any
 * of those texts is missing or empty. MissingStrings collects the ids and MissingStringsText turns
 * them into a detail line. LoadWizardLanguage applies both after LoadLanguageLibrary.
 */
#include "wizard/StartUp.h"

#include <string>

namespace hr5::wizard {

std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::span<const std::uint32_t> ids) {
    std::vector<std::uint32_t> missing;
    for (std::uint32_t id : ids) {
        if (library.String(id).empty()) missing.push_back(id);
    }
    return missing;
}

std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::initializer_list<std::uint32_t> ids) {
    return MissingStrings(library, std::span<const std::uint32_t>(ids.begin(), ids.size()));
}

std::string MissingStringsText(const std::vector<std::uint32_t>& missing) {
    std::string text = "the language library lacks texts it would show (string";
    for (std::uint32_t id : missing) text += " " + std::to_string(id);
    return text + "); it is not used";
}

LanguageLoadResult LoadWizardLanguage(LanguageIndex index, const std::optional<std::filesystem::path>& directory) {
    LanguageLoadResult loaded = LoadLanguageLibrary(index, directory);
    if (!loaded.library) return loaded;
    if (const auto missing = MissingStrings(*loaded.library, kShownStringIds); !missing.empty()) {
        // Dropping the library and using the index's own failure text makes this refusal look to
        // callers like an unreadable library, with the ids in detail.
        loaded.library.reset();
        loaded.message.literalText = LanguageLibraries[static_cast<std::size_t>(index)].failureText;
        loaded.detail = MissingStringsText(missing);
    }
    return loaded;
}

}  // namespace hr5::wizard

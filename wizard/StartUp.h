#pragma once
// How a wizard comes up, the same for the companion and both frames: which language library may be
// used, and the firmware the run writes. The views only show what comes back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "resources/ResourceLibraries.h"

namespace hr5::wizard {

// The texts the pages may show: every caption and text of their message boxes, the version-up page's
// status lines and the resource messages.
inline constexpr std::uint32_t kShownStringIds[] = {
    20003, 20006, 20007, 20008, 20009, 20010, 20011, 20012, 20013, 20014, 20015, 20016, 20018,
    25000, 25001, 25002, 25003, 25004, 25005, 25006, 25007, 25008, 25009, 25010, 25011, 25012, 25013,
    25014, 25015, 25016, 25017, 25018, 25019, 25020, 25021, 25022, 25023, 25024, 25025, 25026, 25027};

// The ids among `ids` whose text the library lacks or holds empty.
std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::span<const std::uint32_t> ids);
std::vector<std::uint32_t> MissingStrings(const LanguageLibrary& library, std::initializer_list<std::uint32_t> ids);

// "the language library lacks texts it would show (string 20003 25000); it is not used"
std::string MissingStringsText(const std::vector<std::uint32_t>& missing);

// The language library of a frame: as LoadLanguageLibrary, and refused like an unreadable one (the
// index's failure text, the missing ids in detail) when it lacks a text the pages show, so that no
// blank question is ever answered.
LanguageLoadResult LoadWizardLanguage(LanguageIndex index, const std::optional<std::filesystem::path>& directory);

}  // namespace hr5::wizard

#pragma once
// Every page and the two working layouts, reached through the page logic alone, for the views'
// screenshot tools: save(name) is called once per picture, in page order.
#include <functional>
#include <string>

#include "wizard/Wizard.h"

namespace hr5::wizard {

// The first two pages only unless allPages; false when a save failed.
bool TourPages(Wizard& w, bool allPages, const std::function<bool(const std::string&)>& save);

}  // namespace hr5::wizard

#pragma once
// The companion's --json documents use the string literals every layer shares.
#include "model/Json.h"

namespace hr5::cli {

using hr5::JsonString;

}  // namespace hr5::cli

#pragma once
// The strict JSON reader the tools read history lines with checks the companion's documents too.
#include "model/Json.h"

namespace hr5::test {

using hr5::JsonReader;
using hr5::JsonValue;

}  // namespace hr5::test

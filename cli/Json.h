#pragma once
// Just enough JSON writing for the companion's --json documents.
#include <string>
#include <string_view>

namespace hr5::cli {

// `text` as a JSON string literal, quotes included. Bytes that are not valid UTF-8 become U+FFFD, so
// the document stays valid whatever a device or a file name holds.
std::string JsonString(std::string_view text);

}  // namespace hr5::cli

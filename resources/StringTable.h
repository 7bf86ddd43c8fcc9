#pragma once
// Strings of a library's string table, and the filling of "%s" placeholders in them. A string from a
// library is a template we fill ourselves; it never reaches printf.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "resources/PeResources.h"

namespace hr5 {

// The string with the given id; empty when the library lacks it (not an error) or its block is damaged.
std::u16string LoadString(const PeFile& library, std::uint32_t id);

// Each "%s" takes the next argument (nothing once they run out), "%%" gives "%", and every other "%"
// stays as it stands.
std::u16string FormatString(std::u16string_view templateText,
                            std::initializer_list<std::u16string_view> args);

}  // namespace hr5

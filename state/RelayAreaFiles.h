#pragma once
// The platform's part of the relay-area store (state/posix/, state/win/): the file primitives
// alone. The record's text, its checks, the names and the choice of files are the same everywhere,
// so that a file written on one system reads on the other.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hr5::state {

// A new temporary file in `folder` holding `text`, flushed to disk, readable by the user alone.
std::optional<std::filesystem::path> WriteFlushedTemporary(const std::filesystem::path& folder, std::string_view text,
                                                           std::string& error);

enum class Placed { Yes, NameTaken, Failed };
// Gives the temporary file the name `target` without ever replacing a file of that name, and makes
// the new name last (the folder flushed where the system needs it).
Placed PlaceUnderNewName(const std::filesystem::path& temporary, const std::filesystem::path& target,
                         std::string& error);

// Removes a file itself (a link, never what it points to); a folder is left.
bool RemoveOneFile(const std::filesystem::path& file);

}  // namespace hr5::state

#pragma once
// The platform's part of staging: the private folder, the staged file created in it for the user
// alone, and that file opened again for the block writer. Paths are UTF-8.
#include <cstdio>
#include <string>

namespace hr5::staging {

// A new folder that only this user can enter, under the user's runtime or temporary folder; empty
// when none could be made.
std::string MakePrivateFolder();
// Removes the folders of runs whose process is gone (killed, or the computer lost its power).
void RemoveFoldersOfEndedRuns();
// `name` inside `folder`.
std::string FileInFolder(const std::string& folder, const char* name);
// A new file for writing ("wb"): created here and now (an existing file or link is refused), for the
// user alone. Null on failure.
std::FILE* CreateNewFile(const std::string& path);
// The staged file for reading ("rb"), never through a link. Null on failure.
std::FILE* OpenForReading(const std::string& path);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);

}  // namespace hr5::staging

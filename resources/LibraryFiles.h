#pragma once
// The platform's part of reading the libraries: a file opened by its path (wide on Windows) and the
// program's own folder (ExeDirectory, declared in ResourceLibraries.h).
#include <cstdio>
#include <filesystem>

namespace hr5 {

// The file for reading ("rb"), or null.
std::FILE* OpenLibraryFile(const std::filesystem::path& path);

}  // namespace hr5

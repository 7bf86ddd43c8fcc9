#pragma once
// The platform's part of reading the libraries: a file opened by its path (wide on Windows) and the
// program's own folder (ExeDirectory, declared in ResourceLibraries.h).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace hr5 {

// The file for reading ("rb") with its size as the system gives it, or null with the reason in
// `error`. Only a regular file of its own name is opened, without waiting: a link could lead
// anywhere, a FIFO would hold the open (and the program), a device would never end.
std::FILE* OpenLibraryFile(const std::filesystem::path& path, std::uint64_t& size, std::string& error);

}  // namespace hr5

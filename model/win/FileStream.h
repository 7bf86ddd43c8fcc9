#pragma once
// A C stream over a Win32 file handle, for files opened with CreateFileW (wide path, exact sharing,
// access list and link handling) but read and written with stdio.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace hr5 {

// Takes the handle over (closed on failure too); flags _O_RDONLY or _O_WRONLY, binary always.
inline std::FILE* StreamFromHandle(HANDLE handle, int flags, const char* mode) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    if (!file) ::_close(fd);
    return file;
}

// What an open handle is, for files that must be plain ones.
enum class FileKind { Plain, Link, Other };

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself where the name is one; a
// device, a pipe or a folder is no plain file either.
inline FileKind KindOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) return FileKind::Other;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Other;
    return FileKind::Plain;
}

}  // namespace hr5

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

}  // namespace hr5

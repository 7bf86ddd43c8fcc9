// The history's files on Windows: LockFileEx for the locks, reparse points (links) refused, the
// files and folders made with an access list that admits the user alone, flushed after each write.
#include <windows.h>

#include <cstdlib>

#include "model/win/OwnerOnlyAccess.h"
#include "model/win/SystemError.h"
#include "model/win/WideText.h"
#include "state/RunHistory.h"

namespace hr5::state {
namespace {

std::string Why(const std::filesystem::path& file, const char* doing, DWORD error = ::GetLastError()) {
    return std::string("cannot ") + doing + " " + Utf8FromWide(file.wstring()) + ": " + SystemErrorText(error);
}

// UTF-8 form of the path, for messages that carry no system error text.
std::string Name(const std::filesystem::path& file) { return Utf8FromWide(file.wstring()); }

// Nothing at the path, or a plain file (no link, folder or device); else refused before an open.
bool PlainFileOrNothing(const std::filesystem::path& file, std::string& error, bool* missing = nullptr) {
    // The attributes are read without opening anything, so a link at the path is inspected itself
    // and never followed.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // A missing file, or a missing folder on the way to it, passes with *missing set. Callers
        // such as Take and AppendToFile then go on to create the file. *missing is only ever set
        // true here, so ReadRegularFile clears it before calling.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            if (missing) *missing = true;
            return true;
        }
        error = Why(file, "look at", code);
        return false;
    }
    // Any one of these bits is enough to refuse. A symbolic link to a plain file carries
    // FILE_ATTRIBUTE_REPARSE_POINT and is refused even though its target is plain.
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        error = Name(file) + " is not a plain file";
        return false;
    }
    return true;
}

// Checks the opened handle itself, which the earlier attribute look cannot. A pipe, console or
// character device opened under the name fails here with the same message.
bool IsDiskFile(HANDLE handle, const std::filesystem::path& file, std::string& error) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        error = Name(file) + " is not a plain file";
        return false;
    }
    return true;
}

// Each call makes its own owner-only access list, which CreateFileW applies only when it creates
// the file. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target. The sharing
// flags let other handles read, write and delete the file meanwhile.
HANDLE OpenFile(const std::filesystem::path& file, DWORD access, DWORD disposition) {
    OwnerOnlyAccess owner;
    return ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, owner.get(),
                         disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

// Empty when LOCALAPPDATA is unset or empty; callers treat an empty path as having no state
// folder, as RelayAreaFolder does.
std::filesystem::path DefaultStateFolder() {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (!local || !local[0]) return {};
    return std::filesystem::path(local) / L"hr5cpu";
}

// Makes only the last component. A folder that already exists is accepted and keeps its own access
// list, but it is looked at again, so a file or a link standing at the name fails as "not a plain
// folder".
bool MakeStateFolder(const std::filesystem::path& folder, std::string& error) {
    OwnerOnlyAccess owner;
    if (!::CreateDirectoryW(folder.c_str(), owner.get()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = Why(folder, "make");
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = Name(folder) + " is not a plain folder";
        return false;
    }
    return true;
}

// With wait set, LockFileEx blocks until the lock is free; otherwise a held lock fails at once.
// create chooses OPEN_ALWAYS over OPEN_EXISTING.
std::optional<FileLock> FileLock::Take(const std::filesystem::path& file, bool wait, bool create,
                                       std::string& error) {
    if (!PlainFileOrNothing(file, error)) return std::nullopt;
    const HANDLE handle = OpenFile(file, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Why(file, "open");
        return std::nullopt;
    }
    if (!IsDiskFile(handle, file, error)) {
        ::CloseHandle(handle);
        return std::nullopt;
    }
    // A zeroed OVERLAPPED starts the range at byte 0, and a length of MAXDWORD:MAXDWORD covers the
    // file whatever its size, so two holders always overlap.
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, MAXDWORD, MAXDWORD,
                      &whole)) {
        const DWORD code = ::GetLastError();
        // ERROR_LOCK_VIOLATION is what an immediate failure reports for a held lock, so that case
        // gets a plain message naming the file.
        error = code == ERROR_LOCK_VIOLATION ? Name(file) + " is locked by another process" : Why(file, "lock", code);
        ::CloseHandle(handle);
        return std::nullopt;
    }
    // The handle travels as an integer inside FileLock; closing it in the destructor releases the
    // lock.
    return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

// A FileLock whose handle_ equals kNone closes nothing.
FileLock::~FileLock() {
    if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendToFile(const std::filesystem::path& file, const std::string& data, std::string& error) {
    if (!PlainFileOrNothing(file, error)) return false;
    // With FILE_APPEND_DATA as the only data access, every write lands at the end of the file;
    // OPEN_ALWAYS creates the file on first use.
    const HANDLE handle = OpenFile(file, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Why(file, "open");
        return false;
    }
    bool ok = IsDiskFile(handle, file, error);
    if (ok) {
        DWORD written = 0;
        // A short write counts as a failure, reported as "write".
        ok = ::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
             written == data.size();
        if (!ok) error = Why(file, "write");
        // The flush runs only after a complete write, so true means the data has been handed to
        // the disk.
        if (ok && !::FlushFileBuffers(handle)) {
            error = Why(file, "flush");
            ok = false;
        }
    }
    ::CloseHandle(handle);
    return ok;
}

bool ReplaceWholeFile(const std::filesystem::path& file, const std::string& data, std::string& error) {
    std::filesystem::path temporary = file;
    temporary += L".tmp";
    ::DeleteFileW(temporary.c_str());
    const HANDLE handle = OpenFile(temporary, GENERIC_WRITE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Why(temporary, "create");
        return false;
    }
    DWORD written = 0;
    const bool ok = ::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                    written == data.size() && ::FlushFileBuffers(handle);
    if (!ok) error = Why(temporary, "write");
    ::CloseHandle(handle);
    // The move is tried only when the write succeeded. On either failure the temporary file is
    // removed, and the "replace" message is set only when it would not overwrite a write error.
    if (!ok || !::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (ok) error = Why(file, "replace");
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// limit caps the size accepted. missing lets the caller tell an absent file from other failures.
// Example: a 10-byte file read with limit 4 fails with "... is not a plain file of at most 4
// bytes".
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::uint64_t limit, bool& missing,
                                           std::string& error) {
    missing = false;
    if (!PlainFileOrNothing(file, error, &missing)) return std::nullopt;
    if (missing) {
        error = Name(file) + " does not exist";
        return std::nullopt;
    }
    const HANDLE handle = OpenFile(file, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // The file can vanish between the attribute look and the open, so missing is worked out
        // again here.
        missing = code == ERROR_FILE_NOT_FOUND;
        error = Why(file, "read", code);
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!IsDiskFile(handle, file, error) || !::GetFileSizeEx(handle, &size) ||
        static_cast<std::uint64_t>(size.QuadPart) > limit) {
        // The size message is used only when IsDiskFile left no message of its own; it covers both
        // a failed size query and a file over the limit.
        if (error.empty()) error = Name(file) + " is not a plain file of at most " + std::to_string(limit) + " bytes";
        ::CloseHandle(handle);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips ReadFile, so read stays 0 and the result is an empty string.
    const bool ok = text.empty() || ::ReadFile(handle, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    ::CloseHandle(handle);
    if (!ok) {
        error = Why(file, "read");
        return std::nullopt;
    }
    // Trims the buffer to the byte count ReadFile reported.
    text.resize(read);
    return text;
}

std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& file, std::string& error) {
    bool missing = false;
    if (!PlainFileOrNothing(file, error, &missing)) return std::nullopt;
    // An absent file reports size 0 rather than an error.
    if (missing) return 0;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
        error = Why(file, "look at");
        return std::nullopt;
    }
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // With MOVEFILE_WRITE_THROUGH, the call returns only once the rename is on disk.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Why(from, "rotate");
        return false;
    }
    return true;
}

// The current process id in decimal.
std::string ProcessTag() { return std::to_string(::GetCurrentProcessId()); }

}  // namespace hr5::state

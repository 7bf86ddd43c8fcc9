// The run-long port lock on Windows: LockFileEx on a lock file LCK..<port> in a machine-wide folder,
// %ProgramData%\hr5cpu\locks (HR5CPU_LOCK_DIR for tests). A byte-range lock rather than a named
// mutex: it belongs to the open handle, not to a thread, so the run may release it from any thread,
// and the system drops it when the process ends however it ends, so a killed run never stands in the
// next one's way. ProgramData is shared by every user session, where each user may make files; the
// lock file admits every signed-in user to read and write it (never to delete it or change its
// access), so that a run of another user can take the lock once it is free and name itself in it.
// The locked byte lies far past the holder's process id at the start of the file, which others read
// to name the holder. The file's content is untrusted: a holder named there is shown only while
// such a process lives.
#include "state/PortLock.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "model/win/FileStream.h"
#include "model/win/SystemError.h"
#include "model/win/WideText.h"

namespace hr5::state {
namespace {

constexpr DWORD kLockedByteHigh = 1;  // the byte at 4 GiB

std::string Shown(const std::filesystem::path& path) { return Utf8FromWide(path.wstring()); }

// The lock file's access: full for the system, administrators and its owner; read and write for
// every signed-in user. Null (the folder's inherited access) where the system cannot make it.
class SharedLockAccess {
public:
    SharedLockAccess() {
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FRFW;;;AU)", SDDL_REVISION_1, &descriptor_, nullptr)) {
            attributes_.lpSecurityDescriptor = descriptor_;
        }
    }
    ~SharedLockAccess() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    SharedLockAccess(const SharedLockAccess&) = delete;
    SharedLockAccess& operator=(const SharedLockAccess&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// A plain folder there, made where missing; a link (reparse point) or a file is refused.
bool PlainFolder(const std::filesystem::path& folder, bool make, std::string& problem) {
    if (make && !::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = "cannot make " + Shown(folder) + ": " + SystemErrorText(::GetLastError());
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        problem = Shown(folder) + " is not a plain folder";
        return false;
    }
    return true;
}

// The process id at the start of a lock file, in the ten-column text form.
std::optional<pid_t> ReadHolder(HANDLE handle) {
    char text[64] = {};
    OVERLAPPED start{};
    DWORD got = 0;
    if (!::ReadFile(handle, text, sizeof text - 1, &got, &start) || got == 0) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > 0x3fffffff) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's, alive
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return alive;
}

}  // namespace

std::filesystem::path PortLockFolder() {
    const wchar_t* dir = ::_wgetenv(L"HR5CPU_LOCK_DIR");
    if (dir && dir[0] && std::filesystem::path(dir).is_absolute()) return dir;
    // The known folder, not the ProgramData variable: every run of every user must meet the same one.
    wchar_t* common = nullptr;
    std::filesystem::path folder;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &common) == S_OK) {
        folder = std::filesystem::path(common) / L"hr5cpu" / L"locks";
    }
    ::CoTaskMemFree(common);
    return folder;
}

std::string PortLockName(std::string_view devicePath) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (devicePath.substr(0, kDevicePrefix.size()) == kDevicePrefix) devicePath.remove_prefix(kDevicePrefix.size());
    const auto nameCharacter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (devicePath.empty() || devicePath.size() > 64 ||
        !std::all_of(devicePath.begin(), devicePath.end(), nameCharacter)) {
        return {};
    }
    // Device names do not tell case: com3 and COM3 are one port with one lock.
    std::string name(devicePath);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return "LCK.." + name;
}

PortLocks::Result PortLocks::Lock(std::string_view devicePath) {
    holderPid = 0;
    problem.clear();
    const std::string name = PortLockName(devicePath);
    if (name.empty()) return Result::Locked;  // nothing there to lock; the open will say why
    const std::filesystem::path folder = PortLockFolder();
    if (folder.empty()) {
        problem = "no folder for port locks";
        return Result::NoLockFolder;
    }
    const std::filesystem::path file = folder / name;
    if (std::find(held_.begin(), held_.end(), file) != held_.end()) return Result::Locked;
    // The default folder is made where missing; a test's folder must be there already.
    const bool ownFolder = !::_wgetenv(L"HR5CPU_LOCK_DIR");
    if ((ownFolder && !PlainFolder(folder.parent_path(), true, problem)) || !PlainFolder(folder, ownFolder, problem)) {
        return Result::NoLockFolder;
    }

    SharedLockAccess access;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    bool writable = true;
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, access.get(), OPEN_ALWAYS,
                                  kFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Another user's file on a system that gave it other access: a lock needs reading alone.
        writable = false;
        handle = ::CreateFileW(file.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        problem = "cannot lock " + Shown(file) + ": " + SystemErrorText(::GetLastError());
        return Result::NoLockFolder;
    }
    // Written only when it is a file of its own: not a link, a folder, a device, nor a second name of
    // somebody's file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (KindOf(handle, info) != FileKind::Plain || info.nNumberOfLinks != 1) {
        ::CloseHandle(handle);
        problem = Shown(file) + " is not a plain file";
        return Result::NoLockFolder;
    }
    OVERLAPPED lockedByte{};
    lockedByte.OffsetHigh = kLockedByteHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockedByte)) {
        const DWORD code = ::GetLastError();
        Result result = Result::InUse;
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            const std::optional<pid_t> holder = ReadHolder(handle);
            if (holder && (*holder == static_cast<pid_t>(::GetCurrentProcessId()) || Alive(*holder))) {
                holderPid = *holder;
            }
        } else {
            problem = "cannot lock " + Shown(file) + ": " + SystemErrorText(code);
            result = Result::NoLockFolder;
        }
        ::CloseHandle(handle);
        return result;
    }
    if (writable) {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
        DWORD written = 0;
        OVERLAPPED start{};
        ::WriteFile(handle, text, static_cast<DWORD>(length), &written, &start);
        ::SetFilePointer(handle, length, nullptr, FILE_BEGIN);
        ::SetEndOfFile(handle);
    }
    held_.push_back(file);
    handles_.push_back(reinterpret_cast<std::intptr_t>(handle));
    return Result::Locked;
}

void PortLocks::ReleaseAll() {
    // Closing the handle drops its lock; the file stays for the next run, as the history's lock does.
    for (const std::intptr_t handle : handles_) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handles_.clear();
    held_.clear();
}

std::string DescribeProcess(pid_t pid) {
    std::string out = std::to_string(pid);
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return out;
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    if (::QueryFullProcessImageNameW(process, 0, path, &size) && size > 0) {
        std::string name = Utf8FromWide(std::filesystem::path(std::wstring(path, size)).filename().wstring());
        for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        if (!name.empty()) out += " (" + name + ")";
    }
    ::CloseHandle(process);
    return out;
}

}  // namespace hr5::state

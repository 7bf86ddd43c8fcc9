// Relay-area files on Windows, beside the history in %LOCALAPPDATA%\hr5cpu: a temporary file made
// for the user alone and flushed (FlushFileBuffers), then moved to its name without
// MOVEFILE_REPLACE_EXISTING, so that a save never replaces an earlier file.
#include "state/RelayAreaFiles.h"

#include <windows.h>

#include <random>

#include "model/win/OwnerOnlyAccess.h"
#include "model/win/SystemError.h"
#include "model/win/WideText.h"
#include "state/RelayAreaStore.h"
#include "state/RunHistory.h"

namespace hr5::state {
namespace {

std::string Why(const char* doing, const std::filesystem::path& file, DWORD error = ::GetLastError()) {
    return std::string("cannot ") + doing + " " + Utf8FromWide(file.wstring()) + ": " + SystemErrorText(error);
}

}  // namespace

std::filesystem::path RelayAreaFolder() {
    const std::filesystem::path state = DefaultStateFolder();
    return state.empty() ? state : state / L"relay-areas";
}

std::optional<std::filesystem::path> WriteFlushedTemporary(const std::filesystem::path& folder, std::string_view text,
                                                           std::string& error) {
    OwnerOnlyAccess owner;
    if (!owner.get()) {
        error = "cannot write in " + Utf8FromWide(folder.wstring()) + ": the user's identity is not known";
        return std::nullopt;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t name[32];
        ::swprintf(name, 32, L".saving-%08X", static_cast<unsigned>(random()));
        const std::filesystem::path temporary = folder / name;
        // CREATE_NEW: whatever stands there already (a link included) is refused, never written through.
        const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, owner.get(), CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            error = Why("write in", folder, code);
            return std::nullopt;
        }
        DWORD written = 0;
        const bool ok = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size() && ::FlushFileBuffers(handle);
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        if (!ok) {
            ::DeleteFileW(temporary.c_str());
            error = Why("write", temporary, code);
            return std::nullopt;
        }
        return temporary;
    }
    error = "cannot write in " + Utf8FromWide(folder.wstring()) + ": no free temporary name";
    return std::nullopt;
}

Placed PlaceUnderNewName(const std::filesystem::path& temporary, const std::filesystem::path& target,
                         std::string& error) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name fails the move; WRITE_THROUGH returns only
    // once the new name is on disk.
    if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return Placed::Yes;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placed::NameTaken;
    error = Why("name the file", target, code);
    return Placed::Failed;
}

bool RemoveOneFile(const std::filesystem::path& file) {
    // Only a plain file: a folder (or a link to one) in the folder is left alone.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return ::DeleteFileW(file.c_str()) != 0;
}

}  // namespace hr5::state

// Files on Windows: the staging folder for the user alone, libraries and transcripts in folders whose
// names the ANSI code page cannot spell, the program's own folder, and the companion taking such a
// folder from its command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Before windows.h, whose RT_* macros would rewrite names of the resource headers.
#include "cli/Trace.h"
#include "model/TextCodec.h"
#include "resources/ResourceLibraries.h"
#include "update/Staging.h"
#include "update/StagingFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "model/win/OwnerOnlyAccess.h"
#include "model/win/WideText.h"

namespace hr5 {
namespace {
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder named with letters outside any ANSI code page, removed afterwards.
class WideFolder {
public:
    WideFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / (L"hr5-Bibliothek-\u00C4\u00D6-\u65E5\u672C\u8A9E-" + std::to_wstring(random()));
        fs::create_directory(path_);
    }
    ~WideFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
        return {};
    }
    std::wstring sddl = text;
    ::LocalFree(text);
    return sddl;
}

// What the staging folder and a new transcript are created with.
TEST(WinStaging, TheAccessGivenAdmitsTheUserAloneAndInheritsNothing) {
    OwnerOnlyAccess access;
    ASSERT_NE(access.get(), nullptr);
    EXPECT_EQ(DaclText(access.get()->lpSecurityDescriptor), L"D:P(A;OICI;FA;;;" + CurrentUserSid() + L")");
}

TEST(WinStaging, TheImageLivesAloneInAFolderOnlyTheUserMayEnter) {
    const std::uint8_t image[] = {0x00, 0x0D, 0xAB, 0xFF};
    ASSERT_EQ(StageFirmwareImage(image, sizeof image), RC_OK);
    const fs::path file = PathFromUtf8(StagingArea::FilePath());
    EXPECT_EQ(file.filename(), "ROMFile.txt");
    EXPECT_EQ(ReadAll(file), "000DABFF");
    const fs::path folder = file.parent_path();
    EXPECT_EQ(folder.filename().wstring().rfind(L"hr5cpu-staging-", 0), 0u);
    EXPECT_EQ(folder.parent_path() / "", fs::temp_directory_path());

    // What the folder admits: this user, and at most the system itself (wine reports a list of its
    // own making; Windows keeps the one given, which names the user alone). Nobody else.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    const std::wstring sddl = DaclText(descriptor);
    ::LocalFree(descriptor);
    const std::wstring user = L"(A;OICI;FA;;;" + CurrentUserSid() + L")";
    EXPECT_TRUE(sddl == L"D:P" + user || sddl == L"D:(A;OICI;FA;;;SY)" + user) << Utf8FromWide(sddl);

    // Created new, never over what is there.
    EXPECT_EQ(staging::CreateNewFile(StagingArea::FilePath()), nullptr);
    StagingArea::Remove();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WinLibraries, TheProgramFolderIsWhereThisProgramLies) {
    wchar_t name[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    const auto dir = ExeDirectory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, fs::path(name).parent_path());
    EXPECT_EQ(ProbeLanguageLibrary(), 0);
    EXPECT_TRUE(LoadFirmwareLibrary().ok);
}

TEST(WinLibraries, LibrariesAndTranscriptsInAFolderTheCodePageCannotSpell) {
    WideFolder folder;
    const auto bin = ExeDirectory();
    ASSERT_TRUE(bin);
    for (const char* name : {"Hr5Cpu_R460.dll", "Hr5Cpu_V4_ja.dll"}) fs::copy_file(*bin / name, folder.path() / name);

    const auto firmware = LoadFirmwareLibrary(folder.path());
    EXPECT_TRUE(firmware.ok) << firmware.detail;
    EXPECT_EQ(ProbeLanguageLibrary(folder.path()), 1);
    const auto language = LoadLanguageLibrary(1, folder.path());
    EXPECT_TRUE(language.library) << language.detail;

    const fs::path transcript = folder.path() / L"trace-\u65E5\u672C.txt";
    {
        cli::TraceFile trace;
        std::string error;
        ASSERT_TRUE(trace.Open(PathUtf8(transcript), "wide", error)) << error;
    }
    EXPECT_EQ(ReadAll(transcript).rfind("# wide, ", 0), 0u);
    // Written again: emptied, not appended to.
    {
        cli::TraceFile trace;
        std::string error;
        ASSERT_TRUE(trace.Open(PathUtf8(transcript), "again", error)) << error;
    }
    EXPECT_EQ(ReadAll(transcript).rfind("# again, ", 0), 0u);
}

struct CompanionRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
};

// The companion as a child process, with a wide command line and its standard output on a pipe.
CompanionRun RunCompanion(const std::wstring& arguments) {
    CompanionRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return run;
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    const fs::path program = *ExeDirectory() / "hr5cpu-vup.exe";
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(write);
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) run.out.append(buffer, n);
        ::WaitForSingleObject(process.hProcess, 60000);
        ::GetExitCodeProcess(process.hProcess, &run.exitCode);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
    ::CloseHandle(read);
    return run;
}

TEST(WinCompanion, TakesAFolderTheCodePageCannotSpellFromItsCommandLine) {
    WideFolder folder;
    fs::copy_file(*ExeDirectory() / "Hr5Cpu_R460.dll", folder.path() / "Hr5Cpu_R460.dll");
    const CompanionRun run = RunCompanion(L"--lib-dir \"" + folder.path().wstring() + L"\" inspect");
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    const std::string library = PathUtf8(folder.path() / "Hr5Cpu_R460.dll");
    EXPECT_NE(run.out.find("library: " + library + "\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("8106\t"), std::string::npos) << run.out;

    const CompanionRun json = RunCompanion(L"--json --lib-dir \"" + folder.path().wstring() + L"\" inspect");
    EXPECT_EQ(json.exitCode, 0u) << json.out;
    EXPECT_NE(json.out.find("\"ok\":true"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace hr5

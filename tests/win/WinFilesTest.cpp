// Files on Windows: the staging folder for the user alone, libraries and transcripts in folders whose
// names the ANSI code page cannot spell, what may stand in their place, the program's own folder, and
// the companion taking such a folder from its command line and saying why a port would not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Before windows.h, whose RT_* macros would rewrite names of the resource headers.
#include "cli/Console.h"
#include "cli/Trace.h"
#include "model/TextCodec.h"
#include "resources/PeResources.h"
#include "resources/ResourceLibraries.h"
#include "update/Staging.h"
#include "update/StagingFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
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

std::wstring DaclOf(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    const std::wstring sddl = DaclText(descriptor);
    ::LocalFree(descriptor);
    return sddl;
}

// This user, and at most the system itself (wine reports a list of its own making; Windows keeps the
// one given, which names the user alone). Nobody else.
bool AdmitsTheUserAlone(const std::wstring& sddl) {
    const std::wstring user = L"(A;OICI;FA;;;" + CurrentUserSid() + L")";
    return sddl == L"D:P" + user || sddl == L"D:(A;OICI;FA;;;SY)" + user;
}

// Wine keeps no access list of its own for a file: it makes one up from the file's mode bits.
bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A pipe of this process's own, waiting for a client that reads or writes it.
class PipeServer {
public:
    PipeServer() {
        std::random_device random;
        name_ = L"\\\\.\\pipe\\hr5-files-" + std::to_wstring(random());
        handle_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    }
    ~PipeServer() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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

    const std::wstring sddl = DaclOf(folder);
    EXPECT_TRUE(AdmitsTheUserAlone(sddl)) << Utf8FromWide(sddl);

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

// Only a plain file is read as a library, opened without waiting: a pipe would hold the program, a
// device would never end.
TEST(WinLibraries, OnlyAPlainFileIsReadAsALibrary) {
    WideFolder folder;
    fs::copy_file(*ExeDirectory() / "Hr5Cpu_R460.dll", folder.path() / "real.dll");
    PipeServer pipe;
    ASSERT_TRUE(pipe.ok());
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {pipe.name(), "not a regular file"},
        {L"NUL", "not a regular file"},
        {L"\\\\.\\NUL", "not a regular file"},
        {folder.path(), "not a regular file"},
        {folder.path() / "absent.dll", "cannot open"},
    };
    for (const auto& c : cases) {
        const auto loaded = PeFile::Load(c.path);
        EXPECT_FALSE(loaded.file) << PathUtf8(c.path);
        EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
    }
    EXPECT_TRUE(PeFile::Load(folder.path() / "real.dll").file);
}

// A link could lead anywhere. Wine reports links as made but makes none: this runs on Windows only.
TEST(WinLibraries, ALinkInPlaceOfALibraryIsNotFollowed) {
    WideFolder folder;
    fs::copy_file(*ExeDirectory() / "Hr5Cpu_R460.dll", folder.path() / "real.dll");
    const fs::path link = folder.path() / "link.dll";
    ::CreateSymbolicLinkW(link.c_str(), (folder.path() / "real.dll").c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "this system made no link";
    const auto loaded = PeFile::Load(link);
    EXPECT_FALSE(loaded.file);
    EXPECT_NE(loaded.error.find("a link, not the library itself"), std::string::npos) << loaded.error;
}

TEST(WinLibraries, AFileBeyondTheLimitIsRefusedWithoutBeingRead) {
    WideFolder folder;
    const fs::path path = folder.path() / "huge.dll";
    {
        std::ofstream out(path, std::ios::binary);
        out << "MZ";
    }
    fs::resize_file(path, PeFile::kMaxFileSize + 1);
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before));
    const auto loaded = PeFile::Load(path);
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after));
    EXPECT_FALSE(loaded.file);
    EXPECT_NE(loaded.error.find("file too large"), std::string::npos) << loaded.error;
    // The peak working set did not grow by anything like the file.
    EXPECT_LT(after.PeakWorkingSetSize - before.PeakWorkingSetSize, 32u * 1024 * 1024);
}

// Devices (the unit's own port above all), pipes and folders never take a transcript; nothing is
// opened for a device name.
TEST(WinTranscript, OnlyANewOrPlainFileTakesIt) {
    WideFolder folder;
    PipeServer pipe;
    ASSERT_TRUE(pipe.ok());
    const std::string cases[] = {"NUL", "COM1", "\\\\.\\COM7", "CON", PathUtf8(folder.path()),
                                 PathUtf8(fs::path(pipe.name()))};
    for (const std::string& path : cases) {
        cli::TraceFile trace;
        std::string error;
        EXPECT_FALSE(trace.Open(path, "refused", error)) << path;
        EXPECT_EQ(error, "cannot write " + path + ": not a regular file") << path;
        EXPECT_FALSE(trace.IsOpen());
    }
}

TEST(WinTranscript, AnExistingFileIsEmptiedAndLeftToTheUserAlone) {
    WideFolder folder;
    const fs::path path = folder.path() / "old.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "an older transcript, longer than the new heading line will be, so that a rest would show";
    }
    const std::wstring inherited = DaclOf(path);
    {
        cli::TraceFile trace;
        std::string error;
        ASSERT_TRUE(trace.Open(PathUtf8(path), "new", error)) << error;
    }
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.rfind("# new, ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // What Windows keeps; wine reports a list made from the mode bits, which the call does not change.
    const std::wstring sddl = DaclOf(path);
    if (!RunningUnderWine()) {
        EXPECT_TRUE(AdmitsTheUserAlone(sddl)) << Utf8FromWide(sddl) << " (was " << Utf8FromWide(inherited) << ")";
    }
}

TEST(WinCompanion, SaysWhyAPortWouldNotOpen) {
    const std::string path = "\\\\.\\COM9";
    const struct {
        DWORD error;
        std::string text;
    } cases[] = {
        {0, ""},
        {ERROR_FILE_NOT_FOUND, "no such device: " + path + " (is the unit plugged in? 'hr5cpu-vup ports' lists the ports)"},
        {ERROR_PATH_NOT_FOUND, "no such device: " + path + " (is the unit plugged in? 'hr5cpu-vup ports' lists the ports)"},
        {ERROR_ACCESS_DENIED, path + " is held by another program (a terminal program, another copy of this tool)"},
        {ERROR_SHARING_VIOLATION, path + " is held by another program (a terminal program, another copy of this tool)"},
        {ERROR_NOT_SUPPORTED, path + " is not a serial port"},
        {ERROR_INVALID_NAME, "'COM9' is not a port name this tool opens"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::OpenFailureText({static_cast<int>(c.error), -1}, path, "COM9"), c.text) << c.error;
    }
    // Anything else with the system's own words and number.
    const std::string other = cli::OpenFailureText({ERROR_GEN_FAILURE, -1}, path, "COM9");
    EXPECT_EQ(other.rfind("cannot open " + path + ": ", 0), 0u) << other;
    EXPECT_NE(other.find("error 31"), std::string::npos) << other;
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

TEST(WinCompanion, NamesTheCauseOfAFailedOpenAndRefusesADeviceAsTranscript) {
    const CompanionRun missing = RunCompanion(L"identify --port COM249");
    EXPECT_EQ(missing.exitCode, 1u) << missing.out;
    EXPECT_NE(missing.out.find("hr5cpu-vup: no such device: \\\\.\\COM249 (is the unit plugged in?"),
              std::string::npos)
        << missing.out;

    const CompanionRun device = RunCompanion(L"--trace NUL identify --port COM249");
    EXPECT_EQ(device.exitCode, 1u) << device.out;
    EXPECT_NE(device.out.find("hr5cpu-vup: cannot write NUL: not a regular file"), std::string::npos) << device.out;
    // Refused before the port was tried.
    EXPECT_EQ(device.out.find("COM249"), std::string::npos) << device.out;
}

}  // namespace
}  // namespace hr5

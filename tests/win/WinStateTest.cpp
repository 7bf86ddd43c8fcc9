// What outlives a run on Windows: relay-area files in the state folder (the same text as on Linux,
// private, never replaced, links and folders in their place refused), the run-long port lock held
// across processes and dropped when its holder ends however it ends, and the staging folders of
// ended runs removed by the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/PortLock.h"
#include "state/RelayAreaStore.h"
#include "update/Staging.h"
#include "update/StagingFiles.h"

#include <windows.h>

#include "model/win/WideText.h"

namespace hr5 {
namespace {
namespace fs = std::filesystem;
using state::PortLocks;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring EnvW(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value ? value : L"";
}

// A user whose folder the ANSI code page cannot spell: the state folder lies below such a name.
class WinRelayAreaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = EnvW(L"LOCALAPPDATA");
        const fs::path wide = fs::path(local_) / L"J\u00FCrgen-\u65E5\u672C";
        fs::create_directory(wide);
        ::_wputenv_s(L"LOCALAPPDATA", wide.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::path(EnvW(L"LOCALAPPDATA")), ec);
        ::_wputenv_s(L"LOCALAPPDATA", local_.c_str());
    }
    std::wstring local_;

    static state::RelayAreaRecord Record(std::string place, std::string port, bool backup = false) {
        state::RelayAreaRecord r;
        r.port = std::move(port);
        r.place = std::move(place);
        r.modelCode = "03";
        r.model = "CPU 03";
        r.version = "0299";
        r.lArea.assign(4096, 'L');
        r.rArea.assign(8192, '0');
        for (int i = 0; i < 256; ++i) r.rArea[static_cast<std::size_t>(i)] = static_cast<char>(i);
        r.backup = backup;
        return r;
    }
};

TEST_F(WinRelayAreaFiles, SavedBesideTheHistoryReadBackFoundAndRemoved) {
    EXPECT_EQ(state::RelayAreaFolder(), fs::path(EnvW(L"LOCALAPPDATA")) / L"hr5cpu" / L"relay-areas");
    std::string error;
    const auto first = state::SaveRelayAreaFile(Record("PCIROOT(0)#USB(1)", "COM7"), error);
    ASSERT_TRUE(first) << error;
    const auto second = state::SaveRelayAreaFile(Record("", "COM9"), error);
    ASSERT_TRUE(second) << error;
    const auto backup = state::SaveRelayAreaFile(Record("PCIROOT(0)#USB(1)", "COM7", true), error);
    ASSERT_TRUE(backup) << error;
    // Three saves in one second by one process: three names, none replaced, no temporary file left.
    EXPECT_NE(*first, *second);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(state::RelayAreaFolder())) {
        EXPECT_EQ(e.path().extension(), ".relay-areas") << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 3);
    // The Linux text, line ends and all, so that a file reads on either system.
    const std::string text = ReadAll(*first);
    EXPECT_EQ(text.rfind("hr5cpu relay areas 1\nsaved: ", 0), 0u);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    const auto loaded = state::LoadRelayAreaFile(*first, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->rArea, Record("", "").rArea);
    EXPECT_EQ(loaded->lArea, std::string(4096, 'L'));
    EXPECT_EQ(loaded->place, "PCIROOT(0)#USB(1)");
    EXPECT_EQ(loaded->port, "COM7");

    const auto listed = state::ListRelayAreaFiles();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].file, *first);  // oldest first
    EXPECT_EQ(listed[1].file, *second);

    struct Case {
        const char* place;
        const char* port;
        std::vector<fs::path> found;
    };
    const Case cases[] = {
        {"PCIROOT(0)#USB(1)", "COM3", {*first}},  // the place decides, the backup is never taken
        {"", "COM9", {*second}},                  // no place on either side: the port
        {"", "COM7", {}},                         // the file knows a place: a port alone is not enough
        {"PCIROOT(0)#USB(2)", "COM9", {}},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> found;
        for (const auto& r : state::FindUnwrittenRelayAreas(c.place, c.port)) found.push_back(r.file);
        EXPECT_EQ(found, c.found) << c.place << " " << c.port;
    }

    // The way the wizard keeps the file's name, as UTF-8 text, leads back to the file.
    EXPECT_TRUE(state::RemoveRelayAreaFile(state::PathFromText(state::PathText(*first))));
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_FALSE(state::RemoveRelayAreaFile(*first));
}

TEST_F(WinRelayAreaFiles, FolderOrLinkInPlaceOfAFileIsRefused) {
    std::string error;
    ASSERT_TRUE(state::SaveRelayAreaFile(Record("", "COM7"), error)) << error;
    const fs::path folder = state::RelayAreaFolder() / L"20000101T000000Z-1-00.relay-areas";
    fs::create_directory(folder);
    EXPECT_FALSE(state::LoadRelayAreaFile(folder, error));
    EXPECT_NE(error.find("is not a relay-area file"), std::string::npos) << error;
    EXPECT_FALSE(state::RemoveRelayAreaFile(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(state::ListRelayAreaFiles().size(), 1u);

    // A link (reparse point) to a whole relay-area file elsewhere is not read through. Wine reports
    // a link as made but makes none; there the folder above is the case.
    const fs::path outside = fs::path(EnvW(L"TEMP")) / L"outside.relay-areas";
    fs::copy_file(state::ListRelayAreaFiles().front().file, outside);
    const fs::path link = state::RelayAreaFolder() / L"19990101T000000Z-1-00.relay-areas";
    if (::CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        EXPECT_FALSE(state::LoadRelayAreaFile(link, error));
        EXPECT_EQ(state::ListRelayAreaFiles().size(), 1u);
    }
}

TEST(WinPortLock, NamesAndOneProcess) {
    EXPECT_EQ(state::PortLockName("\\\\.\\COM3"), "LCK..COM3");
    EXPECT_EQ(state::PortLockName("\\\\.\\com12"), "LCK..COM12");
    EXPECT_EQ(state::PortLockName("\\\\.\\..\\x"), "");
    EXPECT_EQ(state::PortLockName(""), "");
    EXPECT_EQ(state::PortLockFolder(), fs::path(EnvW(L"HR5CPU_LOCK_DIR")));

    PortLocks first;
    ASSERT_EQ(first.Lock("\\\\.\\COM3"), PortLocks::Result::Locked) << first.problem;
    EXPECT_EQ(first.Lock("\\\\.\\com3"), PortLocks::Result::Locked);  // again: already ours
    const std::string pid = std::to_string(::GetCurrentProcessId());
    EXPECT_NE(ReadAll(state::PortLockFolder() / L"LCK..COM3").find(pid + "\n"), std::string::npos);
    PortLocks second;  // another run, in this process or elsewhere
    EXPECT_EQ(second.Lock("\\\\.\\COM3"), PortLocks::Result::InUse);
    EXPECT_EQ(second.holderPid, static_cast<pid_t>(::GetCurrentProcessId()));
    EXPECT_NE(state::DescribeProcess(second.holderPid).find(pid + " (test_win"), std::string::npos)
        << state::DescribeProcess(second.holderPid);
    EXPECT_EQ(second.Lock("\\\\.\\COM4"), PortLocks::Result::Locked);
    first.ReleaseAll();
    EXPECT_EQ(second.Lock("\\\\.\\COM3"), PortLocks::Result::Locked);
}

// The other process of the test below: holds COM5's lock, says so, and waits to be let go or killed.
TEST(WinPortLockHolder, HoldsUntilLetGo) {
    const std::wstring held = EnvW(L"HR5_LOCK_HOLDER_HELD");
    if (held.empty()) GTEST_SKIP() << "started by WinPortLock.HeldByAnotherProcessUntilItEnds";
    ::_wputenv_s(L"HR5CPU_LOCK_DIR", EnvW(L"HR5_LOCK_HOLDER_DIR").c_str());
    const HANDLE heldEvent = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, held.c_str());
    const HANDLE goEvent = ::OpenEventW(SYNCHRONIZE, FALSE, EnvW(L"HR5_LOCK_HOLDER_GO").c_str());
    ASSERT_TRUE(heldEvent && goEvent);
    PortLocks locks;
    ASSERT_EQ(locks.Lock("\\\\.\\COM5"), PortLocks::Result::Locked) << locks.problem;
    ::SetEvent(heldEvent);
    ::WaitForSingleObject(goEvent, 120000);
}

class HolderProcess {
public:
    HolderProcess() {
        const std::wstring tag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count_);
        const std::wstring heldName = L"Local\\hr5-lock-holder-held-" + tag;
        const std::wstring goName = L"Local\\hr5-lock-holder-go-" + tag;
        held_ = ::CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());
        go_ = ::CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
        ::_wputenv_s(L"HR5_LOCK_HOLDER_HELD", heldName.c_str());
        ::_wputenv_s(L"HR5_LOCK_HOLDER_GO", goName.c_str());
        ::_wputenv_s(L"HR5_LOCK_HOLDER_DIR", EnvW(L"HR5CPU_LOCK_DIR").c_str());
        wchar_t self[MAX_PATH + 1] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WinPortLockHolder.*";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &process_);
        ::_wputenv_s(L"HR5_LOCK_HOLDER_HELD", L"");
        // Held, or the holder ended without taking it.
        const HANDLE either[] = {held_, process_.hProcess};
        holding_ = started_ && ::WaitForMultipleObjects(2, either, FALSE, 120000) == WAIT_OBJECT_0;
    }
    ~HolderProcess() {
        End(true);
        ::CloseHandle(held_);
        ::CloseHandle(go_);
    }
    bool holding() const { return holding_; }
    pid_t pid() const { return static_cast<pid_t>(process_.dwProcessId); }
    // Lets it return (releasing nothing itself: its locks go with the process) or kills it outright.
    void End(bool kill) {
        if (!started_) return;
        if (kill) {
            ::TerminateProcess(process_.hProcess, 9);
        } else {
            ::SetEvent(go_);
        }
        ::WaitForSingleObject(process_.hProcess, 120000);
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
        started_ = false;
    }

private:
    static inline int count_ = 0;
    HANDLE held_ = nullptr;
    HANDLE go_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    bool holding_ = false;
};

TEST(WinPortLock, HeldByAnotherProcessUntilItEnds) {
    for (const bool kill : {false, true}) {
        HolderProcess holder;
        ASSERT_TRUE(holder.holding());
        PortLocks mine;
        EXPECT_EQ(mine.Lock("\\\\.\\COM5"), PortLocks::Result::InUse) << kill;
        EXPECT_EQ(mine.holderPid, holder.pid());
        EXPECT_NE(state::DescribeProcess(mine.holderPid).find(" (test_win"), std::string::npos);
        holder.End(kill);
        EXPECT_EQ(mine.Lock("\\\\.\\COM5"), PortLocks::Result::Locked) << kill;
    }
}

// A staging folder of a process that has ended is removed by the next run; this process's stays.
TEST(WinStaging, FoldersOfEndedRunsAreRemoved) {
    wchar_t self[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION ended{};
    ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &ended));
    ::WaitForSingleObject(ended.hProcess, 120000);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(ended.hProcess, &created, &exited, &kernel, &user));
    ::CloseHandle(ended.hProcess);
    ::CloseHandle(ended.hThread);
    wchar_t name[80];
    ::swprintf(name, 80, L"hr5cpu-staging-%lu-%llX-0000ABCD", static_cast<unsigned long>(ended.dwProcessId),
               (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    const fs::path left = fs::temp_directory_path() / name;
    fs::create_directory(left);
    std::ofstream(left / kStagingFileName) << "S0";

    const std::string live = staging::MakePrivateFolder();
    ASSERT_FALSE(live.empty());
    staging::RemoveFoldersOfEndedRuns();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_directory(WideFromUtf8(live)));
    staging::RemoveFolder(live);
}

}  // namespace
}  // namespace hr5

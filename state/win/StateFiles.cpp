// Windows: the system opens a port for one program at a time, which stands in for the lock files of
// Linux; relay areas are not yet kept in files here, so a save reports that and the run goes on as
// before (the areas stay in memory until they are written back).
#include <cstdio>
#include <ctime>

#include "state/PortLock.h"
#include "state/RelayAreaStore.h"

namespace hr5::state {

std::filesystem::path PortLockFolder() { return {}; }

std::string PortLockName(std::string_view) { return {}; }

PortLocks::Result PortLocks::Lock(std::string_view) { return Result::Locked; }

void PortLocks::ReleaseAll() { held_.clear(); }

std::string DescribeProcess(pid_t pid) { return std::to_string(pid); }

std::filesystem::path RelayAreaFolder() { return {}; }

std::optional<std::filesystem::path> SaveRelayAreaFile(RelayAreaRecord, std::string& error) {
    error = "relay areas are kept in files only on Linux so far";
    return std::nullopt;
}

std::optional<RelayAreaRecord> LoadRelayAreaFile(const std::filesystem::path&, std::string& error) {
    error = "relay areas are kept in files only on Linux so far";
    return std::nullopt;
}

std::vector<RelayAreaRecord> ListRelayAreaFiles() { return {}; }

std::vector<RelayAreaRecord> FindUnwrittenRelayAreas(std::string_view, std::string_view) { return {}; }

bool RemoveRelayAreaFile(const std::filesystem::path&) { return false; }

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_s(&utc, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace hr5::state

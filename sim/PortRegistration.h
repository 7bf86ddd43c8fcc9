#pragma once
// Registers a simulated unit's port for discovery while the program runs: one file per port in a
// private folder, holding the device path and the description, each on its own line.
#include <string>

namespace hr5 {

// $XDG_RUNTIME_DIR/hr5cpu/ports, or /tmp/hr5cpu-<uid>/ports when that variable is unset or empty.
std::string RegisteredPortsFolder();

class PortRegistration {
public:
    PortRegistration() = default;
    ~PortRegistration();  // unregisters
    PortRegistration(const PortRegistration&) = delete;
    PortRegistration& operator=(const PortRegistration&) = delete;

    // Writes <folder>/<pid>.port atomically; creates the folder (mode 0700) when missing. False with
    // a reason in `error` when the folder is not ours or the file cannot be written.
    bool Register(const std::string& devicePath, const std::string& description, std::string& error,
                  const std::string& folder = RegisteredPortsFolder());
    void Unregister();
    const std::string& filePath() const { return file_; }

private:
    std::string file_;
};

}  // namespace hr5

#pragma once
// Ports that a program offers by registering them (the simulated unit on a pseudo-terminal, which udev
// does not list). One file per process in a private runtime folder, named "<pid>.port", holding the
// device path, the description and optionally the port's physical place, each on a line of its own.
#include <string>
#include <string_view>
#include <vector>

#include "link/PortDiscovery.h"

namespace hr5 {

// $XDG_RUNTIME_DIR/hr5cpu/ports, or /tmp/hr5cpu-<uid>/ports when the variable is unset or empty.
std::string PortRegistryFolder();

// Why the folder cannot be used ("<path>: <reason>"), or empty: a folder that is not the user's own,
// that others may write into, a link, or one that cannot be made. A folder that is not there yet is
// no problem unless `creating`, which makes it as RegisterPort would.
std::string PortRegistryProblem(bool creating = false);

// The registered ports in file-name order. Entries whose process has ended or whose device is gone
// are removed; entries that cannot be trusted (links, not regular files, too long, paths that are not
// absolute or climb with "..") are passed over, and so are paths that are links or lead through one
// and devices that cannot be a unit's line (not a character device, the caller's own terminal, a
// console). The folder and its parent must be the user's own and writable by nobody else, or
// nothing is listed.
std::vector<PortDevice> ListRegisteredPorts();

// Registers this process's port (replacing an earlier registration of it); written to a temporary
// file and renamed, so a reader never sees half an entry. An empty place writes no place line. False
// when the path is not an absolute device path or the entry could not be written.
bool RegisterPort(std::string_view devicePath, std::string_view description, std::string_view place = {});
// Removes this process's entry, if there is one.
void UnregisterPort();

}  // namespace hr5

#pragma once
// Writes the whole of `data` to a descriptor, through short writes and interruptions.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace hr5::state {

inline bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace hr5::state

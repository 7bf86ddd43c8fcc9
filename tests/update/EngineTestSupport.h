#pragma once
// Helpers shared by the update engine's tests.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/UnitLink.h"
#include "tests/support/ScriptedPort.h"

namespace hr5::test {

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

// Bytes that differ from block to block, so a misplaced block shows.
inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// A UnitLink over a ScriptedPort, opened, with time-outs short enough for replies that never come.
struct ScriptedLink {
    std::shared_ptr<ScriptedPortState> state = std::make_shared<ScriptedPortState>();
    UnitLink link{std::make_unique<ScriptedPort>(state)};

    ScriptedLink() {
        link.replyRound = std::chrono::milliseconds(1);
        // Rounds, not time, on a scripted port; the limit is also the deadline of reading a reply.
        link.replyWaitLimit = std::chrono::milliseconds(1000);
        link.interByteGap = std::chrono::milliseconds(1);
        link.openAttempts = 1;
        EXPECT_EQ(link.Open(u"ttyS0"), RC_OK);
    }
    void Script(const std::vector<std::string>& replies) {
        state->replies.assign(replies.begin(), replies.end());
    }
    const std::vector<std::string>& Written() const { return state->written; }
};

// Points the staging area at a directory of the test's own, and removes it afterwards.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hr5-engine-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        if (old_) {
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // What lies in the directory now (names only).
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
            names.push_back(e.path().filename());
        }
        return names;
    }

private:
    std::string path_;
    std::optional<std::string> old_;
};

}  // namespace hr5::test

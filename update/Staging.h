#pragma once
// Staging of the second image: its bytes as upper-case hex text in "ROMFile.txt", inside a private
// directory of its own, which the block writer reads back and removes.
#include <cstdint>
#include <string>

#include "link/ResultCode.h"

namespace hr5 {

inline constexpr char kStagingFileName[] = "ROMFile.txt";

// Writes the image as two hex digits a byte, nothing else. A staged image from before is removed
// first. RC_OK, or RC_STAGING_FAILED with nothing left behind.
ResultCode StageFirmwareImage(const std::uint8_t* image, std::uint32_t length);

// Where the staged image and its directory lie. One staging area per process; it is also removed
// when the process ends normally.
class StagingArea {
public:
    // The staged file's path; empty when nothing is staged.
    static std::string FilePath();
    // Removes the staged file and its directory, if any.
    static void Remove();
    // Removes what runs that were killed left staged (this process's own area stays).
    static void RemoveLeftovers();
};

}  // namespace hr5

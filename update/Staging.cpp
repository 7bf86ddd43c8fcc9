/*
 * Stages an image as hex text, two characters per byte, in a single file inside a folder made for
 * this process, with one mutex-guarded record of that folder shared by all calls.
 * StageFirmwareImage replaces any earlier staging, FilePath and Remove read or clear it later, and
 * the record's destructor clears it at normal exit.
 */
#include "update/Staging.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "model/TextCodec.h"
#include "update/StagingFiles.h"

namespace hr5 {

namespace {
// The directory of the staged image, owned by the process; removed at normal exit too.
struct Area {
    std::mutex mutex;
    // Empty means nothing is staged, and FileLocked then returns an empty path.
    std::string directory;

    ~Area() { RemoveLocked(); }

    // Callers hold the mutex, as for RemoveLocked.
    std::string FileLocked() const {
        return directory.empty() ? std::string() : staging::FileInFolder(directory, kStagingFileName);
    }
    void RemoveLocked() {
        if (directory.empty()) return;
        staging::RemoveFile(FileLocked());
        staging::RemoveFolder(directory);
        directory.clear();
    }
};

Area& TheArea() {
    static Area area;
    return area;
}

constexpr std::size_t kChunkBytes = 32 * 1024;  // image bytes converted per write
}  // namespace

ResultCode StageFirmwareImage(const std::uint8_t* image, std::uint32_t length) {
    Area& area = TheArea();
    std::lock_guard lock(area.mutex);
    // Earlier staging goes first, so at most one image is staged and any failure below leaves
    // none.
    area.RemoveLocked();
    staging::RemoveFoldersOfEndedRuns();
    // A null image with length zero still stages an empty file.
    if (!image && length > 0) return RC_STAGING_FAILED;

    area.directory = staging::MakePrivateFolder();
    if (area.directory.empty()) return RC_STAGING_FAILED;
    std::FILE* file = staging::CreateNewFile(area.FileLocked());
    if (!file) {
        area.RemoveLocked();
        return RC_STAGING_FAILED;
    }

    // The text never exists whole in memory: one chunk at a time.
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * kChunkBytes]);
    bool ok = text != nullptr;
    for (std::uint32_t done = 0; ok && done < length;) {
        // For 70000 bytes the chunks are 32768, 32768 and 4464, each written as twice that many
        // characters.
        const std::size_t count = std::min<std::size_t>(kChunkBytes, length - done);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = image[done + i];
            text[2 * i] = kHexDigits[b >> 4];
            text[2 * i + 1] = kHexDigits[b & 0xF];
        }
        ok = std::fwrite(text.get(), 1, 2 * count, file) == 2 * count;
        done += static_cast<std::uint32_t>(count);
    }
    // A full disk may show only at close.
    if (std::fclose(file) != 0) ok = false;
    // Partial file and folder are removed, so FilePath never names a half-written image.
    if (!ok) {
        area.RemoveLocked();
        return RC_STAGING_FAILED;
    }
    return RC_OK;
}

std::string StagingArea::FilePath() {
    Area& area = TheArea();
    std::lock_guard lock(area.mutex);
    return area.FileLocked();
}

void StagingArea::Remove() {
    Area& area = TheArea();
    std::lock_guard lock(area.mutex);
    area.RemoveLocked();
}

void StagingArea::RemoveLeftovers() { staging::RemoveFoldersOfEndedRuns(); }

}  // namespace hr5

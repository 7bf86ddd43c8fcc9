#include "update/Staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "model/TextCodec.h"

namespace hr5 {

namespace {
// The directory of the staged image, owned by the process; removed at normal exit too.
struct Area {
    std::mutex mutex;
    std::string directory;

    ~Area() { RemoveLocked(); }

    std::string FileLocked() const {
        return directory.empty() ? std::string() : directory + "/" + kStagingFileName;
    }
    void RemoveLocked() {
        if (directory.empty()) return;
        ::unlink(FileLocked().c_str());
        ::rmdir(directory.c_str());
        directory.clear();
    }
};

Area& TheArea() {
    static Area area;
    return area;
}

bool IsUsableBase(const char* path) {
    if (!path || path[0] != '/') return false;
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A new directory, mode 0700, under the user's runtime directory or else the temporary directory.
std::string MakePrivateDirectory() {
    std::vector<std::string> bases;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsUsableBase(runtime)) bases.emplace_back(runtime);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec && temp.is_absolute()) bases.push_back(temp.string());
    bases.emplace_back("/tmp");
    for (const std::string& base : bases) {
        std::string pattern = base + "/hr5cpu-staging-XXXXXX";
        if (::mkdtemp(pattern.data())) return pattern;
    }
    return {};
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::size_t kChunkBytes = 32 * 1024;  // image bytes converted per write
}  // namespace

ResultCode StageFirmwareImage(const std::uint8_t* image, std::uint32_t length) {
    Area& area = TheArea();
    std::lock_guard lock(area.mutex);
    area.RemoveLocked();
    if (!image && length > 0) return RC_STAGING_FAILED;

    area.directory = MakePrivateDirectory();
    if (area.directory.empty()) return RC_STAGING_FAILED;
    const std::string path = area.FileLocked();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        area.RemoveLocked();
        return RC_STAGING_FAILED;
    }

    // The text never exists whole in memory: one chunk at a time.
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * kChunkBytes]);
    bool ok = text != nullptr;
    for (std::uint32_t done = 0; ok && done < length;) {
        const std::size_t count = std::min<std::size_t>(kChunkBytes, length - done);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = image[done + i];
            text[2 * i] = kHexDigits[b >> 4];
            text[2 * i + 1] = kHexDigits[b & 0xF];
        }
        ok = WriteAll(fd, text.get(), 2 * count);
        done += static_cast<std::uint32_t>(count);
    }
    // A full disk may show only at close.
    if (::close(fd) != 0) ok = false;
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

}  // namespace hr5

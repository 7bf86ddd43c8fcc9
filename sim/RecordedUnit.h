#pragma once
// A unit as a `hr5cpu-vup --trace` transcript recorded it: the replies that make its identity, byte
// for byte, so that the simulated unit can answer with exactly those bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hr5 {

struct SimConfig;

struct RecordedUnit {
    std::string statusReply;  // to "%EE#RT00\r", 25 bytes
    std::string strd00Reply;  // to STRD 00, 57 bytes
    std::string strd01Reply;  // to STRD 01, 31 bytes; empty when the transcript has none
    // The replies of a relay-area read, piece by piece (L: 3, R: 5), and the area they carry;
    // empty when the transcript has no whole read of that area.
    std::vector<std::string> lPieces, rPieces;
    std::string lArea, rArea;
};

// A transcript is read only from a regular file (no link, FIFO or device) of at most this size:
// an update's transcript carries the main image several times over as text.
inline constexpr std::uintmax_t kMaxTranscriptBytes = 256ull * 1024 * 1024;

// Reads the transcript at `path`; false with the reason in `error` when it cannot be read or lacks
// the status or STRD 00 reply. The first well-formed reply to each request is taken.
bool ReadRecordedUnit(const std::string& path, RecordedUnit& unit, std::string& error);
// The same over a transcript's text.
bool ParseRecordedUnit(std::string_view text, RecordedUnit& unit, std::string& error);

// Makes `config` the recorded unit: its identity fields from the replies (so that series, target and
// kind follow from them) and the replies themselves.
void ApplyRecordedUnit(SimConfig& config, std::shared_ptr<const RecordedUnit> unit);

}  // namespace hr5

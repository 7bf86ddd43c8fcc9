#include "protocol/CheckCodes.h"

#include <array>
#include <cstdlib>

#include "link/UnitLink.h"
#include "model/TextCodec.h"

namespace hr5 {

namespace {
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// How much of text is covered and which terminator follows, for a check of checkDigits digits.
std::size_t Cover(std::string_view text, std::size_t checkDigits, std::string& terminator) {
    const std::size_t n = text.size();
    if (EndsWith(text, "&\r") && n >= checkDigits + 2) {
        terminator = "&\r";
        return n - checkDigits - 2;
    }
    if (EndsWith(text, "\r") && n >= checkDigits + 1) {
        terminator = "\r";
        return n - checkDigits - 1;
    }
    if (EndsWith(text, "&") && n >= checkDigits + 1) {
        terminator = "&\r";
        return n - checkDigits - 1;
    }
    terminator = "\r";
    return n;
}
}  // namespace

std::uint8_t BlockCheck(std::string_view covered) {
    std::uint8_t x = 0;
    for (char c : covered) x ^= static_cast<std::uint8_t>(c);
    return x;
}

namespace {
// The bitwise CRC (reflected polynomial 0x8408) of every byte value, so that a 4000-character frame
// costs one look-up a byte instead of eight shifts: it is computed for every frame on both sides.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint16_t crc = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
        }
        table[value] = crc;
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();
}  // namespace

std::uint16_t Crc16(std::string_view covered) {
    std::uint16_t crc = 0xFFFF;
    for (char c : covered) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF]);
    }
    return crc;
}

void MakeBcc(std::string_view text, std::string& checkText) {
    std::string terminator;
    const std::size_t covered = Cover(text, 2, terminator);
    checkText = Hex(BlockCheck(text.substr(0, covered)), 2) + terminator;
}

void MakeCrc(std::string_view text, std::string& checkText, std::int32_t& covered) {
    std::string terminator;
    const std::size_t n = Cover(text, 4, terminator);
    checkText = Hex(Crc16(text.substr(0, n)), 4) + terminator;
    covered = static_cast<std::int32_t>(n);
}

namespace {
// The received digits stand before the "\r" or "&\r" that ends the reply, and the check covers
// everything before them. A reply too short to hold them does not match.
template <typename Check>
bool ReceivedCheckMatches(std::string_view reply, std::size_t digits, Check check) {
    if (reply.size() < digits + 2) return false;
    const std::size_t amp = reply[reply.size() - 2] == '&' ? 1 : 0;
    const std::size_t at = reply.size() - digits - 1 - amp;
    return reply.substr(at, digits) == Hex(check(reply.substr(0, at)), static_cast<int>(digits));
}
}  // namespace

ResultCode CheckBccText(std::string_view reply) {
    return ReceivedCheckMatches(reply, 2, BlockCheck) ? RC_OK : RC_BCC_MISMATCH;
}

ResultCode CheckCrcText(std::string_view reply) {
    return ReceivedCheckMatches(reply, 4, Crc16) ? RC_OK : RC_CRC_MISMATCH;
}

ResultCode CheckBccReply(const UnitLink& link) { return CheckBccText(link.Reply()); }
ResultCode CheckCrcReply(const UnitLink& link) { return CheckCrcText(link.Reply()); }

void MakeRandomHex(std::string& hexText, std::uint32_t& charSum) {
    hexText.clear();
    hexText.reserve(510);
    std::uint32_t sum = 0;
    for (int i = 0; i < 255; ++i) {
        const unsigned byte = static_cast<unsigned>(std::rand()) & 0xFFu;
        const char hi = kHexDigits[byte >> 4];
        const char lo = kHexDigits[byte & 0xF];
        hexText += hi;
        hexText += lo;
        sum += static_cast<unsigned char>(hi) + static_cast<unsigned char>(lo);
    }
    charSum = sum % 256;
}

namespace {
// The check covers the whole text, whatever its last characters are.
std::string Framed(std::string_view text, unsigned check, int digits, bool continues) {
    std::string frame(text);
    AppendHex(frame, check, digits);
    frame += continues ? "&\r" : "\r";
    return frame;
}
}  // namespace

std::string BccFrame(std::string_view text, bool continues) { return Framed(text, BlockCheck(text), 2, continues); }

std::string CrcFrame(std::string_view text, bool continues) { return Framed(text, Crc16(text), 4, continues); }

}  // namespace hr5

// Reading a unit's identity out of a --trace transcript. The transcript is untrusted input: it is read
// from a regular file of bounded size, a line at a time with a bounded line, and every reply taken is
// checked for the form and the check code the tool itself accepts.
#include "sim/RecordedUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "protocol/CheckCodes.h"
#include "protocol/ReplyLayout.h"
#include "protocol/StatusCommands.h"
#include "sim/SimulatedUnit.h"
#include "sim/UnitCore.h"

namespace hr5 {

namespace {

// Longer than any line of a reply the identity needs (a 2047-byte relay piece as text); longer lines
// (the raw image's blocks) are only skipped.
constexpr std::size_t kMaxLine = 16384;

constexpr std::string_view kReadL = "<EE#RCCL0000102301\r";
constexpr std::string_view kReadR = "<EE#RCCR000020471E\r";
constexpr std::string_view kNextPart = "<EE3C&\r";

// A single-frame reply the tool accepts: its length, no "!" at the status position, "\r" at the end
// and a matching check.
bool Accepted(std::string_view reply, std::size_t length, std::size_t statusAt, bool crc) {
    return reply.size() == length && reply[statusAt] != '!' && reply.back() == '\r' &&
           reply[reply.size() - 2] != '&' && (crc ? CheckCrcText(reply) : CheckBccText(reply)) == RC_OK;
}

struct AreaRead {
    const char* name;
    std::size_t pieces;      // the read's replies
    std::size_t lastLength;  // of the last one
};
constexpr AreaRead kAreaL{"L", 3, RelayReadReply::kLastLLength};
constexpr AreaRead kAreaR{"R", 5, RelayReadReply::kLastRLength};

// Takes the entries of a transcript one line at a time.
class TranscriptParser {
public:
    explicit TranscriptParser(RecordedUnit& unit) : unit_(unit) {}

    // One line without its "\n"; `cut`: it went on past kMaxLine and only its start is here.
    bool Line(std::string_view line, bool cut) {
        ++number_;
        if (number_ == 1) {
            if (line.rfind("# hr5cpu-vup ", 0) != 0) return Fail("not a transcript of hr5cpu-vup --trace");
            return true;
        }
        switch (expect_) {
            case Expect::Heading: return Heading(line);
            case Expect::Hex: return HexLine(line, cut);
            case Expect::Text:
                if (line.rfind("  text ", 0) != 0) return Fail("an entry without its text line");
                expect_ = Expect::Heading;
                Entry();
                return true;
        }
        return true;
    }

    // After the last line; an entry cut short at the end (a full disk) is left out.
    bool Finish() {
        if (number_ == 0) return Lacks("empty");
        Abandon();  // a read still going at the end
        if (unit_.statusReply.empty()) {
            return Lacks("no well-formed reply to the status request (%EE#RT00) of a unit that is not in update mode");
        }
        if (unit_.strd00Reply.empty()) {
            return Lacks("no well-formed reply to STRD 00 of a unit that is not in update mode");
        }
        for (const AreaRead* area : {&kAreaL, &kAreaR}) {
            if (broken_[area == &kAreaR] && Pieces(*area).empty()) {
                return Lacks(std::string("its read of relay area ") + area->name + " is incomplete or damaged");
            }
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    enum class Expect { Heading, Hex, Text };

    // What is wrong with the line just taken.
    bool Fail(const std::string& what) {
        return Lacks(number_ > 1 ? "line " + std::to_string(number_) + ": " + what : what);
    }
    // What is wrong with the transcript as a whole.
    bool Lacks(const std::string& what) {
        error_ = what;
        return false;
    }

    // "<time> send|recv rc=<n> <name> len=<n>"
    bool Heading(std::string_view line) {
        const std::size_t a = line.find(' ');
        const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        const std::size_t len = line.rfind(" len=");
        if (b == std::string_view::npos || len == std::string_view::npos || len < b ||
            line.substr(b + 1, 3) != "rc=") {
            return Fail("not an entry heading");
        }
        const std::string_view direction = line.substr(a + 1, b - a - 1);
        if (direction != "send" && direction != "recv") return Fail("not an entry heading");
        send_ = direction == "send";
        const std::string_view digits = line.substr(len + 5);
        if (digits.empty() || digits.size() > 9) return Fail("not an entry heading");
        length_ = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return Fail("not an entry heading");
            length_ = length_ * 10 + static_cast<std::size_t>(c - '0');
        }
        expect_ = Expect::Hex;
        return true;
    }

    // "  hex " and " HH" a byte.
    bool HexLine(std::string_view line, bool cut) {
        if (line.rfind("  hex ", 0) != 0) return Fail("an entry without its hex line");
        expect_ = Expect::Text;
        bytes_.clear();
        known_ = !cut;
        if (cut) return true;  // longer than any reply the identity needs
        const std::string_view hex = line.substr(6);
        if (hex.size() != 3 * length_) return Fail("the hex line does not hold len bytes");
        for (std::size_t i = 0; i < hex.size(); i += 3) {
            const int hi = Digit(hex[i + 1]), lo = Digit(hex[i + 2]);
            if (hex[i] != ' ' || hi < 0 || lo < 0) return Fail("the hex line is damaged");
            bytes_.push_back(static_cast<char>(hi * 16 + lo));
        }
        return true;
    }

    static int Digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static std::size_t DataAt(std::size_t piece) {
        return piece == 0 ? RelayReadReply::kFirstDataAt : RelayReadReply::kNextDataAt;
    }

    std::vector<std::string>& Pieces(const AreaRead& area) {
        return &area == &kAreaL ? unit_.lPieces : unit_.rPieces;
    }

    // A whole entry: a request remembered, or the reply to the last one.
    void Entry() {
        if (send_) {
            if (reading_ && !(known_ && bytes_ == kNextPart)) Abandon();
            sent_ = known_ ? std::optional<std::string>(bytes_) : std::nullopt;
            if (sent_ && (*sent_ == kReadL || *sent_ == kReadR)) {
                Abandon();
                const AreaRead& area = *sent_ == kReadL ? kAreaL : kAreaR;
                if (Pieces(area).empty()) {
                    reading_ = &area;
                    pieces_.clear();
                }
            }
            return;
        }
        const std::optional<std::string> request = std::move(sent_);
        sent_.reset();  // a reply answers one request
        if (!known_ || !request) return Abandon();
        const std::string& reply = bytes_;
        if (*request == kStatusRequestFrame) {
            if (unit_.statusReply.empty() && Accepted(reply, RunStatusReply::kForm.length, 3, false)) {
                unit_.statusReply = reply;
            }
        } else if (*request == kStrd00Frame) {
            if (unit_.strd00Reply.empty() && Accepted(reply, Strd00Reply::kForm.length, 7, true)) {
                unit_.strd00Reply = reply;
            }
        } else if (*request == kStrd01Frame) {
            if (unit_.strd01Reply.empty() && Accepted(reply, Strd01Reply::kForm.length, 7, true)) {
                unit_.strd01Reply = reply;
            }
        } else if (reading_) {
            Piece(reply);
        }
    }

    // One reply of a relay-area read: the first, the middle ones and the last have their lengths and
    // their data positions; the data is the unit's upper-case hex text.
    void Piece(const std::string& reply) {
        const AreaRead& area = *reading_;
        const std::size_t k = pieces_.size();
        const bool last = k + 1 == area.pieces;
        const std::size_t length =
            k == 0 ? RelayReadReply::kFirstLength : (last ? area.lastLength : RelayReadReply::kNextLength);
        const std::size_t dataAt = DataAt(k);
        const std::size_t tail = last ? 3 : 4;  // the check and "\r" or "&\r"
        const bool continues = reply.size() >= 2 && reply[reply.size() - 2] == '&';
        if (reply.size() != length || reply.back() != '\r' || continues == last || CheckBccText(reply) != RC_OK ||
            !IsUpperHex(std::string_view(reply).substr(dataAt, length - dataAt - tail))) {
            return Abandon();
        }
        pieces_.push_back(reply);
        if (!last) return;
        std::string text;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            const std::size_t at = DataAt(i);
            text += pieces_[i].substr(at, pieces_[i].size() - at - (i + 1 == pieces_.size() ? 3 : 4));
        }
        Pieces(area) = std::move(pieces_);
        (&area == &kAreaL ? unit_.lArea : unit_.rArea) = std::move(text);
        pieces_.clear();
        reading_ = nullptr;
    }

    // A read that went otherwise than a whole read goes: it counts as damaged unless a whole one follows.
    void Abandon() {
        if (!reading_) return;
        broken_[reading_ == &kAreaR] = true;
        reading_ = nullptr;
        pieces_.clear();
    }

    RecordedUnit& unit_;
    std::string error_;
    std::size_t number_ = 0;
    Expect expect_ = Expect::Heading;
    bool send_ = false;
    std::size_t length_ = 0;
    bool known_ = false;
    std::string bytes_;
    std::optional<std::string> sent_;
    const AreaRead* reading_ = nullptr;
    std::vector<std::string> pieces_;
    bool broken_[2] = {false, false};
};

// Feeds the parser line by line; lines are cut at kMaxLine.
class LineSplitter {
public:
    explicit LineSplitter(TranscriptParser& parser) : parser_(parser) {}

    bool Take(std::string_view chunk) {
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            const std::size_t room = kMaxLine - std::min(kMaxLine, line_.size());
            line_.append(part.substr(0, room));
            cut_ = cut_ || part.size() > room;
            if (end == std::string_view::npos) return true;
            if (!parser_.Line(line_, cut_)) return false;
            started_ = true;
            line_.clear();
            cut_ = false;
            chunk.remove_prefix(end + 1);
        }
        return true;
    }

    // A last line without "\n" is a transcript cut short; it and its entry are left out, unless it is
    // the only line.
    bool Finish() {
        if (!started_ && !line_.empty() && !parser_.Line(line_, cut_)) return false;
        return parser_.Finish();
    }

private:
    TranscriptParser& parser_;
    std::string line_;
    bool cut_ = false;
    bool started_ = false;
};

bool Parse(RecordedUnit& unit, std::string& error, const auto& feed) {
    RecordedUnit read;
    TranscriptParser parser(read);
    LineSplitter lines(parser);
    std::string problem;
    if (!feed(lines, problem) || !lines.Finish()) {
        error = problem.empty() ? parser.error() : problem;
        return false;
    }
    unit = std::move(read);
    return true;
}

std::string SizeText(std::uintmax_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

bool ParseRecordedUnit(std::string_view text, RecordedUnit& unit, std::string& error) {
    return Parse(unit, error, [&](LineSplitter& lines, std::string&) { return lines.Take(text); });
}

bool ReadRecordedUnit(const std::string& path, RecordedUnit& unit, std::string& error) {
    // The type is checked before anything is opened: opening a device or a FIFO could block or act
    // on it, and a link could lead to one.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        error = "not a regular file (a link, a folder, a FIFO or a device)";
        return false;
    }
    const auto tooBig = [&](std::uintmax_t size) {
        error = "too big (" + SizeText(size) + "; a transcript is read up to " + SizeText(kMaxTranscriptBytes) + ")";
        return false;
    };
    if (static_cast<std::uintmax_t>(before.st_size) > kMaxTranscriptBytes) {
        return tooBig(static_cast<std::uintmax_t>(before.st_size));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        ::close(fd);
        error = "the file was replaced while it was opened";
        return false;
    }
    const bool ok = Parse(unit, error, [&](LineSplitter& lines, std::string& problem) {
        std::string buffer(65536, '\0');
        std::uintmax_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = std::strerror(errno);
                return false;
            }
            if (n == 0) return true;
            total += static_cast<std::uintmax_t>(n);
            if (total > kMaxTranscriptBytes) {  // it grew while it was read
                tooBig(total);
                problem = error;
                return false;
            }
            if (!lines.Take(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
        }
    });
    ::close(fd);
    return ok;
}

void ApplyRecordedUnit(SimConfig& config, std::shared_ptr<const RecordedUnit> unit) {
    if (!unit) return;
    const auto field = [](const std::string& reply, ReplyField f) { return std::string(FieldOf(reply, f)); };
    config.rtState = field(unit->statusReply, RunStatusReply::kStateField);
    config.runMode = field(unit->statusReply, RunStatusReply::kModeIndicator) == "1";
    config.modelCode = field(unit->strd00Reply, Strd00Reply::kModelCode);
    config.strdState = field(unit->strd00Reply, Strd00Reply::kStateField);
    config.versionText = field(unit->strd00Reply, Strd00Reply::kVersionText);
    config.extCode = field(unit->strd00Reply, Strd00Reply::kExtCode);
    if (!unit->strd01Reply.empty()) {
        config.strd01Values = field(unit->strd01Reply, {Strd01Reply::kValue1.at, 8});
        config.strd01TailCode = field(unit->strd01Reply, Strd01Reply::kTailCode);
    }
    config.startInUpdateMode = false;
    if (!unit->lArea.empty()) config.lArea = unit->lArea;
    if (!unit->rArea.empty()) config.rArea = unit->rArea;
    config.recorded = std::move(unit);
}

}  // namespace hr5

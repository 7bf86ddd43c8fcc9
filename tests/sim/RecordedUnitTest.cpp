// A unit made from a transcript: recorded here as the companion records one (UnitLink's trace hook
// and the transcript's own entry format), then answered byte for byte by a second simulated unit,
// changed only where that unit's state changes. Damaged transcripts are refused, never a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Trace.h"
#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "sim/RecordedUnit.h"
#include "sim/SimulatedUnit.h"
#include "tests/cli/Process.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

const std::string kRt = "%EE#RT00\r";
const std::string kStrd00 = ">@EEE00#30STRD0043F1\r";
const std::string kStrd01 = ">@EEE00#30STRD015278\r";
const std::string kModsp = ">@EEE00#2FMODSP81D0\r";
const std::string kReadL = "<EE#RCCL0000102301\r";
const std::string kReadR = "<EE#RCCR000020471E\r";
const std::string kNext = "<EE3C&\r";
const std::vector<std::string> kReadLFrames = {kReadL, kNext, kNext};
const std::vector<std::string> kReadRFrames = {kReadR, kNext, kNext, kNext, kNext};

std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A unit whose every reply differs from the default one, positions no code reads included.
SimConfig UnusualUnit() {
    SimConfig c;
    c.modelCode = "07";
    c.versionText = "0321";
    c.extCode = "02";
    c.strd01Values = "12 7x9Az";
    c.strd01TailCode = "Q?";
    c.rtSpare = "abcdefghijklm";
    c.strd00Spare = "<unread: 20 chars  >%$";
    c.lArea = Repeat("0123456789ABCDEF", 256);
    c.rArea = Repeat("FEDCBA9876543210", 512);
    return c;
}

// A UnitLink on a unit's port with short time-outs; `transcript` gets every exchange as --trace
// writes it.
class Peer {
public:
    explicit Peer(const SimulatedUnit& unit) {
        link.replyRound = 50ms;
        link.replyWaitLimit = 400ms;
        link.interByteGap = 60ms;
        link.openAttempts = 1;
        link.trace = [this](const char* direction, std::string_view bytes, ResultCode rc) {
            transcript += cli::FormatTraceEntry(std::chrono::system_clock::now(), direction, bytes, rc);
        };
        const std::string path = unit.slavePath();
        EXPECT_EQ(link.Open(std::u16string(path.begin(), path.end())), RC_OK);
    }
    std::string Ask(const std::string& frame) {
        return link.Transact(frame) == RC_OK ? std::string(link.Reply()) : std::string();
    }
    std::vector<std::string> AskAll(const std::vector<std::string>& frames) {
        std::vector<std::string> replies;
        for (const auto& f : frames) replies.push_back(Ask(f));
        return replies;
    }

    UnitLink link;
    std::string transcript = "# hr5cpu-vup update trace, 2026-01-01T00:00:00.000000Z\n";
};

// The whole identity of a unit as the tool would meet it, recorded.
struct Recording {
    std::string transcript;
    std::string status, strd00, strd01;
    std::vector<std::string> l, r;
};

Recording Record(const SimConfig& config) {
    SimulatedUnit unit(config);
    Peer peer(unit);
    Recording rec;
    rec.status = peer.Ask(kRt);
    rec.strd00 = peer.Ask(kStrd00);
    rec.strd01 = peer.Ask(kStrd01);
    rec.l = peer.AskAll(kReadLFrames);
    rec.r = peer.AskAll(kReadRFrames);
    rec.transcript = peer.transcript;
    return rec;
}

std::shared_ptr<const RecordedUnit> Parsed(const std::string& transcript) {
    auto unit = std::make_shared<RecordedUnit>();
    std::string error;
    EXPECT_TRUE(ParseRecordedUnit(transcript, *unit, error)) << error;
    return unit;
}

SimConfig Impersonating(const std::string& transcript) {
    SimConfig c;
    ApplyRecordedUnit(c, Parsed(transcript));
    return c;
}

TEST(RecordedUnit, AnswersWithTheRecordedBytes) {
    const Recording rec = Record(UnusualUnit());
    ASSERT_EQ(rec.status.size(), 25u);
    ASSERT_EQ(rec.strd00.size(), 57u);
    ASSERT_EQ(rec.strd01.size(), 31u);
    EXPECT_EQ(rec.status.substr(8, 5), "abcde") << "the spare positions were recorded";
    EXPECT_EQ(rec.strd00.substr(28, 20), "<unread: 20 chars  >");

    SimulatedUnit unit(Impersonating(rec.transcript));
    Peer peer(unit);
    EXPECT_EQ(peer.Ask(kRt), rec.status);
    EXPECT_EQ(peer.Ask(kStrd00), rec.strd00);
    EXPECT_EQ(peer.Ask(kStrd01), rec.strd01);
    EXPECT_EQ(peer.AskAll(kReadLFrames), rec.l);
    EXPECT_EQ(peer.AskAll(kReadRFrames), rec.r);
    EXPECT_TRUE(unit.violations().empty());
    // The identity the tool decides from follows the recording.
    const SimConfig c = unit.config();
    EXPECT_EQ(c.modelCode, "07");
    EXPECT_EQ(c.versionText, "0321");
    EXPECT_EQ(c.extCode, "02");
    EXPECT_TRUE(c.runMode);
    EXPECT_EQ(SimTargetVersionText(c), "0460");
}

// Where the unit's state changes, only the field that says so changes, and the check with it.
TEST(RecordedUnit, ChangesOnlyTheFieldsOfAChangedState) {
    const Recording rec = Record(UnusualUnit());
    SimulatedUnit unit(Impersonating(rec.transcript));
    Peer peer(unit);

    ASSERT_FALSE(peer.Ask(kModsp).empty());
    const std::string stopped = peer.Ask(kRt);
    ASSERT_EQ(stopped.size(), 25u);
    EXPECT_EQ(stopped.substr(0, 13), rec.status.substr(0, 13));
    EXPECT_EQ(stopped[13], '0');
    EXPECT_EQ(stopped.substr(14, 8), rec.status.substr(14, 8));
    EXPECT_EQ(CheckBccText(stopped), RC_OK);

    // A unit whose version has changed (as an update changes it) says so in its STRD 00 reply.
    SimulatedUnit updated([&] {
        SimConfig u = Impersonating(rec.transcript);
        u.versionText = "0460";
        return u;
    }());
    Peer after(updated);
    const std::string strd00 = after.Ask(kStrd00);
    ASSERT_EQ(strd00.size(), 57u);
    EXPECT_EQ(strd00.substr(0, 24), rec.strd00.substr(0, 24));
    EXPECT_EQ(strd00.substr(24, 4), "0460");
    EXPECT_EQ(strd00.substr(28, 24), rec.strd00.substr(28, 24));
    EXPECT_EQ(CheckCrcText(strd00), RC_OK);

    // An area written with the recorded data is still answered with the recorded pieces; with other
    // data, with pieces of the unit's own that carry it.
    SimConfig other = unit.config();
    other.lArea = Repeat("5A5A", 1024);
    unit.setConfig(other);
    const auto l = peer.AskAll(kReadLFrames);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l, rec.l);
    EXPECT_EQ(l[0].substr(6, 8), "5A5A5A5A");
    for (const auto& piece : l) EXPECT_EQ(CheckBccText(piece), RC_OK);
    other.lArea = Repeat("0123456789ABCDEF", 256);
    unit.setConfig(other);
    EXPECT_EQ(peer.AskAll(kReadLFrames), rec.l);
    EXPECT_TRUE(unit.violations().empty());
}

// What the reader takes: the first well-formed reply to each request; a relay read that failed once
// and then went through whole; a transcript cut short in its last entry.
TEST(RecordedUnit, TakesTheFirstWellFormedReplies) {
    SimConfig first = UnusualUnit();
    SimulatedUnit unit(first);
    Peer peer(unit);
    const std::string status = peer.Ask(kRt);
    const std::string strd00 = peer.Ask(kStrd00);
    peer.Ask(kReadR);  // a read given up after its first piece
    const auto r = peer.AskAll(kReadRFrames);
    SimConfig later = first;
    later.versionText = "0460";
    later.rtSpare = "zzzzzzzzzzzzz";
    unit.setConfig(later);
    peer.Ask(kStrd00);
    peer.Ask(kRt);
    const std::string transcript = peer.transcript + "2026-01-01T00:00:09.000000Z send rc=0 RC_OK len=9\n  hex  25 45";
    const auto recorded = Parsed(transcript);
    EXPECT_EQ(recorded->statusReply, status);
    EXPECT_EQ(recorded->strd00Reply, strd00);
    EXPECT_TRUE(recorded->strd01Reply.empty());
    EXPECT_TRUE(recorded->lPieces.empty());
    EXPECT_EQ(recorded->rPieces, r);
    EXPECT_EQ(recorded->rArea, first.rArea);
}

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/hr5-recorded-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The transcript up to the entry whose text line begins with `textLine`, that entry left out.
std::string CutBeforeEntry(const std::string& text, const std::string& textLine) {
    const std::size_t line = text.find("\n" + textLine);
    EXPECT_NE(line, std::string::npos) << textLine;
    if (line == std::string::npos) return text;
    const std::size_t hex = text.rfind('\n', line - 1);
    const std::size_t heading = text.rfind('\n', hex - 1);
    return text.substr(0, heading + 1);
}

TEST(RecordedUnit, DamagedTranscriptsAreRefusedWithTheirReason) {
    const Recording rec = Record(UnusualUnit());
    const std::string good = rec.transcript;
    TempFolder dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string toDevice = dir.path() + "/to-device";
    std::filesystem::create_symlink("/dev/zero", toDevice);
    const std::string toGood = dir.path() + "/to-good";
    std::filesystem::create_symlink(dir.File("good", good), toGood);
    const std::string big = dir.File("big", good);
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxTranscriptBytes + 1)), 0);  // sparse

    // A status reply with one unread character changed no longer matches its check.
    const std::string statusHex = "  hex  25 45 45 24 52 54 30 30 61";  // "%EE$RT00a"
    struct Case {
        std::string name;
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing", dir.path() + "/none", "No such file or directory"},
        {"folder", dir.path(), "not a regular file"},
        {"device", "/dev/null", "not a regular file"},
        {"link to a device", toDevice, "not a regular file"},
        {"link to a transcript", toGood, "not a regular file"},
        {"FIFO", fifo, "not a regular file"},
        {"too big", big, "too big (268435457 bytes"},
        {"empty", dir.File("empty", ""), "empty"},
        {"binary", dir.File("binary", std::string("\x7f" "ELF\0\xff\n\n", 8)), "not a transcript"},
        {"another file", dir.File("other", "hello\n"), "not a transcript"},
        {"heading only", dir.File("heading", good.substr(0, good.find('\n') + 1)), "status request"},
        {"status with a wrong check", dir.File("check", Replaced(good, statusHex, statusHex.substr(0, 31) + "62")),
         "status request"},
        {"no STRD 00", dir.File("strd", CutBeforeEntry(good, "  text >@EEE00#30STRD00")), "STRD 00"},
        {"damaged hex", dir.File("hex", Replaced(good, "  hex  25 45 45 23", "  hex  25 45 4G 23")),
         "line 3: the hex line is damaged"},
        {"hex shorter than len", dir.File("len", Replaced(good, "  hex  25 45 45 23 52 54 30 30 0D", "  hex  25 45")),
         "line 3: the hex line does not hold len bytes"},
        {"heading without length", dir.File("nolen", Replaced(good, "RC_OK len=9", "RC_OK")),
         "line 2: not an entry heading"},
        {"huge length", dir.File("hugelen", Replaced(good, "RC_OK len=9", "RC_OK len=99999999999999999999")),
         "line 2: not an entry heading"},
        {"endless line", dir.File("endless", good.substr(0, good.find('\n') + 1) + std::string(1 << 20, '7') + "\n"),
         "line 2: not an entry heading"},
        {"entry without text", dir.File("notext", Replaced(good, "  text %EE#RT00", "  txt %EE#RT00")),
         "line 4: an entry without its text line"},
        {"relay read cut short", dir.File("cut", CutBeforeEntry(good, "  text <EE3C&")), "relay area L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedUnit unit;
        std::string error;
        EXPECT_FALSE(ReadRecordedUnit(c.file, unit, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    RecordedUnit unit;
    std::string error;
    EXPECT_TRUE(ReadRecordedUnit(dir.File("whole", good), unit, error)) << error;
    EXPECT_EQ(unit.statusReply, rec.status);
}

}  // namespace
}  // namespace hr5

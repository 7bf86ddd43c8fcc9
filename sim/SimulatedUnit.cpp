#include "sim/SimulatedUnit.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <hr5/BuildConfig.h>

#include "model/ModelTables.h"
#include "protocol/CheckCodes.h"

namespace hr5 {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kRawBlock = 65536;
constexpr std::size_t kMaxPendingText = 8192;  // longer than any frame the tool sends
constexpr milliseconds kRawIdleReset{3000};     // a raw transfer that falls silent this long is dropped
constexpr std::size_t kLoggedBytes = 160;

const std::string kFwudFirst = ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V";
const std::string kFwudNext = ">@EEE01 KorvantelDeviceTARV HR5-V";
constexpr std::size_t kRandomLength = 510;

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}

bool IsUpperHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string Printable(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kLoggedBytes; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x" + Hex2(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > kLoggedBytes) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

std::string ToAscii(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

int KindOf(const SimConfig& c) {
    if (c.startInUpdateMode) {
        if (c.updateSubCode == "0000") return 1;
        if (c.updateSubCode == "0001") return 4;
    }
    if (c.extCode == "00") {
        if (c.modelCode == "00" || c.modelCode == "01" || c.modelCode == "02") return 2;
        if (c.modelCode == "09") return 1;
        return 3;
    }
    if (c.extCode == "01" || c.extCode == "02") return 4;
    return 0;
}

// The answer the tool computes from a challenge: digit values as the tool reads them, rotated right 2.
std::string ChallengeAnswer(std::string_view challenge) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int c = i < challenge.size() ? static_cast<unsigned char>(challenge[i]) : 0;
        const int d = c < 'A' ? c - 48 : (c < 'a' ? c - 55 : c - 87);
        v = (v * 16 + static_cast<unsigned>(d)) & 0xFFFFu;
    }
    v = ((v >> 2) | (v << 14)) & 0xFFFFu;
    return Hex4(v);
}

// The token text the tool must send for these challenges; empty when encryption is unavailable.
std::string ExpectedTokenText(const std::string& challenge1, const std::string& challenge2) {
    const std::string a1 = ChallengeAnswer(challenge1);
    const std::string a2 = ChallengeAnswer(challenge2);
    unsigned char key[16];
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<unsigned char>(a1[static_cast<std::size_t>(i)]);
        key[4 + i] = static_cast<unsigned char>(build::kFixedKey4To7 >> (24 - 8 * i));
        key[8 + i] = static_cast<unsigned char>(a2[static_cast<std::size_t>(i)]);
        key[12 + i] = static_cast<unsigned char>(build::kFixedKey12To15 >> (24 - 8 * i));
    }
    unsigned char out[32] = {};
    int outLength = 0;
    bool ok = false;
    if (EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new()) {
        ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
             EVP_EncryptUpdate(ctx, out, &outLength, reinterpret_cast<const unsigned char*>(build::kWriteToken),
                               16) == 1 &&
             outLength == 16;
        EVP_CIPHER_CTX_free(ctx);
    }
    if (!ok) return {};
    std::string text;
    for (int i = 0; i < 16; ++i) text += Hex2(out[i]);
    return text;
}

std::string Pattern(std::size_t length, unsigned seed) {
    std::string text;
    text.reserve(length);
    for (std::size_t word = 0; text.size() < length; ++word) text += Hex4(static_cast<unsigned>(word) * 7u + seed);
    text.resize(length);
    return text;
}

bool Matches(const std::optional<SimFault>& fault, int& left, const std::string& command, int frame) {
    if (!fault || fault->command != command) return false;
    if (fault->frame >= 0 && fault->frame != frame) return false;
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

}  // namespace

std::string SimSeries(const SimConfig& config) {
    if (KindOf(config) == 1) return "LC";
    if (config.versionText.size() >= 2) {
        const char c = config.versionText[1];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d >= 4) return "V4";
        if (d == 3) return "V3";
        if (d == 2) return "V2";
    }
    return "UnKnown";
}

std::string SimTargetVersionText(const SimConfig& config) {
    std::string target = ToAscii(TargetVersion(KindOf(config)));
    if (target.empty()) return config.versionText;
    target.erase(std::remove(target.begin(), target.end(), '.'), target.end());
    return target;
}

int SimFwudN(const std::string& series, unsigned s) {
    const int v = static_cast<int>(s & 0xFFu);
    if (series == "V2") return v < 100 ? v + 99 : v - 1;
    if (series == "V3" || series == "V4") return v < 100 ? v + 98 : v - 2;
    if (series == "LC") return v < 100 ? v + 97 : v - 3;
    return v;
}

namespace {

// A pty pair as the unit serves it: a raw, non-blocking master and a kept-open slave.
struct Pty {
    int master = -1;
    int keeper = -1;
    std::string path;
};

Pty OpenPty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        if (pty.master >= 0) ::close(pty.master);
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(pty.master, name, sizeof name) != 0) {
        ::close(pty.master);
        throw std::runtime_error("no pseudo-terminal name");
    }
    pty.path = name;
    termios t{};
    ::tcgetattr(pty.master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty.master, TCSANOW, &t);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    // Without an open slave the master reads EIO between two opens of the tool; keep one.
    pty.keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.keeper >= 0) {
        ::tcgetattr(pty.keeper, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(pty.keeper, TCSANOW, &t);
    }
    return pty;
}

}  // namespace

struct SimulatedUnit::Impl {
    enum class Phase { Normal, AwaitHeader, RawBlocks, Rebooting, Silent, HungUp };
    enum class Message { None, ReadL, ReadR, WriteL, WriteR, Fwud, Webw };

    // What handling one frame decided; sent outside the lock.
    struct Outcome {
        std::string command = "?";
        int frame = 0;
        std::string reply;
        std::string error;  // the error reply of this frame
        bool violation = false;
        bool answer = true;
    };

    int master = -1;
    int slaveKeeper = -1;
    int stopRead = -1;
    int stopWrite = -1;
    std::string slavePath;                 // guarded by the mutex: it changes when the unit moves
    std::vector<int> leftPorts;            // master and keeper of ports the unit has left
    std::function<void(const std::string&)> portMoved;
    bool movePending = false;
    int replyPort = -1;                    // when set, the reply goes out there instead of on master
    std::size_t received = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    SimConfig cfg;
    int noReplyLeft = -1, wrongCheckLeft = -1, errorReplyLeft = -1, hangUpLeft = -1;

    // Records.
    std::vector<std::string> violations;
    std::vector<SimFrame> frames;
    std::string mainImage;
    std::string secondImage;
    SimRelayWrites relay;
    int fwudCount = 0;
    int fwudN = -1;
    bool tokenOk = false;
    bool updateDone = false;
    bool secondDone = false;

    // Unit state.
    Phase phase = Phase::Normal;
    bool running = true;
    std::string version;
    std::string lArea, rArea;
    Clock::time_point rebootUntil{};

    // Message in progress.
    Message message = Message::None;
    int next = 0;          // index of the frame expected next within the message
    int fwudLast = 0;      // number of the FWUD frame that ends the request
    std::string fwudText;  // the continuation text the next FWUD frame must carry
    std::string fwudVersion;
    bool lastReplyGood = true;

    // Raw transfer.
    std::size_t rawBlocks = 0;
    std::size_t rawDone = 0;
    std::string rawBlock;
    Clock::time_point rawActivity{};

    // Server-only input buffer.
    std::string in;

    void ApplyConfig(const SimConfig& c) {
        cfg = c;
        noReplyLeft = c.noReply ? c.noReply->count : -1;
        wrongCheckLeft = c.wrongCheck ? c.wrongCheck->count : -1;
        errorReplyLeft = c.errorReply ? c.errorReply->count : -1;
        hangUpLeft = c.hangUp ? c.hangUp->count : -1;
    }

    void Violation(const std::string& what) {
        violations.push_back(what);
        if (cfg.logLevel >= 1) std::cerr << "hr5cpu-sim: violation: " << what << std::endl;
    }

    void Record(const Outcome& o, std::string_view bytes) {
        frames.push_back({o.command, o.frame, std::string(bytes.substr(0, 4096)), !o.violation});
        if (cfg.logLevel >= 2) {
            std::cerr << "hr5cpu-sim: " << o.command << " " << o.frame << (o.violation ? " rejected: " : ": ")
                      << Printable(bytes) << std::endl;
        }
        changed.notify_all();
    }

    // ---- replies -------------------------------------------------------------------------------

    static std::string Bcc(const std::string& text, bool continues = false) { return BccFrame(text, continues); }
    static std::string Crc(const std::string& text) { return CrcFrame(text, false); }

    std::string RtReply() const {
        if (phase == Phase::AwaitHeader || phase == Phase::RawBlocks) return Bcc("%EE!42" + cfg.updateSubCode);
        std::string data = cfg.rtState + "00000" + (running ? "1" : "0") + "00000000";
        return Bcc("%EE$RT" + data);
    }

    std::string Strd00Reply() const {
        if (phase == Phase::AwaitHeader || phase == Phase::RawBlocks) {
            return Crc(">@EEE00!30STRD42" + std::string("0000") + cfg.updateSubCode);
        }
        const std::string text = ">@EEE00$" + std::string("30STRD0000") + cfg.modelCode + cfg.strdState + version +
                                 std::string(20, '0') + cfg.extCode + "00";
        return Crc(text);
    }

    // ---- framing -------------------------------------------------------------------------------

    // Splits a frame into covered text and check; false (with a violation) when the check is wrong.
    bool SplitCheck(const std::string& f, std::size_t digits, std::string& covered, bool& amp, Outcome& o) {
        amp = f.size() >= 2 && f[f.size() - 2] == '&';
        const std::size_t tail = digits + 1 + (amp ? 1 : 0);
        if (f.size() < tail + 3) {
            o.violation = true;
            Violation("frame too short: " + Printable(f));
            return false;
        }
        covered = f.substr(0, f.size() - tail);
        const std::string got = f.substr(covered.size(), digits);
        const std::string want = digits == 2 ? Hex2(BlockCheck(covered)) : Hex4(Crc16(covered));
        if (got != want) {
            o.violation = true;
            Violation("wrong check code " + got + " (expected " + want + ") in " + Printable(f));
            return false;
        }
        return true;
    }

    void Bad(Outcome& o, const std::string& what) {
        o.violation = true;
        Violation(what);
    }

    // A new message while another is still open: only a tool that saw a failure may drop one.
    void StartMessage(Outcome& o) {
        if (message != Message::None && lastReplyGood) {
            Violation("a multi-frame exchange was left unfinished before " + o.command);
        }
        message = Message::None;
    }

    void HandleBcc(const std::string& f, Outcome& o) {
        const char header = f[0];
        o.error = Bcc(std::string(1, header) + "EE!40");
        std::string covered;
        bool amp = false;
        const bool checkOk = SplitCheck(f, 2, covered, amp, o);
        // Name the frame even when its check is wrong, so that faults and records can refer to it.
        if (f.rfind("%EE#RT", 0) == 0) {
            o.command = "RT";
            o.error = Bcc("%EE!400000");
        } else if (f.rfind("<EE#RCCL", 0) == 0) {
            o.command = "RCCL";
        } else if (f.rfind("<EE#RCCR", 0) == 0) {
            o.command = "RCCR";
        } else if (f.rfind("<EE#WCCL", 0) == 0) {
            o.command = "WCCL";
        } else if (f.rfind("<EE#WCCR", 0) == 0) {
            o.command = "WCCR";
        } else if (f.rfind("<EE", 0) == 0 && (message == Message::ReadL || message == Message::ReadR)) {
            o.command = message == Message::ReadL ? "RCCL" : "RCCR";
            o.frame = next;
        } else if (f.rfind("<EE", 0) == 0 && (message == Message::WriteL || message == Message::WriteR)) {
            o.command = message == Message::WriteL ? "WCCL" : "WCCR";
            o.frame = next;
        } else if (f == "<EE3C&\r") {
            o.command = "RCC";
        } else if (f.rfind("<EE", 0) == 0) {
            o.command = "WCC";
        }
        if (!checkOk) {
            if (o.frame > 0) message = Message::None;
            return;
        }
        if (o.command == "RT") {
            if (f != "%EE#RT00\r") return Bad(o, "status request not \"%EE#RT00\\r\": " + Printable(f));
            StartMessage(o);
            o.reply = RtReply();
            return;
        }
        if ((o.command == "RCCL" || o.command == "RCCR") && o.frame == 0) {
            const bool l = o.command == "RCCL";
            if (f != (l ? "<EE#RCCL0000102301\r" : "<EE#RCCR000020471E\r")) {
                return Bad(o, "relay read request not as fixed: " + Printable(f));
            }
            StartMessage(o);
            const std::string& area = l ? lArea : rArea;
            o.reply = Bcc("<EE$RC" + area.substr(0, 2036), true);
            message = l ? Message::ReadL : Message::ReadR;
            next = 1;
            return;
        }
        if (o.command == "RCCL" || o.command == "RCCR") {
            if (f != "<EE3C&\r") {
                message = Message::None;
                return Bad(o, "expected \"<EE3C&\\r\" for the next relay part: " + Printable(f));
            }
            const bool l = message == Message::ReadL;
            const std::string& area = l ? lArea : rArea;
            const int middles = l ? 1 : 3;
            const std::size_t from = 2036 + 2040 * static_cast<std::size_t>(next - 1);
            if (next <= middles) {
                o.reply = Bcc("<EE" + area.substr(from, 2040), true);
                ++next;
            } else {
                o.reply = Bcc("<EE" + area.substr(from));
                message = Message::None;
            }
            return;
        }
        if (o.command == "RCC") return Bad(o, "\"<EE3C&\\r\" without a relay read in progress");
        if ((o.command == "WCCL" || o.command == "WCCR") && o.frame == 0) {
            const bool l = o.command == "WCCL";
            const std::string head = l ? "<EE#WCCL00001023" : "<EE#WCCR00002047";
            StartMessage(o);
            std::string& text = l ? relay.lText : relay.rText;
            (l ? relay.lComplete : relay.rComplete) = false;
            text.clear();
            if (covered.rfind(head, 0) != 0) return Bad(o, "relay write header not " + head + ": " + Printable(f));
            const std::string data = covered.substr(head.size());
            if (!amp || data.size() != 2000 || !IsUpperHex(data)) {
                return Bad(o, "first relay write frame needs 2000 hex characters and \"&\": " + Printable(f));
            }
            text += data;
            message = l ? Message::WriteL : Message::WriteR;
            next = 1;
            o.reply = Bcc("<EE$");
            return;
        }
        if (o.command == "WCCL" || o.command == "WCCR") {
            const bool l = message == Message::WriteL;
            const int middles = l ? 1 : 3;
            const bool last = next > middles;
            const std::size_t want = last ? (l ? 96 : 192) : 2000;
            const std::string data = covered.substr(3);
            if (data.size() != want || amp == last || !IsUpperHex(data)) {
                message = Message::None;
                return Bad(o, "relay write frame " + std::to_string(next) + " needs " + std::to_string(want) +
                                  " hex characters" + (last ? " and no \"&\"" : " and \"&\"") + ": " + Printable(f));
            }
            (l ? relay.lText : relay.rText) += data;
            if (last) {
                (l ? relay.lComplete : relay.rComplete) = true;
                message = Message::None;
                o.reply = Bcc("<EE$WC");
            } else {
                ++next;
                o.reply = Bcc("<EE$");
            }
            return;
        }
        Bad(o, "unknown frame: " + Printable(f));
    }

    void HandleCrc(const std::string& f, Outcome& o) {
        const std::string number = f.size() >= 7 ? f.substr(5, 2) : "00";
        std::string covered;
        bool amp = false;
        if (f.size() > 7 && f[7] == '#') {
            const std::string code = f.size() >= 10 ? f.substr(8, 2) : "";
            if (f.rfind(">@EEE00#30STRD00", 0) == 0) o.command = "STRD00";
            else if (f.rfind(">@EEE00#30STRD01", 0) == 0) o.command = "STRD01";
            else if (f.rfind(">@EEE00#2FMODSP", 0) == 0) o.command = "MODSP";
            else if (f.rfind(">@EEE00#2DSHRS", 0) == 0) o.command = "SHRS";
            else if (f.rfind(">@EEE00#38FWUD", 0) == 0) o.command = "FWUD";
            else if (f.rfind(">@EEE00#1FWEBW", 0) == 0) o.command = "FWEBW";
            const std::string name = o.command == "STRD00" || o.command == "STRD01" ? "STRD" : o.command;
            o.error = o.command == "STRD00" ? Crc(">@EEE00!30STRD40" + std::string("00000000"))
                                            : Crc(">@EEE" + number + "!" + code + name + "40");
        } else if (message == Message::Fwud) {
            o.command = "FWUD";
            o.frame = next;
            o.error = Crc(">@EEE" + number + "!38FWUD40");
        } else if (message == Message::Webw) {
            o.command = "FWEBW";
            o.frame = next;
            o.error = Crc(">@EEE" + number + "!1FWEBW40");
        } else {
            o.error = Crc(">@EEE" + number + "!0040");
        }
        if (!SplitCheck(f, 4, covered, amp, o)) {
            if (o.frame > 0) message = Message::None;
            return;
        }
        if (covered.size() < 7) return Bad(o, "frame without a frame number: " + Printable(f));
        if (o.command == "STRD00" || o.command == "STRD01" || o.command == "MODSP" || o.command == "SHRS") {
            static const std::pair<const char*, const char*> fixed[] = {
                {"STRD00", ">@EEE00#30STRD0043F1\r"}, {"STRD01", ">@EEE00#30STRD015278\r"},
                {"MODSP", ">@EEE00#2FMODSP81D0\r"}, {"SHRS", ">@EEE00#2DSHRS025586\r"}};
            for (const auto& [name, frame] : fixed) {
                if (o.command == name && f != frame) return Bad(o, o.command + " frame not as fixed: " + Printable(f));
            }
            StartMessage(o);
            if (o.command == "STRD00") {
                o.reply = Strd00Reply();
            } else if (o.command == "STRD01") {
                o.reply = Crc(">@EEE00$30STRD01" + cfg.strd01Values + cfg.strd01TailCode);
            } else if (o.command == "MODSP") {
                running = false;
                o.reply = Crc(">@EEE00$2F0000");
            } else {
                o.reply = Crc(">@EEE00$2DSHRS");
            }
            return;
        }
        if (o.command == "FWUD") return o.frame == 0 ? FwudFirst(f, covered, amp, o) : FwudNext(f, covered, amp, o);
        if (o.command == "FWEBW") return Webw(f, covered, amp, o);
        Bad(o, "unknown frame: " + Printable(f));
    }

    void FwudFirst(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
        StartMessage(o);
        fwudCount = 1;
        fwudN = -1;
        const std::size_t fixed = kFwudFirst.size() + 1 + kRandomLength;
        if (covered.rfind(kFwudFirst, 0) != 0 || covered.size() < fixed) {
            return Bad(o, "FWUD frame 00 does not follow its template: " + Printable(f));
        }
        const std::string v = covered.substr(kFwudFirst.size(), covered.size() - fixed);
        const std::string random = covered.substr(covered.size() - kRandomLength);
        if (covered[covered.size() - kRandomLength - 1] != ' ' || !IsUpperHex(random)) {
            return Bad(o, "FWUD frame 00 needs a blank and 510 hex characters after the version: " + Printable(f));
        }
        if (v != fwudVersion) return Bad(o, "FWUD carries version \"" + v + "\", expected \"" + fwudVersion + "\"");
        if (!amp) return Bad(o, "FWUD frame 00 without \"&\"");
        unsigned s = 0;
        for (char c : random) s += static_cast<unsigned char>(c);
        for (std::size_t i = 0; i < 4; ++i) {
            s += i < cfg.fwudChallenge.size() ? static_cast<unsigned char>(cfg.fwudChallenge[i]) : '0';
        }
        const std::string series = cfg.fwudSeries.empty() ? SimSeries(cfg) : cfg.fwudSeries;
        fwudN = SimFwudN(series, s % 256);
        fwudLast = std::max(fwudN, 1);
        fwudText = kFwudNext + v + " ";
        message = Message::Fwud;
        next = 1;
        std::string challenge = cfg.fwudChallenge;
        challenge.resize(4, '0');
        o.reply = Crc(">@EEE00" + challenge + "$");
    }

    void FwudNext(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
        ++fwudCount;
        const int i = next;
        const bool last = i == fwudLast;
        if (covered.size() != fwudText.size() + kRandomLength || covered.rfind(fwudText, 0) != 0 ||
            !IsUpperHex(covered.substr(fwudText.size()))) {
            message = Message::None;
            return Bad(o, "FWUD frame " + Hex2(static_cast<unsigned>(i)) + " expected \"" + fwudText +
                              "\" and 510 hex characters: " + Printable(f));
        }
        if (amp == last) {
            message = Message::None;
            return Bad(o, "FWUD frame " + Hex2(static_cast<unsigned>(i)) + (last ? " is the last (N = " : " is not the last (N = ") +
                              std::to_string(fwudN) + ") but " + (amp ? "carries" : "lacks") + " \"&\"");
        }
        o.reply = Crc(">@EEE" + Hex2(static_cast<unsigned>(i)) + "$38FW");
        if (last) {
            message = Message::None;
            phase = Phase::AwaitHeader;
            rawBlock.clear();
            movePending = cfg.reenumerate;
            return;
        }
        ++next;
        fwudText = fwudText.substr(0, 5) + Hex2(static_cast<unsigned>(next)) + fwudText.substr(fwudText.size() - 32);
    }

    void Webw(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
        const int pos = o.frame;
        const std::string number = Hex2(static_cast<unsigned>(pos));
        if (pos == 0) {
            StartMessage(o);
            tokenOk = false;
            secondDone = false;
            secondImage.clear();
            if (f != CrcFrame(">@EEE00#1FWEBW10", true)) return Bad(o, "FWEBW frame 00 not as fixed: " + Printable(f));
            message = Message::Webw;
            next = 1;
            o.reply = Crc(">@EEE00" + cfg.webwChallenge1 + "$");
            return;
        }
        if (covered.size() < 7 || covered.substr(5, 2) != number) {
            message = Message::None;
            return Bad(o, "FWEBW frame number " + covered.substr(5, 2) + ", expected " + number);
        }
        const std::string data = covered.substr(7);
        if (pos == 1) {
            if (!data.empty() || !amp) {
                message = Message::None;
                return Bad(o, "FWEBW frame 01 must be \">@EEE01\" with check and \"&\": " + Printable(f));
            }
            ++next;
            o.reply = Crc(">@EEE01" + cfg.webwChallenge2 + "$");
            return;
        }
        if (pos == 2) {
            message = Message::None;
            if (data.size() != 34 || data.rfind("99", 0) != 0 || !IsUpperHex(data.substr(2)) || !amp) {
                return Bad(o, "FWEBW frame 02 must carry \"99\", 32 hex characters and \"&\": " + Printable(f));
            }
            const std::string want = ExpectedTokenText(cfg.webwChallenge1, cfg.webwChallenge2);
            if (want.empty() || data.substr(2) != want) return Bad(o, "FWEBW token rejected: " + data.substr(2));
            tokenOk = true;
            if (cfg.rejectToken) {
                o.reply = o.error;
                return;
            }
            message = Message::Webw;
            ++next;
            o.reply = Crc(">@EEE02$");
            return;
        }
        if (data.empty() || data.size() > 4000 || data.size() % 2 != 0 || !IsUpperHex(data) ||
            (amp && data.size() != 4000)) {
            message = Message::None;
            return Bad(o, "FWEBW block " + std::to_string(pos - 2) + " needs 4000 hex characters (1 to 4000 in the last): " +
                              Printable(f));
        }
        for (std::size_t i = 0; i < data.size(); i += 2) {
            secondImage += static_cast<char>(std::stoi(data.substr(i, 2), nullptr, 16));
        }
        o.reply = Crc(">@EEE" + number + "$");
        if (!amp) {
            secondDone = true;
            message = Message::None;
        } else {
            ++next;  // positions go on past FF; the wire number wraps
        }
    }

    void HandleText(const std::string& frame, Outcome& o) {
        if (frame[0] == '>') {
            HandleCrc(frame, o);
        } else {
            HandleBcc(frame, o);
        }
    }

    // ---- raw transfer --------------------------------------------------------------------------

    void FinishUpdate() {
        updateDone = true;
        changed.notify_all();
        in.clear();
        message = Message::None;
        if (cfg.silentAfterUpdate) {
            phase = Phase::Silent;
            return;
        }
        phase = Phase::Rebooting;
        rebootUntil = Clock::now() + cfg.rebootTime;
    }

    void EndReboot() {
        phase = Phase::Normal;
        if (!cfg.wrongVersionAfterUpdate) {
            version = cfg.versionAfterUpdate.empty() ? SimTargetVersionText(cfg) : cfg.versionAfterUpdate;
        }
        changed.notify_all();
    }

    // ---- I/O -----------------------------------------------------------------------------------

    // Sleeps unless stopped; false when stopped.
    bool Pause(milliseconds time) const {
        if (time.count() <= 0) return true;
        pollfd p{stopRead, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
    }

    bool WriteAll(const char* data, std::size_t length) {
        const int port = replyPort >= 0 ? replyPort : master;
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(port, data + done, length - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd p[2] = {{port, POLLOUT, 0}, {stopRead, POLLIN, 0}};
            if (::poll(p, 2, 1000) < 0 && errno != EINTR) return false;
            if (p[1].revents) return false;
        }
        return true;
    }

    // Waits until `sent` bytes would have left a line of `bytesPerSecond` since `start`.
    bool Pace(Clock::time_point start, std::size_t sent, double bytesPerSecond) const {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond));
        return Pause(std::chrono::duration_cast<milliseconds>(due - Clock::now()));
    }

    void Send(const std::string& bytes, const SimConfig& c) {
        if (!Pause(c.replyDelay)) return;
        const auto start = Clock::now();
        if (c.dribbleBaud > 0) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (!WriteAll(&bytes[i], 1) || !Pace(start, i + 1, c.dribbleBaud / 11.0)) return;
            }
            return;
        }
        if (c.lineByteRate > 0) {
            const std::size_t chunk = std::max<std::size_t>(1, c.lineByteRate / 100);
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                const std::size_t n = std::min(chunk, bytes.size() - at);
                if (!WriteAll(bytes.data() + at, n) || !Pace(start, at + n, c.lineByteRate)) return;
            }
            return;
        }
        WriteAll(bytes.data(), bytes.size());
    }

    void HangUp() {
        if (master >= 0) ::close(master);
        if (slaveKeeper >= 0) ::close(slaveKeeper);
        master = slaveKeeper = -1;
        phase = Phase::HungUp;
    }

    // Applies the faults to a decided outcome and sends the reply; false once the line is hung up.
    bool Deliver(Outcome o, std::string_view bytes, std::unique_lock<std::mutex>& lock) {
        if (Matches(cfg.hangUp, hangUpLeft, o.command, o.frame)) {
            o.answer = false;
            Record(o, bytes);
            HangUp();
            return false;
        }
        if (o.violation) o.reply = o.error;
        if (!o.violation && Matches(cfg.errorReply, errorReplyLeft, o.command, o.frame)) {
            o.reply = o.error;
            message = Message::None;
        }
        if (Matches(cfg.wrongCheck, wrongCheckLeft, o.command, o.frame) && o.reply.size() >= 4) {
            const bool amp = o.reply[o.reply.size() - 2] == '&';
            const std::size_t digits = o.reply[0] == '>' ? 4 : 2;
            const std::size_t at = o.reply.size() - 1 - (amp ? 1 : 0) - digits;
            o.reply[at] = o.reply[at] == '0' ? '1' : '0';
        }
        if (Matches(cfg.noReply, noReplyLeft, o.command, o.frame)) o.answer = false;
        lastReplyGood = o.answer && !o.violation && o.reply != o.error;
        Record(o, bytes);
        if (!o.answer || o.reply.empty()) return true;
        const SimConfig c = cfg;
        lock.unlock();
        Send(o.reply, c);
        lock.lock();
        return true;
    }

    void HandleRawHeader(const std::string& header, std::unique_lock<std::mutex>& lock) {
        Outcome o;
        o.command = "RAW";
        o.frame = 0;
        message = Message::None;
        mainImage = header;
        const auto u16 = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(header[i])) |
                   static_cast<unsigned>(static_cast<unsigned char>(header[i + 1])) << 8;
        };
        const std::size_t dataLength = 1024u * (u16(0) + u16(2));
        rawBlocks = (dataLength + kRawBlock - 1) / kRawBlock;
        rawDone = 0;
        rawBlock.clear();
        o.reply = std::string(1, '\xFF');
        o.error = std::string(1, '\x00');
        if (!Deliver(o, header, lock)) return;
        rawActivity = Clock::now();
        if (!lastReplyGood) return;
        if (rawBlocks == 0) {
            FinishUpdate();
        } else {
            phase = Phase::RawBlocks;
        }
    }

    void HandleRawBlock(std::unique_lock<std::mutex>& lock) {
        Outcome o;
        o.command = "RAW";
        o.frame = static_cast<int>(rawDone) + 1;
        mainImage += rawBlock;
        rawBlock.clear();
        o.error = std::string(1, '\x00');
        const bool reject = cfg.rejectRawBlock == static_cast<int>(rawDone);
        o.reply = reject ? o.error : std::string(1, '\xFF');
        const SimConfig c = cfg;
        if (!reject && c.flashTimePerBlock.count() > 0) {
            lock.unlock();
            const bool go = Pause(c.flashTimePerBlock);
            lock.lock();
            if (!go) return;
        }
        if (!Deliver(o, {}, lock)) return;
        rawActivity = Clock::now();
        if (!lastReplyGood) {
            phase = Phase::AwaitHeader;  // the transfer is over; the unit waits for a new one
            return;
        }
        if (++rawDone == rawBlocks) FinishUpdate();
    }

    // ---- input ---------------------------------------------------------------------------------

    static std::size_t FrameStart(const std::string& candidate) {
        std::size_t best = std::string::npos;
        for (const char* start : {"%EE#", "<EE", ">@EEE"}) {
            const std::size_t at = candidate.rfind(start);
            if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
        }
        return best;
    }

    static bool LooksLikeText(const std::string& bytes) {
        return bytes.rfind("%EE#", 0) == 0 || bytes.rfind(">@EE", 0) == 0 || bytes.rfind("<EE", 0) == 0;
    }

    void Process(std::unique_lock<std::mutex>& lock) {
        while (phase != Phase::HungUp && phase != Phase::Rebooting && phase != Phase::Silent) {
            if (phase == Phase::AwaitHeader && !in.empty()) {
                if (in.size() < 4) return;
                if (!LooksLikeText(in)) {
                    const std::string header = in.substr(0, 4);
                    in.erase(0, 4);
                    HandleRawHeader(header, lock);
                    continue;
                }
            }
            if (phase == Phase::RawBlocks) {
                if (in.empty()) return;
                const std::size_t take = std::min(in.size(), kRawBlock - rawBlock.size());
                rawBlock.append(in, 0, take);
                in.erase(0, take);
                rawActivity = Clock::now();
                if (rawBlock.size() == kRawBlock) HandleRawBlock(lock);
                continue;
            }
            const std::size_t end = in.find('\r');
            if (end == std::string::npos) {
                if (in.size() > kMaxPendingText) {
                    Outcome o;
                    Violation("no frame end in " + std::to_string(in.size()) + " bytes: " + Printable(in));
                    o.violation = true;
                    o.answer = false;
                    Record(o, in);
                    in.clear();
                }
                return;
            }
            std::string candidate = in.substr(0, end + 1);
            in.erase(0, end + 1);
            const std::size_t start = FrameStart(candidate);
            if (start == std::string::npos) {
                Outcome o;
                o.violation = true;
                Violation("bytes that are no frame: " + Printable(candidate));
                Record(o, candidate);
                continue;
            }
            if (start > 0) {
                Violation("bytes before a frame: " + Printable(std::string_view(candidate).substr(0, start)));
                candidate.erase(0, start);
            }
            Outcome o;
            HandleText(candidate, o);
            if (movePending) {
                // The new port is there (and announced) before the tool reads the reply on the old one.
                replyPort = master;
                MovePort(lock);
                const bool delivered = Deliver(o, candidate, lock);
                replyPort = -1;
                if (!delivered) return;
                continue;
            }
            if (!Deliver(o, candidate, lock)) return;
        }
    }

    // The unit comes back on a new port; the old one is kept open but never read again.
    void MovePort(std::unique_lock<std::mutex>& lock) {
        movePending = false;
        Pty next;
        try {
            next = OpenPty();
        } catch (const std::exception& e) {
            Violation(std::string("cannot re-enumerate: ") + e.what());
            return;
        }
        leftPorts.push_back(master);
        if (slaveKeeper >= 0) leftPorts.push_back(slaveKeeper);
        master = next.master;
        slaveKeeper = next.keeper;
        slavePath = next.path;
        in.clear();
        changed.notify_all();
        const auto handler = portMoved;
        if (!handler) return;
        lock.unlock();
        handler(next.path);
        lock.lock();
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex);
        char buffer[16384];
        while (phase != Phase::HungUp) {
            int timeout = -1;
            const auto now = Clock::now();
            if (phase == Phase::Rebooting) {
                timeout = static_cast<int>(
                    std::max<long long>(0, std::chrono::duration_cast<milliseconds>(rebootUntil - now).count()) + 1);
            } else if (phase == Phase::RawBlocks) {
                timeout = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<milliseconds>(rawActivity + kRawIdleReset - now).count()) + 1);
            }
            lock.unlock();
            pollfd p[2] = {{master, POLLIN, 0}, {stopRead, POLLIN, 0}};
            const int ready = ::poll(p, 2, timeout);
            const int pollError = ready < 0 ? errno : 0;
            ssize_t n = 0;
            if (ready > 0 && p[0].revents != 0 && p[1].revents == 0) n = ::read(master, buffer, sizeof buffer);
            const int readError = n < 0 ? errno : 0;
            lock.lock();
            if (n > 0) received += static_cast<std::size_t>(n);
            if (ready < 0 && pollError != EINTR) break;
            if (p[1].revents != 0) break;
            if (phase == Phase::Rebooting && Clock::now() >= rebootUntil) EndReboot();
            if (phase == Phase::RawBlocks && Clock::now() >= rawActivity + kRawIdleReset) {
                if (lastReplyGood) {
                    Violation("raw transfer stopped at block " + std::to_string(rawDone) + " of " +
                              std::to_string(rawBlocks));
                }
                rawBlock.clear();
                phase = Phase::AwaitHeader;
            }
            if (n < 0 && readError != EAGAIN && readError != EINTR && readError != EIO) break;
            if (n <= 0) {
                // EIO or POLLHUP without a reader: wait a little instead of spinning.
                if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR)) != 0) {
                    lock.unlock();
                    const bool go = Pause(milliseconds(20));
                    lock.lock();
                    if (!go) break;
                }
                continue;
            }
            if (phase == Phase::Rebooting || phase == Phase::Silent) continue;  // not listening
            in.append(buffer, static_cast<std::size_t>(n));
            Process(lock);
        }
    }
};

SimulatedUnit::SimulatedUnit(SimConfig config) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.ApplyConfig(config);
    d.version = config.versionText;
    d.running = config.runMode;
    d.lArea = config.lArea.size() == 4096 ? config.lArea : Pattern(4096, 0x1000);
    d.rArea = config.rArea.size() == 8192 ? config.rArea : Pattern(8192, 0x2000);
    d.fwudVersion = config.fwudVersion ? *config.fwudVersion : ToAscii(TargetVersion(KindOf(config)));
    if (config.startInUpdateMode) d.phase = Impl::Phase::AwaitHeader;

    const Pty pty = OpenPty();
    d.master = pty.master;
    d.slaveKeeper = pty.keeper;
    d.slavePath = pty.path;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(d.master);
        if (d.slaveKeeper >= 0) ::close(d.slaveKeeper);
        throw std::runtime_error("no pipe");
    }
    d.stopRead = pipeFds[0];
    d.stopWrite = pipeFds[1];
    d.thread = std::thread([&d] { d.Serve(); });
}

SimulatedUnit::~SimulatedUnit() {
    Impl& d = *impl_;
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(d.stopWrite, &stop, 1);
    if (d.thread.joinable()) d.thread.join();
    if (d.master >= 0) ::close(d.master);
    if (d.slaveKeeper >= 0) ::close(d.slaveKeeper);
    for (int fd : d.leftPorts) ::close(fd);
    ::close(d.stopRead);
    ::close(d.stopWrite);
}

std::string SimulatedUnit::slavePath() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->slavePath;
}

void SimulatedUnit::setPortMovedHandler(std::function<void(const std::string& newPath)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->portMoved = std::move(handler);
}

void SimulatedUnit::setConfig(const SimConfig& config) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ApplyConfig(config);
    impl_->fwudVersion = config.fwudVersion ? *config.fwudVersion : ToAscii(TargetVersion(KindOf(config)));
    if (config.lArea.size() == 4096) impl_->lArea = config.lArea;
    if (config.rArea.size() == 8192) impl_->rArea = config.rArea;
}

SimConfig SimulatedUnit::config() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->cfg;
}

#define HR5_SIM_GET(type, name, expr)              \
    type SimulatedUnit::name() const {             \
        std::lock_guard<std::mutex> lock(impl_->mutex); \
        return impl_->expr;                        \
    }

HR5_SIM_GET(std::vector<std::string>, violations, violations)
HR5_SIM_GET(std::vector<SimFrame>, frames, frames)
HR5_SIM_GET(std::string, mainImage, mainImage)
HR5_SIM_GET(std::string, secondImage, secondImage)
HR5_SIM_GET(SimRelayWrites, relayWrites, relay)
HR5_SIM_GET(int, fwudFrameCount, fwudCount)
HR5_SIM_GET(int, fwudExpectedN, fwudN)
HR5_SIM_GET(bool, tokenAccepted, tokenOk)
HR5_SIM_GET(bool, runMode, running)
HR5_SIM_GET(std::string, versionText, version)
HR5_SIM_GET(bool, updateComplete, updateDone)
HR5_SIM_GET(bool, secondImageComplete, secondDone)
HR5_SIM_GET(std::size_t, bytesReceived, received)
#undef HR5_SIM_GET

bool SimulatedUnit::inUpdateMode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->phase == Impl::Phase::AwaitHeader || impl_->phase == Impl::Phase::RawBlocks;
}

void SimulatedUnit::clearRecords() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->violations.clear();
    impl_->frames.clear();
    impl_->mainImage.clear();
    impl_->secondImage.clear();
    impl_->relay = {};
    impl_->fwudCount = 0;
    impl_->fwudN = -1;
}

bool SimulatedUnit::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

bool SimulatedUnit::WaitForUpdateComplete(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->updateDone; });
}

}  // namespace hr5

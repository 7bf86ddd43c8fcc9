// The ">@" frames: the single-frame commands (STRD 00, STRD 01, MODSP, SHRS), the update-mode
// request FWUD with its frame count, and the second image's FWEBW transfer with its handshake.
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include <hr5/BuildConfig.h>

#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "protocol/ReplyLayout.h"
#include "sim/RecordedUnit.h"
#include "sim/UnitCore.h"

namespace hr5 {

namespace {
// Frame 00 must start with this text, followed by the version, one blank and 510 hex characters.
// Later frames start with kFwudNext, the version and a blank, with their two-digit number at
// offset 5.
const std::string kFwudFirst = ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V";
const std::string kFwudNext = ">@EEE01 KorvantelDeviceTARV HR5-V";
constexpr std::size_t kRandomLength = 510;

// The frames of the single-frame commands, byte for byte.
constexpr std::array<std::pair<SimCommand, std::string_view>, 4> kFixedFrames{{
    {SimCommand::STRD00, ">@EEE00#30STRD0043F1\r"},
    {SimCommand::STRD01, ">@EEE00#30STRD015278\r"},
    {SimCommand::MODSP, ">@EEE00#2FMODSP81D0\r"},
    {SimCommand::SHRS, ">@EEE00#2DSHRS025586\r"},
}};

// What a first frame (with "#") is, from its head.
SimCommand CrcCommandOf(const std::string& f) {
    if (f.rfind(">@EEE00#30STRD00", 0) == 0) return SimCommand::STRD00;
    if (f.rfind(">@EEE00#30STRD01", 0) == 0) return SimCommand::STRD01;
    if (f.rfind(">@EEE00#2FMODSP", 0) == 0) return SimCommand::MODSP;
    if (f.rfind(">@EEE00#2DSHRS", 0) == 0) return SimCommand::SHRS;
    if (f.rfind(">@EEE00#38FWUD", 0) == 0) return SimCommand::FWUD;
    if (f.rfind(">@EEE00#1FWEBW", 0) == 0) return SimCommand::FWEBW;
    return SimCommand::Unknown;
}

// The answer the tool computes from a challenge: digit values as the tool reads them, rotated right 2.
std::string ChallengeAnswer(std::string_view challenge) {
    // For example, "1234" reads as 0x1234. Rotating it right by 2 moves its low two bits to the
    // top, giving 0x048D and thus the four hex digits "048D". A challenge shorter than four
    // characters is padded with 0 characters.
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int c = i < challenge.size() ? static_cast<unsigned char>(challenge[i]) : 0;
        // Below 'A' a character counts from '0'; below 'a' it counts from 'A' as 10; otherwise
        // from 'a' as 10. Nothing is validated, and the 16-bit mask keeps the running value in
        // range.
        const int d = c < 'A' ? c - 48 : (c < 'a' ? c - 55 : c - 87);
        v = (v * 16 + static_cast<unsigned>(d)) & 0xFFFFu;
    }
    v = ((v >> 2) | (v << 14)) & 0xFFFFu;
    return Hex(v, 4);
}

// The token text the tool must send for these challenges; empty when encryption is unavailable.
std::string ExpectedTokenText(const std::string& challenge1, const std::string& challenge2) {
    // The 16-byte AES-128 key interleaves the two four-character answers with two 32-bit build
    // constants, each stored most significant byte first. The fixed 16-byte build token is
    // encrypted in ECB mode without padding, and the 16 output bytes become 32 hex characters.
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
    // Any failed cipher step yields an empty text. Webw rejects every token in that case.
    if (!ok) return {};
    std::string text;
    for (int i = 0; i < 16; ++i) AppendHex(text, out[i], 2);
    return text;
}
}  // namespace

// Only the low byte of the sum counts. For V2, 5 gives 104 and 150 gives 149. V3/V4 and LC shift
// by 98/2 and 97/3 in the same way, and any other series takes the byte as it is. The result can
// be 0, which FwudFirst raises to 1 for the last frame.
int SimFwudN(const std::string& series, unsigned s) {
    const int v = static_cast<int>(s & 0xFFu);
    if (series == "V2") return v < 100 ? v + 99 : v - 1;
    if (series == "V3" || series == "V4") return v < 100 ? v + 98 : v - 2;
    if (series == "LC") return v < 100 ? v + 97 : v - 3;
    return v;
}

std::string SimulatedUnit::Impl::Strd00Reply() const {
    // Update mode answers the STRD error form: code 42, four zeros and the configured sub-code.
    if (InUpdateMode()) return CrcFrame(">@EEE00!30STRD42" + std::string("0000") + cfg.updateSubCode);
    // As recorded, but with the version the unit has now: it changes with the update.
    if (cfg.recorded && cfg.recorded->strd00Reply.size() == Strd00Reply::kForm.length) {
        constexpr ReplyField kVersion = Strd00Reply::kVersionText;
        return WithField(cfg.recorded->strd00Reply, kVersion.at, kVersion.width, version, true);
    }
    const std::string text = ">@EEE00$" + std::string("30STRD0000") + cfg.modelCode + cfg.strdState + version +
                             SpareField(cfg.strd00Spare, 0, 20) + cfg.extCode + SpareField(cfg.strd00Spare, 20, 2);
    return CrcFrame(text);
}

void SimulatedUnit::Impl::HandleCrc(const std::string& f, Outcome& o) {
    // Positions 5..6 hold the frame number, echoed in every error answer. A frame too short for it
    // echoes "00".
    const std::string number = f.size() >= 7 ? f.substr(5, 2) : "00";
    std::string covered;
    bool amp = false;
    // A "#" at position 7 marks a first frame. Otherwise the frame continues the FWUD or FWEBW
    // message in progress and takes `next` as its position. With neither, the command stays as it
    // was and ends in "unknown frame".
    if (f.size() > 7 && f[7] == '#') {
        const std::string code = f.size() >= 10 ? f.substr(8, 2) : "";
        o.command = CrcCommandOf(f);
        const bool strd = o.command == SimCommand::STRD00 || o.command == SimCommand::STRD01;
        const std::string name = strd ? "STRD" : CommandName(o.command);
        o.error = o.command == SimCommand::STRD00 ? CrcFrame(">@EEE00!30STRD40" + std::string("00000000"))
                                                  : CrcFrame(">@EEE" + number + "!" + code + name + "40");
    } else if (message == Message::Fwud) {
        o.command = SimCommand::FWUD;
        o.frame = next;
        o.error = CrcFrame(">@EEE" + number + "!38FWUD40");
    } else if (message == Message::Webw) {
        o.command = SimCommand::FWEBW;
        o.frame = next;
        o.error = CrcFrame(">@EEE" + number + "!1FWEBW40");
    } else {
        o.error = CrcFrame(">@EEE" + number + "!0040");
    }
    // The check here has four digits. A failure in the middle of FWUD or FWEBW ends that message.
    if (!SplitCheck(f, 4, covered, amp, o)) {
        if (o.frame > 0) message = Message::None;
        return;
    }
    if (covered.size() < 7) return Bad(o, "frame without a frame number: " + Printable(f));
    switch (o.command) {
        case SimCommand::STRD00:
        case SimCommand::STRD01:
        case SimCommand::MODSP:
        case SimCommand::SHRS:
            return SingleFrameCommand(f, o);
        case SimCommand::FWUD:
            return o.frame == 0 ? FwudFirst(f, covered, amp, o) : FwudNext(f, covered, amp, o);
        case SimCommand::FWEBW:
            return Webw(f, covered, amp, o);
        default:
            return Bad(o, "unknown frame: " + Printable(f));
    }
}

void SimulatedUnit::Impl::SingleFrameCommand(const std::string& f, Outcome& o) {
    // Only the entry for this frame's command is compared, so each command must match its own
    // fixed frame exactly.
    for (const auto& [command, frame] : kFixedFrames) {
        if (o.command == command && f != frame) {
            return Bad(o, std::string(CommandName(o.command)) + " frame not as fixed: " + Printable(f));
        }
    }
    StartMessage(o);
    switch (o.command) {
        case SimCommand::STRD00:
            o.reply = Strd00Reply();
            break;
        case SimCommand::STRD01:
            o.reply = cfg.recorded && !cfg.recorded->strd01Reply.empty()
                          ? cfg.recorded->strd01Reply
                          : CrcFrame(">@EEE00$30STRD01" + cfg.strd01Values + cfg.strd01TailCode);
            break;
        case SimCommand::MODSP:
            // Clearing `running` is what later makes RtReply rewrite a recorded mode indicator.
            running = false;
            o.reply = CrcFrame(">@EEE00$2F0000");
            break;
        default:
            o.reply = CrcFrame(">@EEE00$2DSHRS");
            break;
    }
}

void SimulatedUnit::Impl::FwudFirst(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
    // The counters are reset before any check. A rejected frame 00 therefore leaves fwudN at -1
    // and starts no message.
    StartMessage(o);
    fwudCount = 1;
    fwudN = -1;
    // The fixed part is the prefix, the blank and the random text. Whatever lies between the
    // prefix and the blank is the version. For instance, a frame 4 characters longer than `fixed`
    // carries a 4-character version.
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
    // The sum adds every byte of the random text and the four challenge characters, padded with
    // '0'. Its low byte, through SimFwudN, sets how many frames follow.
    for (char c : random) s += static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < 4; ++i) {
        s += i < cfg.fwudChallenge.size() ? static_cast<unsigned char>(cfg.fwudChallenge[i]) : '0';
    }
    // The table of the firmware the unit runs now, which an earlier update may have changed.
    SimConfig now = cfg;
    now.versionText = version;
    // The series is judged from the version the unit runs now, unless the configuration names one.
    const std::string series = cfg.fwudSeries.empty() ? SimSeries(now) : cfg.fwudSeries;
    fwudN = SimFwudN(series, s % 256);
    // At least one frame follows frame 00, even when the table gives 0.
    fwudLast = std::max(fwudN, 1);
    fwudText = kFwudNext + v + " ";
    message = Message::Fwud;
    next = 1;
    std::string challenge = cfg.fwudChallenge;
    challenge.resize(4, '0');
    // The reply carries the challenge, padded or cut to four characters.
    o.reply = CrcFrame(">@EEE00" + challenge + "$");
}

void SimulatedUnit::Impl::FwudNext(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
    // Each later frame must be fwudText followed by exactly 510 upper-case hex characters. Only
    // frame fwudLast goes without "&".
    ++fwudCount;
    const int i = next;
    const bool last = i == fwudLast;
    const std::string number = Hex(static_cast<unsigned>(i), 2);
    if (covered.size() != fwudText.size() + kRandomLength || covered.rfind(fwudText, 0) != 0 ||
        !IsUpperHex(covered.substr(fwudText.size()))) {
        message = Message::None;
        return Bad(o, "FWUD frame " + number + " expected \"" + fwudText + "\" and 510 hex characters: " +
                          Printable(f));
    }
    if (amp == last) {
        message = Message::None;
        return Bad(o, "FWUD frame " + number + (last ? " is the last (N = " : " is not the last (N = ") +
                          std::to_string(fwudN) + ") but " + (amp ? "carries" : "lacks") + " \"&\"");
    }
    o.reply = CrcFrame(">@EEE" + number + "$38FW");
    // After the last frame the unit expects the raw image header. `movePending` follows the
    // configured re-enumeration.
    if (last) {
        message = Message::None;
        phase = Phase::AwaitHeader;
        rawBlock.clear();
        movePending = cfg.reenumerate;
        return;
    }
    ++next;
    // The first five characters and the last 32 are kept, with the new two-digit frame number put
    // between them.
    fwudText = fwudText.substr(0, 5) + Hex(static_cast<unsigned>(next), 2) + fwudText.substr(fwudText.size() - 32);
}

void SimulatedUnit::Impl::Webw(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
    const int pos = o.frame;
    const std::string number = Hex(static_cast<unsigned>(pos), 2);
    // Frame 00 must be the fixed framed request. It clears the token state and the second image
    // before the check, then answers with the first challenge.
    if (pos == 0) {
        StartMessage(o);
        tokenOk = false;
        secondDone = false;
        secondImage.clear();
        if (f != CrcFrame(">@EEE00#1FWEBW10", true)) return Bad(o, "FWEBW frame 00 not as fixed: " + Printable(f));
        message = Message::Webw;
        next = 1;
        o.reply = CrcFrame(">@EEE00" + cfg.webwChallenge1 + "$");
        return;
    }
    // From frame 01 on, the two digits after ">@EEE" must equal this position's number.
    if (covered.size() < 7 || covered.substr(5, 2) != number) {
        message = Message::None;
        return Bad(o, "FWEBW frame number " + covered.substr(5, 2) + ", expected " + number);
    }
    const std::string data = covered.substr(7);
    if (pos == 1) {
        // Frame 01 carries no data, only the check and "&". It is answered with the second
        // challenge.
        if (!data.empty() || !amp) {
            message = Message::None;
            return Bad(o, "FWEBW frame 01 must be \">@EEE01\" with check and \"&\": " + Printable(f));
        }
        ++next;
        o.reply = CrcFrame(">@EEE01" + cfg.webwChallenge2 + "$");
        return;
    }
    if (pos == 2) {
        // The message is ended first and restored only when the token is accepted. A rejected
        // token, or a configured token rejection, leaves no transfer in progress.
        message = Message::None;
        if (data.size() != 34 || data.rfind("99", 0) != 0 || !IsUpperHex(data.substr(2)) || !amp) {
            return Bad(o, "FWEBW frame 02 must carry \"99\", 32 hex characters and \"&\": " + Printable(f));
        }
        const std::string want = ExpectedTokenText(cfg.webwChallenge1, cfg.webwChallenge2);
        if (want.empty() || data.substr(2) != want) return Bad(o, "FWEBW token rejected: " + data.substr(2));
        tokenOk = true;
        // The token still counts as correct (tokenOk), but the unit answers with its error frame.
        if (cfg.rejectToken) {
            o.reply = o.error;
            return;
        }
        message = Message::Webw;
        ++next;
        o.reply = CrcFrame(">@EEE02$");
        return;
    }
    // Each block carries whole bytes as hex. Blocks with "&" must be full (4000 characters, 2000
    // bytes). The block without "&" holds 1 to 4000 characters and ends the transfer.
    if (data.empty() || data.size() > 4000 || data.size() % 2 != 0 || !IsUpperHex(data) ||
        (amp && data.size() != 4000)) {
        message = Message::None;
        return Bad(o, "FWEBW block " + std::to_string(pos - 2) +
                          " needs 4000 hex characters (1 to 4000 in the last): " + Printable(f));
    }
    for (std::size_t i = 0; i < data.size(); i += 2) {
        // Each pair of hex digits becomes one byte of the second image.
        secondImage += static_cast<char>(std::stoi(data.substr(i, 2), nullptr, 16));
    }
    o.reply = CrcFrame(">@EEE" + number + "$");
    if (!amp) {
        secondDone = true;
        message = Message::None;
    } else {
        ++next;  // positions go on past FF; the wire number wraps
    }
}

}  // namespace hr5

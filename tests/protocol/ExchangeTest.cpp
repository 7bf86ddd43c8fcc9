// The one send-and-check path: the form of a reply (length, status character, closing "\r") is
// judged before its check code, in both frame families, and every command goes through it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "protocol/Exchange.h"
#include "protocol/RelayAreas.h"
#include "protocol/ReplyLayout.h"
#include "protocol/StatusCommands.h"
#include "tests/support/ScriptedLinkTest.h"

namespace hr5 {
namespace {

// A reply of `length` bytes in all, status character at its family's position, right check.
std::string ReplyOf(FrameFamily family, std::size_t length, char status = '$') {
    const std::size_t checkDigits = family == FrameFamily::Bcc ? 2 : 4;
    std::string body = family == FrameFamily::Bcc ? "%EE" : ">@EEE00";
    body += status;
    body.resize(length - checkDigits - 1, '0');
    return family == FrameFamily::Bcc ? BccFrame(body) : CrcFrame(body);
}

// The same reply with its last byte, the "\r", replaced.
std::string EndingIn(std::string reply, char last) {
    reply.back() = last;
    return reply;
}

std::string BreakCheck(std::string reply) {
    const std::size_t at = reply.size() - 2;  // the last check digit
    reply[at] = reply[at] == '0' ? '1' : '0';
    return reply;
}

class ExchangeTest : public test::ScriptedLinkTest {};

TEST_F(ExchangeTest, JudgesTheFormBeforeTheCheckCode) {
    constexpr FrameFamily B = FrameFamily::Bcc;
    constexpr FrameFamily C = FrameFamily::Crc;
    struct Case {
        const char* name;
        ReplyForm form;
        std::string reply;
        ResultCode rc;
    };
    const Case cases[] = {
        {"bcc exact", {B, 25}, ReplyOf(B, 25), RC_OK},
        {"bcc one short", {B, 25}, ReplyOf(B, 24), RC_BAD_REPLY},
        {"bcc one long", {B, 25}, ReplyOf(B, 26), RC_BAD_REPLY},
        {"bcc error status", {B, 25}, ReplyOf(B, 25, '!'), RC_BAD_REPLY},
        {"bcc error form", {B, 25, false, 13}, ReplyOf(B, 13, '!'), RC_OK},
        {"bcc wrong check", {B, 25}, BreakCheck(ReplyOf(B, 25)), RC_BCC_MISMATCH},
        {"crc exact", {C, 57}, ReplyOf(C, 57), RC_OK},
        {"crc error status", {C, 57}, ReplyOf(C, 57, '!'), RC_BAD_REPLY},
        {"crc error form", {C, 57, false, 29}, ReplyOf(C, 29, '!'), RC_OK},
        {"crc wrong check", {C, 57}, BreakCheck(ReplyOf(C, 57)), RC_CRC_MISMATCH},
        {"crc at least, shortest", {C, 13, true}, ReplyOf(C, 13), RC_OK},
        {"crc at least, longer", {C, 13, true}, ReplyOf(C, 40), RC_OK},
        {"crc at least, one short", {C, 13, true}, ReplyOf(C, 12), RC_BAD_REPLY},
        {"crc at least, error status", {C, 13, true}, ReplyOf(C, 17, '!'), RC_BAD_REPLY},
        // The check digits stand before the terminator, so only the form can see a wrong last byte;
        // the form is judged first, whatever the check says.
        {"bcc ending in X", {B, 25}, EndingIn(ReplyOf(B, 25), 'X'), RC_BAD_REPLY},
        {"bcc error form ending in X", {B, 25, false, 13}, EndingIn(ReplyOf(B, 13, '!'), 'X'), RC_BAD_REPLY},
        {"crc ending in a line feed", {C, 57}, EndingIn(ReplyOf(C, 57), '\n'), RC_BAD_REPLY},
        {"crc ending in a zero byte", {C, 57}, EndingIn(ReplyOf(C, 57), '\0'), RC_BAD_REPLY},
        {"crc at least, ending in &", {C, 13, true}, EndingIn(ReplyOf(C, 20), '&'), RC_BAD_REPLY},
        {"crc ending in X, wrong check", {C, 57}, EndingIn(BreakCheck(ReplyOf(C, 57)), 'X'), RC_BAD_REPLY},
        {"no reply", {C, 57}, "", RC_REPLY_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->replies = {c.reply};
        EXPECT_EQ(SendAndCheck(link, "frame\r", c.form), c.rc);
        EXPECT_EQ(port->written.back(), "frame\r");
    }
}

// A command, the reply that it accepts and what it gives for it.
struct Command {
    const char* name;
    std::function<ResultCode(UnitLink&)> run;
    std::string reply;
    ResultCode rc;
};

std::vector<Command> Commands() {
    RunStatus run;
    UnitStatus status;
    UnitStatusEx statusEx;
    // Model 01, state 0000, version 0460, extension 01.
    const std::string strd00 = CrcFrame(">@EEE00$30STRD0000" + std::string("01") + "0000" + "0460" +
                                        std::string(20, '0') + "01" + "00");
    return {
        {"status request", [run](UnitLink& l) mutable { return RequestRunStatus(l, run); },
         BccFrame("%EE$RT" + std::string("00") + "00000" + "1" + "00000000"), RC_OK},
        {"status request, error 42", [run](UnitLink& l) mutable { return RequestRunStatus(l, run); },
         BccFrame("%EE!420001"), RC_UNIT_ERROR_42},
        {"STRD 00", [status](UnitLink& l) mutable { return ReadUnitStatus(l, status); }, strd00, RC_OK},
        {"STRD 00, error 42", [status](UnitLink& l) mutable { return ReadUnitStatus(l, status); },
         CrcFrame(">@EEE00!30STRD4200000001"), RC_UNIT_ERROR_42},
        {"STRD 01", [statusEx](UnitLink& l) mutable { return ReadUnitStatusEx(l, statusEx); },
         CrcFrame(">@EEE00$30STRD010102030400"), RC_OK},
        {"MODSP", [](UnitLink& l) { return SwitchMode(l); }, CrcFrame(">@EEE00$2F0000"), RC_OK},
        {"SHRS", [](UnitLink& l) { return SendShrsRequest(l); }, CrcFrame(">@EEE00$2DSHRS"), RC_OK},
    };
}

TEST_F(ExchangeTest, EveryCommandRefusesATextReplyThatDoesNotEndWithCarriageReturn) {
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.reply.back(), '\r');
        port->replies = {c.reply};
        EXPECT_EQ(c.run(link), c.rc);
        // Same length, same check code: only the last byte differs.
        for (const char last : {'X', '\n', '\0'}) {
            port->replies = {EndingIn(c.reply, last)};
            EXPECT_EQ(c.run(link), RC_BAD_REPLY) << "last byte " << static_cast<int>(last);
        }
    }
}

TEST_F(ExchangeTest, RelayAreaPiecesAndAcknowledgementsMustEndWithCarriageReturn) {
    // The first piece of L, whole but for its last byte: nothing more is asked for.
    port->replies = {EndingIn(BccFrame("<EE$RC" + std::string(2036, 'A'), true), '&')};
    EXPECT_EQ(ReadRelayAreas(link), RC_BAD_REPLY);
    EXPECT_EQ(port->written.size(), 1u);
    EXPECT_TRUE(link.lAreaText.empty());

    port->written.clear();
    port->replies = {EndingIn(BccFrame("<EE$"), 'X')};
    link.lAreaText.assign(kLAreaLength, 'A');
    link.rAreaText.assign(kRAreaLength, 'B');
    EXPECT_EQ(WriteRelayAreas(link), RC_BAD_REPLY);
    EXPECT_EQ(port->written.size(), 1u);
}

TEST(ReplyLayout, FieldsPastTheEndOfAReplyAreEmpty) {
    const std::string reply = "0123456789";
    EXPECT_EQ(FieldOf(reply, {2, 3}), "234");
    EXPECT_EQ(FieldOf(reply, {8, 4}), "89");
    EXPECT_EQ(FieldOf(reply, {10, 2}), "");
    EXPECT_EQ(FieldOf(reply, {400, 2}), "");
    EXPECT_EQ(WideFieldOf(std::string("a\0b", 3), {0, 3}), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace hr5

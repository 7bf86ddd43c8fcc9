/*
 * Tests the unit status commands by queuing scripted replies on a fake port, then checking three
 * things: the request frame each command writes, the result code it returns, and which outputs it
 * changes (link.unitKind and the caller's status structs). The reply builders lay out each reply
 * at its fixed byte offsets and pass it through CrcFrame or BccFrame. The case tables then vary
 * the reply's length, its status character, its check digits and whether a reply arrives at all.
 * The last tests run the same commands in order over a real pseudo-terminal and against the
 * simulated unit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "protocol/StatusCommands.h"
#include "sim/SimulatedUnit.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedLinkTest.h"
#include "tests/support/ScriptedPort.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Widens each byte to one char16_t by its char value, so only ASCII input keeps its code; it is
// used on paths and on reply slices that hold plain digits.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The check digits of a finished reply made wrong (still upper-case hex).
std::string BreakCheck(std::string reply, std::size_t digitAt) {
    // Any character other than '0' becomes '0' and '0' becomes '1', so the digit always changes
    // but stays valid hex, and the reply fails its check rather than its format.
    reply[digitAt] = reply[digitAt] == '0' ? '1' : '0';
    return reply;
}

// STRD 00, 57 bytes: model 18-19, state 20-23, version 24-27, extension 48-49.
std::string Strd00Reply(const std::string& model, const std::string& state, const std::string& version,
                        const std::string& ext, char status = '$') {
    std::string body = ">@EEE00";
    body += status;
    // Offsets traced: ">@EEE00" plus the status character is 8 bytes, the command text ends at 17,
    // model 18-19, state 20-23, version 24-27, twenty fillers 28-47, ext 48-49, "00" 50-51;
    // CrcFrame adds 5 bytes, so 52 becomes 57 and the check digits start at 52.
    body += "30STRD0000" + model + state + version + std::string(20, '0') + ext + "00";
    return CrcFrame(body);
}

// STRD 00 error form, 29 bytes: "!30STRD42" at 7-15, sub-code at 20-23.
std::string Strd00Error(const std::string& code, const std::string& subCode) {
    // 7 bytes of header, the 9-byte code at 7-15, "0000" at 16-19 and the sub-code at 20-23 make
    // 24; with CrcFrame's 5 bytes that is 29, so index 25 is a check digit.
    return CrcFrame(">@EEE00" + code + "0000" + subCode);
}

// The 16-byte header plus ten field bytes makes 26, and 31 once framed; the four two-byte values
// sit at 16-23 and the tail code at 24-25.
std::string Strd01Reply(const std::string& fields) { return CrcFrame(">@EEE00$30STRD01" + fields); }
// A CrcFrame reply of `length` bytes in all.
std::string CrcReplyOfLength(std::size_t length, char status = '$') {
    std::string body = ">@EEE00";
    body += status;
    // Pads the body with 'X' up to length - 5 so that CrcFrame's five bytes bring it to exactly
    // `length`; the status byte survives only if length is at least 13.
    body.resize(length - 5, 'X');
    return CrcFrame(body);
}

// The status request's 25-byte reply: state at 6-7, mode indicator at 13.
std::string RunReply(const std::string& state, char mode, char status = '$') {
    std::string body = "%EE";
    body += status;
    // "%EE", the status character and "RT" fill 0-5, so the state falls at 6-7 and the mode at 13;
    // the 22-byte body plus BccFrame's 3 bytes gives 25, with the check at 22.
    body += "RT" + state + "00000" + mode + "00000000";
    return BccFrame(body);
}
std::string RunError(const std::string& code, const std::string& subCode) {
    // 3 + 3 + 4 = 10 body bytes, 13 once framed; the sub-code lies at 6-9.
    return BccFrame("%EE" + code + subCode);
}

class StatusCommandsTest : public test::ScriptedLinkTest {
protected:
    // Queues one reply for the next exchange; an empty reply is what the "no reply" rows use to
    // get RC_REPLY_TIMEOUT.
    void Script(std::string reply) { port->replies.push_back(std::move(reply)); }

};

// Pins the builders to the exact lengths the commands accept, so each length row in the tables
// below really lands on the intended side of a length check.
TEST_F(StatusCommandsTest, ReplyBuildersHaveTheLayoutLengths) {
    EXPECT_EQ(Strd00Reply("01", "0000", "0370", "00").size(), 57u);
    EXPECT_EQ(Strd00Error("!30STRD42", "0000").size(), 29u);
    EXPECT_EQ(Strd01Reply("0102030400").size(), 31u);
    EXPECT_EQ(RunReply("00", '1').size(), 25u);
    EXPECT_EQ(RunError("!42", "0000").size(), 13u);
}

TEST_F(StatusCommandsTest, ReadUnitStatusClassifiesReplies) {
    struct Case {
        const char* name;
        std::string reply;
        ResultCode rc;
        std::int32_t kind;  // 7 = left unchanged
        bool fieldsWritten;
    };
    // Kinds as listed: ext 01 or 02 gives 4 and ext 03 or blank gives 0, whatever the model; with
    // ext 00, model 09 gives 1, 05 gives 3, and 00-02 give 2. Error 42 maps sub-code 0000 to 1 and
    // 0001 to 4, and leaves the kind unchanged for any other sub-code.
    const Case cases[] = {
        {"model 00", Strd00Reply("00", "0000", "0370", "00"), RC_OK, 2, true},
        {"model 01", Strd00Reply("01", "0000", "0370", "00"), RC_OK, 2, true},
        {"model 02", Strd00Reply("02", "0000", "0370", "00"), RC_OK, 2, true},
        {"model 09", Strd00Reply("09", "0000", "0160", "00"), RC_OK, 1, true},
        {"model 05", Strd00Reply("05", "0000", "0370", "00"), RC_OK, 3, true},
        {"ext 01", Strd00Reply("05", "0000", "0460", "01"), RC_OK, 4, true},
        {"ext 02", Strd00Reply("09", "0000", "0460", "02"), RC_OK, 4, true},
        {"ext 03", Strd00Reply("01", "0000", "0460", "03"), RC_OK, 0, true},
        {"ext blank", Strd00Reply("01", "0000", "0460", "  "), RC_OK, 0, true},
        {"state not normal", Strd00Reply("01", "0100", "0370", "00"), RC_UNIT_STATE_BAD, 2, true},
        {"error 42 sub 0000", Strd00Error("!30STRD42", "0000"), RC_UNIT_ERROR_42, 1, false},
        {"error 42 sub 0001", Strd00Error("!30STRD42", "0001"), RC_UNIT_ERROR_42, 4, false},
        {"error 42 sub 0002", Strd00Error("!30STRD42", "0002"), RC_UNIT_ERROR_42, 7, false},
        {"error 42 sub 1000", Strd00Error("!30STRD42", "1000"), RC_UNIT_ERROR_42, 7, false},
        // 29 bytes but not error 42: another error, or a success-looking reply, is never a status.
        {"29 bytes error 41", Strd00Error("!30STRD41", "0000"), RC_BAD_REPLY, 7, false},
        {"29 bytes success", Strd00Error("$30STRD42", "0000"), RC_BAD_REPLY, 7, false},
        {"57 bytes error", Strd00Reply("01", "0000", "0370", "00", '!'), RC_BAD_REPLY, 7, false},
        {"56 bytes", CrcReplyOfLength(56), RC_BAD_REPLY, 7, false},
        {"58 bytes", CrcReplyOfLength(58), RC_BAD_REPLY, 7, false},
        {"28 bytes", CrcReplyOfLength(28), RC_BAD_REPLY, 7, false},
        {"30 bytes", CrcReplyOfLength(30), RC_BAD_REPLY, 7, false},
        {"bad check", BreakCheck(Strd00Reply("01", "0000", "0370", "00"), 53), RC_CRC_MISMATCH, 7, false},
        {"bad check on error 42", BreakCheck(Strd00Error("!30STRD42", "0001"), 25), RC_CRC_MISMATCH, 7,
         false},
        {"no reply", "", RC_REPLY_TIMEOUT, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears leftovers so that an unread reply from one case cannot answer the next case's
        // request.
        port->replies.clear();
        Script(c.reply);
        link.unitKind = 7;
        // Distinctive presets make any write by a failing case visible below.
        UnitStatus status{u"xx", u"yyyy", 1, u"zz"};
        EXPECT_EQ(ReadUnitStatus(link, status), c.rc);
        EXPECT_EQ(port->written.back(), ">@EEE00#30STRD0043F1\r");
        EXPECT_EQ(link.unitKind, c.kind);
        EXPECT_EQ(status.runFlag, 1);  // never touched here
        if (c.fieldsWritten) {
            // A "state not normal" reply still writes these fields, even though the result is
            // RC_UNIT_STATE_BAD.
            EXPECT_EQ(status.modelCode, Wide(c.reply.substr(18, 2)));
            EXPECT_EQ(status.versionText, Wide(c.reply.substr(24, 4)));
            EXPECT_EQ(status.extCode, Wide(c.reply.substr(48, 2)));
        } else {
            EXPECT_EQ(status.modelCode, u"xx");
            EXPECT_EQ(status.versionText, u"yyyy");
            EXPECT_EQ(status.extCode, u"zz");
        }
    }
}

TEST_F(StatusCommandsTest, ReadUnitStatusKeepsFieldsAtTheirWidth) {
    // The model holds a NUL and the version a high byte: the fields must be copied at their full
    // width and not cut at the NUL.
    Script(Strd00Reply(std::string("0\0", 2), "0000", std::string("03\0\xB0", 4), "00"));
    UnitStatus status;
    EXPECT_EQ(ReadUnitStatus(link, status), RC_OK);
    EXPECT_EQ(status.modelCode, std::u16string(u"0\0", 2));
    // The byte 0xB0 must arrive as U+00B0, i.e. taken as unsigned, unlike what Wide would give for
    // a signed char.
    EXPECT_EQ(status.versionText, std::u16string(u"03\0\u00B0", 4));
    EXPECT_EQ(link.unitKind, 3);
}

TEST_F(StatusCommandsTest, RequestRunStatusClassifiesReplies) {
    struct Case {
        const char* name;
        std::string reply;
        ResultCode rc;
        std::int32_t runFlag;
        std::int32_t kind;  // 7 = left unchanged
        std::string subCode;
    };
    // Only mode '1' sets runFlag to 1; a bad state yields runFlag 0 even with mode '1'. Error 42
    // fills errorSubCode and sets the kind by the same sub-code mapping as STRD 00.
    const Case cases[] = {
        {"running", RunReply("00", '1'), RC_OK, 1, 7, ""},
        {"stopped", RunReply("00", '0'), RC_OK, 0, 7, ""},
        {"other indicator", RunReply("00", '2'), RC_OK, 0, 7, ""},
        {"state not normal", RunReply("01", '1'), RC_UNIT_STATE_BAD, 0, 7, ""},
        {"error 42 sub 0000", RunError("!42", "0000"), RC_UNIT_ERROR_42, 0, 1, "0000"},
        {"error 42 sub 0001", RunError("!42", "0001"), RC_UNIT_ERROR_42, 0, 4, "0001"},
        {"error 42 sub 0002", RunError("!42", "0002"), RC_UNIT_ERROR_42, 0, 7, "0002"},
        // 13 bytes that are not "!42": the run flag would lie past the reply.
        {"13 bytes error 41", RunError("!41", "0000"), RC_BAD_REPLY, 0, 7, ""},
        {"13 bytes success", RunError("$RT", "0011"), RC_BAD_REPLY, 0, 7, ""},
        {"25 bytes error", RunReply("00", '1', '!'), RC_BAD_REPLY, 0, 7, ""},
        {"24 bytes", BccFrame(std::string(21, '0')), RC_BAD_REPLY, 0, 7, ""},
        {"bad check", BreakCheck(RunReply("00", '1'), 22), RC_BCC_MISMATCH, 0, 7, ""},
        {"bad check on error 42", BreakCheck(RunError("!42", "0001"), 10), RC_BCC_MISMATCH, 0, 7, ""},
        {"no reply", "", RC_REPLY_TIMEOUT, 0, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->replies.clear();
        Script(c.reply);
        // 7 acts as a sentinel, so each row can show whether the command wrote the kind.
        link.unitKind = 7;
        RunStatus run;
        EXPECT_EQ(RequestRunStatus(link, run), c.rc);
        EXPECT_EQ(port->written.back(), "%EE#RT00\r");
        EXPECT_EQ(run.runFlag, c.runFlag);
        EXPECT_EQ(link.unitKind, c.kind);
        EXPECT_EQ(run.errorSubCode, c.subCode);
    }
}

TEST_F(StatusCommandsTest, ReadUnitStatusExReadsDecimalFields) {
    struct Case {
        const char* name;
        std::string reply;
        ResultCode rc;
        std::int32_t values[4];
        std::u16string tail;
    };
    // Each two-byte field is read as a leading decimal: blanks are skipped and a sign is allowed,
    // reading stops at the first non-digit, and a field with no digits reads 0; e.g. "1A" gives 1,
    // "AB" gives 0, "-3" gives -3. The tail code is the two bytes that follow, widened.
    const Case cases[] = {
        {"digits", Strd01Reply("0102030400"), RC_OK, {1, 2, 3, 4}, u"00"},
        {"12 and 0A", Strd01Reply("120A00990B"), RC_OK, {12, 0, 0, 99}, u"0B"},
        {"leading digit only", Strd01Reply("1A2 AB-3XY"), RC_OK, {1, 2, 0, -3}, u"XY"},
        {"blank then digit", Strd01Reply(" 7+5 0  Z\x01"), RC_OK, {7, 5, 0, 0}, u"Z\u0001"},
        {"error status", CrcReplyOfLength(31, '!'), RC_BAD_REPLY, {-1, -1, -1, -1}, u"--"},
        {"30 bytes", CrcReplyOfLength(30), RC_BAD_REPLY, {-1, -1, -1, -1}, u"--"},
        {"32 bytes", CrcReplyOfLength(32), RC_BAD_REPLY, {-1, -1, -1, -1}, u"--"},
        {"bad check", BreakCheck(Strd01Reply("0102030400"), 26), RC_CRC_MISMATCH, {-1, -1, -1, -1}, u"--"},
        {"no reply", "", RC_REPLY_TIMEOUT, {-1, -1, -1, -1}, u"--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->replies.clear();
        Script(c.reply);
        // On any failure the presets -1 and "--" must survive, showing that nothing is written.
        UnitStatusEx ex{-1, -1, -1, -1, u"--"};
        EXPECT_EQ(ReadUnitStatusEx(link, ex), c.rc);
        EXPECT_EQ(port->written.back(), ">@EEE00#30STRD015278\r");
        EXPECT_EQ(ex.value1, c.values[0]);
        EXPECT_EQ(ex.value2, c.values[1]);
        EXPECT_EQ(ex.value3, c.values[2]);
        EXPECT_EQ(ex.value4, c.values[3]);
        EXPECT_EQ(ex.tailCode, c.tail);
    }
}

TEST_F(StatusCommandsTest, SwitchModeAndShrsJudgeTheirNineteenByteReplies) {
    struct Command {
        const char* name;
        // A plain function pointer lets both commands share one reply table.
        ResultCode (*run)(UnitLink&);
        const char* frame;
    };
    const Command commands[] = {
        {"MODSP", SwitchMode, ">@EEE00#2FMODSP81D0\r"},
        {"SHRS", SendShrsRequest, ">@EEE00#2DSHRS025586\r"},
    };
    // Both commands accept only a 19-byte reply with the '$' status; one byte more or less, or
    // '!', gives RC_BAD_REPLY.
    const std::pair<std::string, ResultCode> replies[] = {
        {CrcReplyOfLength(19), RC_OK},
        {CrcReplyOfLength(20), RC_BAD_REPLY},
        {CrcReplyOfLength(18), RC_BAD_REPLY},
        {CrcReplyOfLength(19, '!'), RC_BAD_REPLY},
        {BreakCheck(CrcReplyOfLength(19), 14), RC_CRC_MISMATCH},
        {"", RC_REPLY_TIMEOUT},
    };
    for (const Command& command : commands) {
        for (const auto& [reply, rc] : replies) {
            SCOPED_TRACE(std::string(command.name) + " " + reply);
            port->replies.clear();
            Script(reply);
            EXPECT_EQ(command.run(link), rc);
            EXPECT_EQ(port->written.back(), command.frame);
        }
    }
}

TEST_F(StatusCommandsTest, ClosedPortIsASendFailure) {
    // A link closed before the call must fail at sending, so no bytes reach the port.
    link.Close();
    UnitStatus status;
    EXPECT_EQ(ReadUnitStatus(link, status), RC_SEND_FAILED);
    EXPECT_TRUE(port->written.empty());
}

// The whole identification over a real pseudo-terminal, the test playing the unit.
TEST(StatusCommandsPty, EveryCommandOverAPseudoTerminal) {
    test::PtyPair pty;
    UnitLink link;
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    const std::pair<std::string, std::string> exchanges[] = {
        {"%EE#RT00\r", RunReply("00", '1')},
        {">@EEE00#30STRD0043F1\r", Strd00Reply("05", "0000", "0321", "00")},
        {">@EEE00#30STRD015278\r", Strd01Reply("0102020400")},
        {">@EEE00#2DSHRS025586\r", CrcReplyOfLength(19)},
        {">@EEE00#2FMODSP81D0\r", CrcReplyOfLength(19)},
    };
    // Plays the unit: it reads each request up to '\r' within 3 s and writes its reply, so the
    // order of this table must match the order of the calls below.
    std::thread unit([&] {
        for (const auto& [frame, reply] : exchanges) {
            EXPECT_EQ(pty.ReadUntil('\r', 3000ms), frame);
            pty.Write(reply);
        }
    });
    RunStatus run;
    UnitStatus status;
    UnitStatusEx ex;
    EXPECT_EQ(RequestRunStatus(link, run), RC_OK);
    EXPECT_EQ(ReadUnitStatus(link, status), RC_OK);
    EXPECT_EQ(ReadUnitStatusEx(link, ex), RC_OK);
    EXPECT_EQ(SendShrsRequest(link), RC_OK);
    EXPECT_EQ(SwitchMode(link), RC_OK);
    // Joined before the checks, so all of the thread's expectations have run and the link is no
    // longer in use.
    unit.join();
    link.Close();
    EXPECT_EQ(run.runFlag, 1);
    EXPECT_EQ(status.modelCode, u"05");
    EXPECT_EQ(status.versionText, u"0321");
    EXPECT_EQ(status.extCode, u"00");
    // Model 05 with ext 00 gives kind 3, as in the case table.
    EXPECT_EQ(link.unitKind, 3);
    EXPECT_EQ(ex.value2, 2);
    EXPECT_EQ(ex.value3, 2);
}

// Short time-outs for a link to the simulated unit.
void ShortenTimeouts(UnitLink& link) {
    // Short round, wait and gap times with a single open attempt keep a simulated exchange that
    // goes wrong brief.
    link.replyRound = 50ms;
    link.replyWaitLimit = 400ms;
    link.interByteGap = 60ms;
    link.openAttempts = 1;
}

TEST(StatusCommandsSim, EveryCommandAgainstTheSimulatedUnit) {
    SimConfig config;
    config.modelCode = "05";
    config.versionText = "0321";
    config.extCode = "00";
    config.strd01Values = "01020304";
    config.strd01TailCode = "7A";
    SimulatedUnit unit(config);
    UnitLink link;
    ShortenTimeouts(link);
    ASSERT_EQ(link.Open(Wide(unit.slavePath())), RC_OK);
    RunStatus run;
    UnitStatus status;
    UnitStatusEx ex;
    EXPECT_EQ(RequestRunStatus(link, run), RC_OK);
    EXPECT_EQ(run.runFlag, 1);
    EXPECT_EQ(ReadUnitStatus(link, status), RC_OK);
    EXPECT_EQ(status.modelCode, u"05");
    EXPECT_EQ(status.versionText, u"0321");
    EXPECT_EQ(status.extCode, u"00");
    EXPECT_EQ(link.unitKind, 3);
    EXPECT_EQ(ReadUnitStatusEx(link, ex), RC_OK);
    EXPECT_EQ(ex.value1, 1);
    EXPECT_EQ(ex.value2, 2);
    EXPECT_EQ(ex.value3, 3);
    EXPECT_EQ(ex.value4, 4);
    EXPECT_EQ(ex.tailCode, u"7A");
    EXPECT_EQ(SendShrsRequest(link), RC_OK);
    EXPECT_EQ(SwitchMode(link), RC_OK);
    // SwitchMode takes the simulated unit out of run mode, which is why the next status request
    // reports runFlag 0.
    EXPECT_FALSE(unit.runMode());
    EXPECT_EQ(RequestRunStatus(link, run), RC_OK);
    EXPECT_EQ(run.runFlag, 0);
    link.Close();
    // The simulator records protocol breaches of its own; each one becomes a test failure here.
    for (const std::string& v : unit.violations()) ADD_FAILURE() << v;
}

TEST(StatusCommandsSim, AUnitInUpdateModeAnswersWithError42) {
    // In update mode both commands answer error 42; sub-code 0000 must give kind 1 and 0001 kind
    // 4.
    for (const auto& [subCode, kind] : {std::pair<std::string, int>{"0000", 1}, {"0001", 4}}) {
        SCOPED_TRACE(subCode);
        SimConfig config;
        config.startInUpdateMode = true;
        config.updateSubCode = subCode;
        SimulatedUnit unit(config);
        UnitLink link;
        ShortenTimeouts(link);
        ASSERT_EQ(link.Open(Wide(unit.slavePath())), RC_OK);
        RunStatus run;
        EXPECT_EQ(RequestRunStatus(link, run), RC_UNIT_ERROR_42);
        EXPECT_EQ(run.errorSubCode, subCode);
        EXPECT_EQ(link.unitKind, kind);
        // Reset between the two commands so the kind checked below is the one ReadUnitStatus
        // wrote, not the one left by RequestRunStatus.
        link.unitKind = 0;
        UnitStatus status{u"xx", u"yyyy", 0, u"zz"};
        EXPECT_EQ(ReadUnitStatus(link, status), RC_UNIT_ERROR_42);
        EXPECT_EQ(link.unitKind, kind);
        EXPECT_EQ(status.modelCode, u"xx");
        link.Close();
    }
}

}  // namespace
}  // namespace hr5

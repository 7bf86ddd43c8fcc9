// --trace: the transcript of every frame sent and every reply, byte-exact.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/Trace.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/cli/TraceReader.h"

namespace hr5::test {
namespace {

// The transcript holds two exchanges, each a send entry followed by its recv entry, so entry 2*i
// is the frame sent and entry 2*i+1 is the reply to it.
TEST(CliTrace, IdentifyHoldsTheStatusRequestAndStrd00ByteExact) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/identify.trace";
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port", unit.port()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto entries = ReadTrace(file);
    ASSERT_EQ(entries.size(), 4u);
    // The frames are compared byte for byte, including the carriage return that ends each one.
    const std::string sent[] = {"%EE#RT00\r", ">@EEE00#30STRD0043F1\r"};
    for (int i = 0; i < 2; ++i) {
        const TraceEntry& send = entries[2 * i];
        const TraceEntry& recv = entries[2 * i + 1];
        EXPECT_EQ(send.direction, "send");
        EXPECT_EQ(send.bytes, sent[i]);
        EXPECT_EQ(send.rc, 0);
        EXPECT_EQ(recv.direction, "recv");
        EXPECT_EQ(recv.rc, 0);
        // The reply must be non-empty before back() is read, and ASSERT stops the test here rather
        // than reading past an empty string.
        ASSERT_FALSE(recv.bytes.empty());
        EXPECT_EQ(recv.bytes.back(), '\r');
    }
    // The reply's first 14 bytes repeat the STRD00 request's header, with '$' where the request
    // has '#'.
    EXPECT_EQ(entries[3].bytes.substr(0, 14), ">@EEE00$30STRD");
    // What identify printed came from the replies in the transcript.
    EXPECT_NE(entries[3].bytes.find("0450"), std::string::npos);
    EXPECT_NE(r.out.find("version_text: 0450"), std::string::npos);
}

TEST(CliTrace, EntriesShowBytesAsHexAndAsText) {
    // A fixed instant, 1,700,000,000 s plus 42 µs, makes the timestamp deterministic: it prints in
    // UTC with six fractional digits, as .000042Z.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                      std::chrono::microseconds(42);
    // The seven bytes are taken with an explicit length. The text line escapes the backslash as a
    // doubled backslash, CR, LF and tab as \r, \n and \t, and other bytes as \x with two uppercase
    // hex digits, while the hex line shows every byte.
    const std::string entry = cli::FormatTraceEntry(when, "recv", std::string("A\\\r\n\t\x01\xff", 7), RC_BAD_REPLY);
    EXPECT_EQ(entry,
              "2023-11-14T22:13:20.000042Z recv rc=202 RC_BAD_REPLY len=7\n"
              "  hex  41 5C 0D 0A 09 01 FF\n"
              "  text A\\\\\\r\\n\\t\\x01\\xFF\n");
}

// Neither command sends a frame, so --trace is refused with exit 2, the status the tests below use
// for a usage error.
TEST(CliTrace, IsRefusedWhereNoFrameIsSent) {
    for (const char* command : {"ports", "inspect"}) {
        const auto r = RunProcess({kVup, "--trace", "/dev/null", command});
        EXPECT_EQ(r.exitStatus, 2) << command;
    }
}

// The port does not exist, so exit 1 with "cannot write" shows that the transcript file is checked
// before any port is opened.
TEST(CliTrace, AFileThatCannotBeWrittenStopsBeforeTheUnitIsTouched) {
    ScratchFolder dir;
    const std::string link = dir.path() + "/link";
    std::filesystem::create_symlink(dir.path() + "/elsewhere", link);
    // One path lies under folders that do not exist. The other is a symlink whose target does not
    // exist yet.
    for (const std::string& file : {dir.path() + "/no/folder/x.trace", link}) {
        const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port",
                                   "/dev/hr5cpu-no-such-port"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        // The symlink is never followed, since its target is never created.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/elsewhere"));
    }
}

// Only a new or existing regular file of the user takes the transcript: a FIFO held the run, the
// unit's own port took it as 168 garbage frames and was left in update mode.
TEST(CliTrace, AnythingButARegularFileOfTheUsersOwnIsRefusedBeforeTheUnitIsTouched) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string foreign = dir.path() + "/foreign.trace";
    std::ofstream(foreign) << "another user's";
    // Only root can chown the file to uid and gid 65534 to make it another user's, so that case is
    // added only for root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {fifo, "not a regular file"},
        {unit.port(), "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir.path(), "not a regular file"},
    };
    if (root) cases.push_back({foreign, "the file belongs to another user"});
    for (const auto& c : cases) {
        for (const char* command : {"identify", "update"}) {
            SCOPED_TRACE(c.file + " " + command);
            const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", c.file, command, "--port",
                                       unit.port(), "--yes"},
                                      {{"HR5CPU_VUP_TIME_SCALE", "0.01"}}, "", std::chrono::seconds(60));
            // --yes makes identify a usage error (exit 2) before the file is checked, so the
            // file's reason is checked only for update. Identify is then run again below without
            // --yes.
            EXPECT_EQ(r.exitStatus, command == std::string("identify") ? 2 : 1) << r.out << r.err;
            if (command == std::string("identify")) continue;  // --yes is a usage error there
            EXPECT_NE(r.err.find("cannot write " + c.file + ": " + c.reason), std::string::npos) << r.err;
        }
        const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", c.file, "identify", "--port",
                                   unit.port()},
                                  {}, "", std::chrono::seconds(60));
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot write " + c.file + ": " + c.reason), std::string::npos) << r.err;
    }
    // The unit took no frame: not in update mode, its version unchanged.
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "identify", "--port", unit.port()});
    EXPECT_NE(r.out.find("run: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version_text: 0450\n"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
    // "another user's" is 14 bytes, so any write or truncation through the refused path would
    // change this size.
    EXPECT_EQ(st.st_size, 14) << "another user's file is left as it was";
}

TEST(CliTrace, AnExistingFileIsEmptiedAndMadeTheUsersAlone) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/old.trace";
    // 10000 bytes of 'x' with mode 0644 set up an existing file that must be truncated and have
    // its mode narrowed.
    std::ofstream(file) << std::string(10000, 'x');
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port", unit.port()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(content.rfind("# hr5cpu-vup identify trace", 0), 0u);
    EXPECT_EQ(content.find("xxxx"), std::string::npos) << "nothing of the old content is left";
    // Four entries, the same count a fresh file gets, show that nothing of the old file was read
    // as an entry.
    EXPECT_EQ(ReadTrace(file).size(), 4u);
}

// A full disk (here: a file size limit) is reported at the end instead of being lost.
TEST(CliTrace, AWriteErrorIsReportedAtTheEnd) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/short.trace";
    // 512 bytes at most; the signal ignored so that the write fails with EFBIG instead.
    const auto r = RunProcess({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh", kVup, "--lib-dir",
                               kSampleLibDir, "--trace", file, "identify", "--port", unit.port()});
    // A failed transcript write does not fail the command: the identify output is still printed.
    EXPECT_EQ(r.exitStatus, 0) << r.err << "the unit was identified all the same";
    EXPECT_NE(r.out.find("version_text: 0450"), std::string::npos);
    // The reason is the system's text for EFBIG, reported once on standard error at the end of the
    // run.
    EXPECT_NE(r.err.find("hr5cpu-vup: the transcript " + file + " is incomplete: File too large\n"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace hr5::test

// --trace: the transcript of every frame sent and every reply, byte-exact.
#include <filesystem>
#include <fstream>

#include "cli/Trace.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/cli/TraceReader.h"

namespace hr5::test {
namespace {

TEST(CliTrace, IdentifyHoldsTheStatusRequestAndStrd00ByteExact) {
    SimulatedUnitProcess unit;
    ASSERT_FALSE(unit.port().empty());
    ScratchFolder dir;
    const std::string file = dir.path() + "/identify.trace";
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port", unit.port()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto entries = ReadTrace(file);
    ASSERT_EQ(entries.size(), 4u);
    const std::string sent[] = {"%EE#RT00\r", ">@EEE00#30STRD0043F1\r"};
    for (int i = 0; i < 2; ++i) {
        const TraceEntry& send = entries[2 * i];
        const TraceEntry& recv = entries[2 * i + 1];
        EXPECT_EQ(send.direction, "send");
        EXPECT_EQ(send.bytes, sent[i]);
        EXPECT_EQ(send.rc, 0);
        EXPECT_EQ(recv.direction, "recv");
        EXPECT_EQ(recv.rc, 0);
        ASSERT_FALSE(recv.bytes.empty());
        EXPECT_EQ(recv.bytes.back(), '\r');
    }
    EXPECT_EQ(entries[3].bytes.substr(0, 14), ">@EEE00$30STRD");
    // What identify printed came from the replies in the transcript.
    EXPECT_NE(entries[3].bytes.find("0450"), std::string::npos);
    EXPECT_NE(r.out.find("version_text: 0450"), std::string::npos);
}

TEST(CliTrace, EntriesShowBytesAsHexAndAsText) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                      std::chrono::microseconds(42);
    const std::string entry = cli::FormatTraceEntry(when, "recv", std::string("A\\\r\n\t\x01\xff", 7), RC_BAD_REPLY);
    EXPECT_EQ(entry,
              "2023-11-14T22:13:20.000042Z recv rc=202 RC_BAD_REPLY len=7\n"
              "  hex  41 5C 0D 0A 09 01 FF\n"
              "  text A\\\\\\r\\n\\t\\x01\\xFF\n");
}

TEST(CliTrace, IsRefusedWhereNoFrameIsSent) {
    for (const char* command : {"ports", "inspect"}) {
        const auto r = RunProcess({kVup, "--trace", "/dev/null", command});
        EXPECT_EQ(r.exitStatus, 2) << command;
    }
}

TEST(CliTrace, AFileThatCannotBeWrittenStopsBeforeTheUnitIsTouched) {
    ScratchFolder dir;
    const std::string link = dir.path() + "/link";
    std::filesystem::create_symlink(dir.path() + "/elsewhere", link);
    for (const std::string& file : {dir.path() + "/no/folder/x.trace", link}) {
        const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--trace", file, "identify", "--port",
                                   "/dev/hr5cpu-no-such-port"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/elsewhere"));
    }
}

}  // namespace
}  // namespace hr5::test

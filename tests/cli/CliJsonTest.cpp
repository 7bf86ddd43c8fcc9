// --json: one document on standard output, errors included, for ports, identify and inspect.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "cli/Json.h"
#include "resources/PeResources.h"
#include "tests/cli/CliTestSupport.h"

namespace hr5::test {
namespace {

using Kind = JsonValue::Kind;

// XDG_RUNTIME_DIR points at an empty scratch folder, so discovery finds nothing. Success must
// still be reported, with "ports" present as an empty array rather than left out.
TEST(CliJson, PortsWithNoneFoundIsAnEmptyList) {
    ScratchFolder runtime;  // no registered ports
    const auto r = RunProcess({kVup, "--json", "ports"}, {{"XDG_RUNTIME_DIR", runtime.path()}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto doc = Document(r);
    ASSERT_TRUE(doc);
    // Find returns null for an absent key, so it is checked before the value is read.
    ASSERT_TRUE(doc->Find("ok") && doc->Find("ok")->boolean);
    const JsonValue* ports = doc->Find("ports");
    ASSERT_TRUE(ports && ports->kind == Kind::Array);
    EXPECT_TRUE(ports->items.empty());
}

TEST(CliJson, PortsTellWhereEachPortHangs) {
    SimulatedUnitProcess unit({"--place", "bench 3"}, true);
    ASSERT_FALSE(unit.port().empty());
    // Other ports may be listed too. Only the entry matching the unit's port is checked, and found
    // proves that it appeared.
    const auto r = RunProcess({kVup, "--json", "ports"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto doc = Document(r);
    ASSERT_TRUE(doc);
    const JsonValue* ports = doc->Find("ports");
    ASSERT_TRUE(ports && ports->kind == Kind::Array);
    bool found = false;
    for (const JsonValue& port : ports->items) {
        if (Text(port, "port") != unit.port()) continue;
        found = true;
        EXPECT_EQ(Text(port, "description"), "ZEL PLC CPU Unit (simulated)");
        EXPECT_EQ(Text(port, "place"), "bench 3");
    }
    EXPECT_TRUE(found) << r.out;
}

// The expected identify fields for one simulated unit. name becomes the instance's suffix and its
// printed form.
struct IdentifyCase {
    const char* name;
    std::vector<std::string> simOptions;
    const char* modelCode;
    const char* version;
    bool run;
    bool updateMode;
};

// Makes gtest print the case's name instead of its bytes.
void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class CliJsonIdentify : public testing::TestWithParam<IdentifyCase> {};

TEST_P(CliJsonIdentify, DescribesTheSimulatedUnit) {
    const IdentifyCase& c = GetParam();
    SimulatedUnitProcess unit(c.simOptions);
    ASSERT_FALSE(unit.port().empty());
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--json", "identify", "--port", unit.port()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto doc = Document(r);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Find("ok")->boolean);
    EXPECT_EQ(Text(*doc, "port"), unit.port());
    EXPECT_EQ(Text(*doc, "model_code"), c.modelCode);
    EXPECT_EQ(Text(*doc, "version"), c.version);
    ASSERT_TRUE(doc->Find("run") && doc->Find("update_mode"));
    EXPECT_EQ(doc->Find("run")->boolean, c.run);
    EXPECT_EQ(doc->Find("update_mode")->boolean, c.updateMode);
    // series, target and kind are checked only outside update mode. In update mode, the model code
    // and version are expected as empty strings.
    if (!c.updateMode) {
        EXPECT_EQ(Text(*doc, "series"), "V4");
        EXPECT_EQ(Text(*doc, "target"), "04.60");
        ASSERT_TRUE(doc->Find("kind"));
        EXPECT_EQ(doc->Find("kind")->number, 4);
    }
}

// The default simulated unit runs as model 03; the stopped case sets model 04; the update-mode
// case reports no codes.
INSTANTIATE_TEST_SUITE_P(
    Units, CliJsonIdentify,
    testing::Values(IdentifyCase{"Running", {}, "03", "4.50", true, false},
                    IdentifyCase{"Stopped", {"--stopped", "--model", "04"}, "04", "4.50", false, false},
                    IdentifyCase{"InUpdateMode", {"--update-mode"}, "", "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliJson, IdentifyFailuresAreDocumentsToo) {
    ScratchFolder runtime;
    struct Case {
        std::vector<std::string> args;
        // code holds the expected numeric error code, or nothing to skip the code and name checks.
        // The cases are a port path that does not exist, no port with nothing discovered, and a
        // trace file in a folder that does not exist.
        std::optional<int> code;
    } cases[] = {
        {{"--json", "identify", "--port", "/dev/hr5cpu-no-such-port"}, 100},
        {{"--json", "identify"}, std::nullopt},  // nothing discovered
        {{"--json", "--trace", runtime.path() + "/no/folder/trace.txt", "identify", "--port", "ttyS0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kVup, "--lib-dir", kSampleLibDir};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProcess(argv, {{"XDG_RUNTIME_DIR", runtime.path()}});
        // The last argument labels the failing case.
        EXPECT_EQ(r.exitStatus, 1) << c.args.back();
        const auto doc = Document(r);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->Find("ok")->boolean);
        const JsonValue* error = doc->Find("error");
        ASSERT_TRUE(error && error->kind == Kind::Object);
        EXPECT_FALSE(Text(*error, "message").empty());
        if (c.code) {
            ASSERT_TRUE(error->Find("code"));
            EXPECT_EQ(error->Find("code")->number, *c.code);
            EXPECT_EQ(Text(*error, "name"), "RC_PORT_OPEN_FAILED");
        }
    }
}

TEST(CliJson, InspectOfTheSampleLibraryListsFourGoodImages) {
    const auto r = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--json", "inspect"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto doc = Document(r);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Find("ok")->boolean);
    EXPECT_NE(Text(*doc, "library").find("Hr5Cpu_R460.dll"), std::string::npos);
    const JsonValue* images = doc->Find("images");
    ASSERT_TRUE(images && images->kind == Kind::Array);
    // Exactly four images, each of more than 4 bytes and each reported ok.
    ASSERT_EQ(images->items.size(), 4u);
    std::vector<double> ids;
    for (const auto& image : images->items) {
        ids.push_back(image.Find("id")->number);
        EXPECT_EQ(Text(image, "result"), "ok");
        EXPECT_GT(image.Find("size")->number, 4);
    }
    // The ids are not sorted, so this compares the order the document lists them in.
    EXPECT_EQ(ids, (std::vector<double>{8104, 8107, 8108, 8106}));
}

// The fingerprints, in both forms, are what sha256sum gives for the library file and for each image
// taken out of it into a file of its own.
TEST(CliJson, InspectFingerprintsAreThoseOfSha256sum) {
    // The expected fingerprints come from outside the program: each DAT resource is taken out of
    // the library with PeFile, written to its own file, and hashed with sha256sum, which gives 64
    // hex characters.
    const std::string dll = (std::filesystem::path(kSampleLibDir) / "Hr5Cpu_R460.dll").string();
    const auto library = PeFile::Load(dll);
    ASSERT_TRUE(library.file) << library.error;
    ScratchFolder dir;
    std::map<int, std::string> expected;
    for (int id : {8104, 8107, 8108, 8106}) {
        const auto data = library.file->Data(ResourceName::Named(u"DAT"), ResourceName::Id(static_cast<std::uint16_t>(id)));
        ASSERT_TRUE(data) << id;
        const std::string file = dir.path() + "/" + std::to_string(id) + ".dat";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data->data()),
                                                    static_cast<std::streamsize>(data->size()));
        expected[id] = Sha256sum(file);
        ASSERT_EQ(expected[id].size(), 64u);
    }
    const std::string librarySum = Sha256sum(dll);

    const auto json = RunProcess({kVup, "--lib-dir", kSampleLibDir, "--json", "inspect"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const auto doc = Document(json);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc, "library_sha256"), librarySum);
    ASSERT_TRUE(doc->Find("images"));
    for (const auto& image : doc->Find("images")->items) {
        // An id the loop above never saw would look up an empty string and fail the comparison.
        EXPECT_EQ(Text(image, "sha256"), expected[static_cast<int>(image.Find("id")->number)]);
    }

    // The text form repeats the sums. Each image line is tab-separated, as in
    // "8104\t<size>\tok\t<64 hex digits>\n".
    const auto text = RunProcess({kVup, "--lib-dir", kSampleLibDir, "inspect"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("\nlibrary_sha256: " + librarySum + "\n"), std::string::npos) << text.out;
    for (const auto& [id, sum] : expected) {
        const std::regex line("(^|\n)" + std::to_string(id) + "\t[0-9]+\tok\t" + sum + "\n");
        EXPECT_TRUE(std::regex_search(text.out, line)) << id << "\n" << text.out;
    }
}

// Damaged copies of the sample firmware library: each is reported in one document, exit status 1.
TEST(CliJson, InspectOfADamagedLibraryIsAFailureDocument) {
    // The whole library is read into memory. Its size must exceed 4096 so that the first cut is
    // shorter than the file.
    std::ifstream in(std::filesystem::path(kSampleLibDir) / "Hr5Cpu_R460.dll", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 4096u);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no library at all
        bool listsImages;
    } cases[] = {
        {"cut after its headers", good.substr(0, 4096), true},
        {"cut in its middle", good.substr(0, good.size() / 2), true},
        {"not a PE file", std::string(8192, 'Z'), false},
        {"empty", std::string(), false},
        {"missing", std::nullopt, false},
    };
    // Each case gets its own scratch folder; the missing case writes no file at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        if (c.content) {
            std::ofstream(std::filesystem::path(dir.path()) / "Hr5Cpu_R460.dll", std::ios::binary) << *c.content;
        }
        const auto r = RunProcess({kVup, "--lib-dir", dir.path(), "--json", "inspect"});
        EXPECT_EQ(r.exitStatus, 1);
        const auto doc = Document(r);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->Find("ok")->boolean);
        const JsonValue* images = doc->Find("images");
        // When images are listed, the damaged file is still fingerprinted, at least one image must
        // fail its check, and a failed image carries a null sha256. Without images, the case must
        // be one expected not to list them, and the document must hold an error.
        if (images) {
            ASSERT_EQ(images->kind, Kind::Array);
            // The file is fingerprinted as it is; an image only when it passes its check.
            EXPECT_EQ(Text(*doc, "library_sha256"), Sha256sum(dir.path() + "/Hr5Cpu_R460.dll"));
            bool anyBad = false;
            for (const auto& image : images->items) {
                const bool good = Text(image, "result") == "ok";
                anyBad = anyBad || !good;
                ASSERT_TRUE(image.Find("sha256"));
                EXPECT_EQ(image.Find("sha256")->kind, good ? Kind::String : Kind::Null);
                if (good) {
                    EXPECT_EQ(Text(image, "sha256").size(), 64u);
                }
            }
            EXPECT_TRUE(anyBad);
        } else {
            EXPECT_FALSE(c.listsImages) << r.out;
            ASSERT_TRUE(doc->Find("error"));
        }
    }
}

TEST(CliJson, UsageErrorsAreDocumentsWithExitStatus2) {
    // The cases are --json with no command, an option update does not take, --port given to
    // inspect, and an unknown option.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"},
                                                 {"--json", "update", "--verbose"},
                                                 {"--json", "inspect", "--port", "ttyACM0"},
                                                 {"--json", "ports", "--bogus"}}) {
        std::vector<std::string> argv = {kVup};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.exitStatus, 2);
        const auto doc = Document(r);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->Find("ok")->boolean);
        EXPECT_TRUE(doc->Find("error"));
    }
}

// Device descriptions and file names are untrusted bytes; the document stays valid JSON whatever they hold.
TEST(CliJson, StringsOfAnyBytesStayValid) {
    // raw is fed to JsonString, and read is what parsing the result must give back. Control
    // characters, NUL and valid multibyte text pass through unchanged. Each invalid byte becomes
    // one EF BF BD replacement: one for \xFF, two for the cut \xE3\x83, two for the overlong pair,
    // three for the encoded surrogate.
    struct Case {
        std::string raw;
        std::string read;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"tab\tcr\rlf\nnul" + std::string(1, '\0') + "del\x7f", "tab\tcr\rlf\nnul" + std::string(1, '\0') + "del\x7f"},
        {"\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88 \xF0\x9F\x94\x8C", "\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88 \xF0\x9F\x94\x8C"},
        {"bad \xFF lead, cut \xE3\x83", "bad \xEF\xBF\xBD lead, cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80", "overlong \xEF\xBF\xBD\xEF\xBF\xBD, surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string error;
        // JsonString yields a quoted JSON string literal, which must parse on its own as valid
        // JSON.
        const auto v = JsonReader::Parse(cli::JsonString(c.raw), &error);
        ASSERT_TRUE(v) << error;
        EXPECT_EQ(v->text, c.read);
    }
}

}  // namespace
}  // namespace hr5::test

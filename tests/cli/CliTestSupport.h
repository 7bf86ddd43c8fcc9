#pragma once
// What the companion's tests share: where the programs are, and reading their JSON output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "link/posix/RegisteredPorts.h"
#include "sim/SimulatedUnit.h"
#include "tests/cli/JsonReader.h"
#include "tests/cli/Process.h"

namespace hr5::test {

// A simulated unit of the test process itself, registered for discovery (one per process) in the
// process's own runtime folder or in `runtime`; it counts every byte it receives.
class RegisteredUnit {
public:
    RegisteredUnit(SimConfig config, const std::string& description, const std::string& place,
                   std::string runtime = {})
        : unit(std::move(config)), runtime_(std::move(runtime)) {
        InFolder([&] { registered_ = RegisterPort(unit.slavePath(), description, place); });
    }
    ~RegisteredUnit() {
        InFolder([] { UnregisterPort(); });
    }
    RegisteredUnit(const RegisteredUnit&) = delete;
    RegisteredUnit& operator=(const RegisteredUnit&) = delete;
    bool registered() const { return registered_; }

    SimulatedUnit unit;

private:
    template <typename F>
    void InFolder(F act) {
        if (runtime_.empty()) return act();
        const char* own = std::getenv("XDG_RUNTIME_DIR");
        const std::string saved = own ? own : "";
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        act();
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }

    std::string runtime_;
    bool registered_ = false;
};

inline const std::string kVup = HR5_VUP_PROGRAM;
inline const std::string kSampleLibDir = HR5_SAMPLE_LIB_DIR;

// Standard output as exactly one JSON document ended by a newline; a test failure when it is anything else.
inline std::optional<JsonValue> Document(const ProcessResult& r) {
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << "the document does not end with a newline:\n" << r.out;
    std::string error;
    auto value = JsonReader::Parse(r.out, &error);
    if (!value) ADD_FAILURE() << "standard output is not one JSON document (" << error << "):\n" << r.out;
    if (value && value->kind != JsonValue::Kind::Object) {
        ADD_FAILURE() << "the document is not an object:\n" << r.out;
        return std::nullopt;
    }
    return value;
}

// The SHA-256 that sha256sum prints for a file.
inline std::string Sha256sum(const std::string& file) {
    const auto r = RunProcess({"/usr/bin/sha256sum", "--", file});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

inline std::string Text(const JsonValue& doc, const std::string& key) {
    const JsonValue* v = doc.Find(key);
    return v && v->kind == JsonValue::Kind::String ? v->text : "<" + key + " is no string>";
}

}  // namespace hr5::test

#pragma once
// What the companion's tests share: where the programs are, and reading their JSON output.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/cli/JsonReader.h"
#include "tests/cli/Process.h"

namespace hr5::test {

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

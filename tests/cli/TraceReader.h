/*
 * Parses a trace transcript into its entries. At the first line out of form it fails the current
 * gtest and returns the entries read so far. After a fixed heading line, each entry takes three
 * lines: a heading with timestamp, direction, numeric rc, RC name and length, then a hex line and
 * a text line.
 */
#pragma once
// Reads a --trace transcript back into its entries, checking its form on the way.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace hr5::test {

struct TraceEntry {
    std::string direction;
    int rc = -1;
    std::string bytes;  // from the hex line
};

inline std::vector<TraceEntry> ReadTrace(const std::string& file) {
    std::ifstream in(file);
    std::vector<TraceEntry> entries;
    std::string line;
    if (!std::getline(in, line) || line.rfind("# hr5cpu-vup ", 0) != 0) {
        ADD_FAILURE() << "no heading line in " << file;
        return entries;
    }
    const std::regex head(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z) (send|recv) rc=(\d+) (RC_\w+) len=(\d+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, head)) {
            ADD_FAILURE() << "not an entry heading: " << line.substr(0, 200);
            return entries;
        }
        // Only direction and rc are kept; the timestamp, the RC name and the text line are checked
        // for form alone.
        TraceEntry e{m[2], std::stoi(m[3]), {}};
        std::string hex, text;
        if (!std::getline(in, hex) || hex.rfind("  hex ", 0) != 0 || !std::getline(in, text) ||
            text.rfind("  text ", 0) != 0) {
            ADD_FAILURE() << "entry without its hex and text lines";
            return entries;
        }
        // After the six-character prefix, each byte takes three characters: a space and two hex
        // digits. "  hex 0a ff" is 12 characters, and (12 - 6) / 3 gives 2 bytes.
        if ((hex.size() - 6) % 3 != 0) {
            ADD_FAILURE() << "bad hex line";
            return entries;
        }
        for (std::size_t i = 6; i + 3 <= hex.size(); i += 3) {
            if (hex[i] != ' ') {
                ADD_FAILURE() << "bad hex line";
                return entries;
            }
            e.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i + 1, 2), nullptr, 16)));
        }
        // A length mismatch fails the test, but the entry is still kept and reading goes on.
        if (e.bytes.size() != std::stoul(m[5])) ADD_FAILURE() << "length and hex disagree: " << line;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace hr5::test

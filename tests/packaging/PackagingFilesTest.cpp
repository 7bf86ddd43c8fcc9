// The files the package ships beside the programs: udev rule, desktop entry, icon, manual pages.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "link/PortDiscovery.h"

namespace hr5::test {
namespace {

// The directory holding the packaged files, taken from a macro defined by the build; every test
// here reads its files from it.
const std::filesystem::path kDir = HR5_PACKAGING_DIR;

// Reads the whole file in binary mode. A file that cannot be opened records a failure and yields
// an empty string, so the later checks fail instead of crashing.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string& command) {
    std::string out;
    // popen runs the command through the shell, which is why callers wrap paths in single quotes.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal reports -1, the same as a failed popen, so it is never mistaken
    // for an exit status.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// ---- udev rule

struct UdevAssignment {
    std::string key;  // with its {attribute}
    // One of the operators that kPair accepts: ==, !=, +=, -=, := or =.
    std::string op;
    // The text between the double quotes, without the quotes.
    std::string value;
};

// The rule lines of a rules file, each as its key-operator-value pairs; a line that is not of that
// form fails the test.
std::vector<std::vector<UdevAssignment>> ParseUdevRules(const std::string& text) {
    // These are the only keys the rules file may use; any other key records a failure.
    static const std::set<std::string> kKeys = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "ATTRS", "ATTR",
                                                "ENV", "TAG", "GOTO", "LABEL", "MODE", "GROUP", "SYMLINK"};
    // In a match, m[1] is the upper-case key, m[2] the {attribute} or empty, m[3] the operator and
    // m[4] the quoted value; blanks are allowed around each part.
    static const std::regex kPair(R"re(\s*([A-Z]+)(\{[A-Za-z0-9_]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
    std::vector<std::vector<UdevAssignment>> rules;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that are blank, or whose first non-blank character is #, are skipped.
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        // Lines are not joined here, so a trailing backslash would split a rule; the test refuses
        // it instead.
        EXPECT_NE(line.back(), '\\') << "continued lines are not used here";
        std::vector<UdevAssignment> rule;
        std::size_t start = 0;
        // The test start <= size lets the part after the last comma be parsed; after that, start
        // becomes size+1 and the loop ends. A trailing comma therefore yields an empty part, which
        // fails the regex.
        while (start <= line.size()) {
            std::size_t comma = start;
            // Every double quote toggles quoted, so the scan stops only at a comma outside a
            // value.
            bool quoted = false;
            while (comma < line.size() && (quoted || line[comma] != ',')) quoted ^= line[comma++] == '"';
            std::smatch m;
            const std::string part = line.substr(start, comma - start);
            if (!std::regex_match(part, m, kPair)) {
                ADD_FAILURE() << "not a udev key-operator-value: [" << part << "] in " << line;
                // After a malformed part the rest of the line is dropped, but the assignments read
                // before it still go into the rule.
                break;
            }
            EXPECT_TRUE(kKeys.count(m[1])) << m[1];
            // The key and its attribute are stored joined, as in ATTRS{product}, which is the form
            // Find looks up.
            rule.push_back({std::string(m[1]) + std::string(m[2]), m[3], m[4]});
            start = comma + 1;
        }
        rules.push_back(rule);
    }
    return rules;
}

// Returns the first assignment with this key and operator, or nullptr; any later duplicate is not
// seen.
const UdevAssignment* Find(const std::vector<UdevAssignment>& rule, const std::string& key, const std::string& op) {
    for (const auto& a : rule) {
        if (a.key == key && a.op == op) return &a;
    }
    return nullptr;
}

// udev's match: "|" separates alternatives, each a shell glob.
bool UdevMatches(const std::string& pattern, const std::string& value) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = pattern.find('|', start);
        // On the last alternative bar is npos, so bar - start wraps to a huge count and substr
        // takes the rest of the pattern. fnmatch returns 0 on a match. For example, "A*|B?"
        // matches "Ab" through its first alternative and "Bx" through its second.
        if (::fnmatch(pattern.substr(start, bar - start).c_str(), value.c_str(), 0) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

TEST(UdevRule, GivesTheUnitsPortToTheSeatAndKeepsModemManagerAway) {
    const auto rules = ParseUdevRules(ReadFile(kDir / "70-hr5cpu.rules"));
    const std::vector<UdevAssignment>* unit = nullptr;
    std::set<std::string> gotos, labels;
    for (const auto& rule : rules) {
        // GOTO targets and LABELs are collected so the check below can require that every jump has
        // a label and every label is used.
        if (const auto* a = Find(rule, "GOTO", "=")) gotos.insert(a->value);
        if (const auto* a = Find(rule, "LABEL", "=")) labels.insert(a->value);
        // The rule that matches on the product string counts as the unit's rule, and there must be
        // exactly one.
        if (Find(rule, "ATTRS{product}", "==")) {
            EXPECT_EQ(unit, nullptr) << "one rule for the unit";
            unit = &rule;
        }
    }
    // Both sets must be equal: no jump to a missing label and no label that nothing jumps to.
    EXPECT_EQ(gotos, labels);
    ASSERT_NE(unit, nullptr);
    // The unit's rule must add the uaccess tag and set ENV{ID_MM_DEVICE_IGNORE} to "1".
    const auto* tag = Find(*unit, "TAG", "+=");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->value, "uaccess");
    const auto* mm = Find(*unit, "ENV{ID_MM_DEVICE_IGNORE}", "=");
    ASSERT_TRUE(mm);
    EXPECT_EQ(mm->value, "1");
    // Only tty devices get there.
    bool ttyOnly = false;
    // Some rule up to and including the unit's rule must be a SUBSYSTEM!="tty" rule with a GOTO,
    // which sends other devices away before the unit's rule.
    for (const auto& rule : rules) {
        const auto* s = Find(rule, "SUBSYSTEM", "!=");
        ttyOnly = ttyOnly || (s && s->value == "tty" && Find(rule, "GOTO", "="));
        if (&rule == unit) break;
    }
    EXPECT_TRUE(ttyOnly);
}

// The rule picks exactly the products that the tools' own discovery takes for a unit.
TEST(UdevRule, MatchesTheSameProductsAsPortDiscovery) {
    const auto rules = ParseUdevRules(ReadFile(kDir / "70-hr5cpu.rules"));
    std::string pattern;
    for (const auto& rule : rules) {
        // If there were several product patterns the last would win; the test above requires a
        // single one.
        if (const auto* a = Find(rule, "ATTRS{product}", "==")) pattern = a->value;
    }
    ASSERT_FALSE(pattern.empty());
    // The near misses vary case, prefix, a leading space and truncation. Adding every entry of
    // kControllerPrefixes makes both sides agree on the real names too.
    std::vector<std::string> products = {"ZEL PLC", "ZEL PLC CPU Unit", "ZELQA PLC 2", "Korvantel E-Series USB",
                                         "Korvantel", "ZEL PL", "zel plc", "ZELQA", "A ZEL PLC", " ZEL PLC",
                                         "Korvantel e", "USB Serial", ""};
    for (const auto& prefix : kControllerPrefixes) products.emplace_back(prefix.begin(), prefix.end());
    for (const auto& product : products) {
        // Widening char by char is exact for these ASCII names.
        const std::u16string wide(product.begin(), product.end());
        EXPECT_EQ(UdevMatches(pattern, product), MatchesControllerPrefix(wide)) << "[" << product << "]";
    }
}

TEST(UdevRule, PassesUdevadmVerify) {
    // The test is skipped where udevadm has no verify subcommand.
    if (Shell("udevadm verify --help >/dev/null 2>&1").second != 0) GTEST_SKIP() << "no udevadm verify here";
    const auto [out, status] = Shell("udevadm verify '" + (kDir / "70-hr5cpu.rules").string() + "' 2>&1");
    EXPECT_EQ(status, 0) << out;
}

// ---- desktop entry and icon

TEST(DesktopEntry, StartsTheWizardWithItsIcon) {
    std::istringstream in(ReadFile(kDir / "hr5cpu-wizard.desktop"));
    std::string line;
    // The group header must be the very first line, with nothing before it.
    std::getline(in, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    std::map<std::string, std::string> keys;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A second [group] stops the test, because the key map would mix the keys of two groups.
        ASSERT_NE(line[0], '[') << "one group only";
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        // emplace returns false for a repeated key, which is then reported.
        EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << "repeated " << line;
    }
    // operator[] gives an empty value for a missing key, so a missing Type, Exec or Terminal fails
    // by comparing as empty.
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_FALSE(keys["Name"].empty());
    EXPECT_EQ(keys["Exec"], "Hr5Cpu_RizedovIdAvez");  // the wizard takes no arguments
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(keys["Categories"].back(), ';');
    ASSERT_FALSE(keys["Icon"].empty());
    // Icon names the file without its extension, and the SVG must sit in the same directory and
    // begin with an XML declaration.
    const std::string icon = ReadFile(kDir / (keys["Icon"] + ".svg"));
    EXPECT_EQ(icon.rfind("<?xml", 0), 0u);
    EXPECT_NE(icon.find("<svg"), std::string::npos);
    EXPECT_NE(icon.find("</svg>"), std::string::npos);
}

// The menus read the entry as Debian's own validator does: no error, and no hint either (a hint such as
// two main categories puts the wizard twice in a menu).
TEST(DesktopEntry, PassesDesktopFileValidate) {
    // Unlike the udevadm and groff checks, this one fails rather than skips when the tool is
    // missing.
    ASSERT_EQ(Shell("command -v desktop-file-validate >/dev/null 2>&1").second, 0)
        << "desktop-file-validate (package desktop-file-utils) is missing; ./scripts/deps installs it";
    const auto [out, status] = Shell("desktop-file-validate '" + (kDir / "hr5cpu-wizard.desktop").string() + "' 2>&1");
    EXPECT_EQ(status, 0) << out;
    // Empty output is required as well as status 0, so any hint fails the test, not only an error.
    EXPECT_EQ(out, "");
}

// ---- versions

// Every program answers --version with the project's version, the wizard without a display and while
// another copy holds its lock: the answer comes before any window or lock.
TEST(Programs, AnswerVersionWithTheProjectsVersion) {
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed, and afterwards
    // it names the new directory.
    std::string scratch = (std::filesystem::temp_directory_path() / "hr5-version-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(scratch.data()));
    // Each program is paired with a shell prefix to run under; only the wizard, when it is built,
    // has one.
    std::vector<std::pair<std::string, std::string>> programs = {{HR5_VUP_PROGRAM, ""}, {HR5_SIM_PROGRAM, ""}};
#ifdef HR5_WIZARD_PROGRAM
    // The wizard runs while flock holds its lock file in the scratch directory, with the display
    // variables removed and XDG_RUNTIME_DIR set to that same directory. Its --version must still
    // answer.
    programs.emplace_back(HR5_WIZARD_PROGRAM, "flock -x '" + scratch + "/Hr5Cpu_RizedovIdAvez.lock' env -u DISPLAY "
                                              "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" + scratch + "' ");
#endif
    for (const auto& [program, prefix] : programs) {
        const auto [out, status] = Shell(prefix + "'" + program + "' --version 2>&1");
        EXPECT_EQ(status, 0) << program;
        // The expected line is the program's file name, a space, the version from the build and a
        // newline. Standard error is merged in, so any extra message also fails the test.
        EXPECT_EQ(out, std::filesystem::path(program).filename().string() + " " HR5_PROJECT_VERSION "\n");
    }
    std::filesystem::remove_all(scratch);
}

// The simulated unit's own version text has an option of its own; the old spelling with a value is refused.
TEST(Programs, SimulatedUnitVersionTakesNoValue) {
    // A value after --version must be refused with status 2, and the message must point to
    // --unit-version.
    const auto [out, status] = Shell(std::string("'") + HR5_SIM_PROGRAM + "' --version 0470 2>&1");
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--unit-version"), std::string::npos) << out;
}

// ---- manual pages

std::set<std::string> LongOptions(const std::string& text, const std::regex& option) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        std::string o = (*it)[0];
        // Removing the backslashes turns roff's \-\- into plain --, so options from help and from
        // the page compare equal.
        o.erase(std::remove(o.begin(), o.end(), '\\'), o.end());
        found.insert(o);
    }
    return found;
}

struct ManCase {
    const char* program;
    const char* page;
};

// gtest uses this to name each case in its output by the page it checks.
void PrintTo(const ManCase& c, std::ostream* os) { *os << c.page; }

class ManPage : public testing::TestWithParam<ManCase> {};

TEST_P(ManPage, NamesTheSameOptionsAsHelp) {
    const auto [help, status] = Shell(std::string(GetParam().program) + " --help");
    ASSERT_EQ(status, 0);
    const std::string page = ReadFile(kDir / GetParam().page);
    const auto inHelp = LongOptions(help, std::regex(R"(--[a-z0-9]+(-[a-z0-9]+)*)"));
    // Help is searched for --word(-word)* and the page for the roff-escaped form of the same.
    const auto inPage = LongOptions(page, std::regex(R"(\\-\\-[a-z0-9]+(\\-[a-z0-9]+)*)"));
    // Two empty sets would be equal, so help must list more than three options for the comparison
    // to mean anything.
    EXPECT_GT(inHelp.size(), 3u);
    EXPECT_EQ(inHelp, inPage);
}

TEST_P(ManPage, FormatsWithoutWarnings) {
    if (Shell("groff --version >/dev/null 2>&1").second != 0) GTEST_SKIP() << "no groff here";
    // -ww turns on every warning and -z throws away the formatted output, so anything left in out
    // is a warning or an error.
    const auto [out, status] = Shell("groff -man -Tutf8 -ww -z '" + (kDir / GetParam().page).string() + "' 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
}

// Test names may hold only letters and digits, so the generator keeps just those from the page;
// hr5cpu-vup.1 becomes hr5cpuvup1.
INSTANTIATE_TEST_SUITE_P(Programs, ManPage,
                         testing::Values(ManCase{HR5_VUP_PROGRAM, "hr5cpu-vup.1"},
                                         ManCase{HR5_SIM_PROGRAM, "hr5cpu-sim.1"}),
                         [](const auto& info) {
                             std::string name = info.param.page;
                             name.erase(std::remove_if(name.begin(), name.end(),
                                                       [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                                        name.end());
                             return name;
                         });

TEST(CompanionManPage, HasEveryCommandAndExitStatus) {
    const std::string page = ReadFile(kDir / "hr5cpu-vup.1");
    // Each command must appear as a bold roff line of its own, ".B name" between two newlines.
    for (const char* command : {"ports", "identify", "update", "inspect", "relay-areas"}) {
        EXPECT_NE(page.find("\n.B " + std::string(command) + "\n"), std::string::npos) << command;
    }
    const auto exitStatus = page.find(".SH EXIT STATUS");
    ASSERT_NE(exitStatus, std::string::npos);
    // Exit codes 0 to 6 must each have a .TP entry. The search starts at the EXIT STATUS heading,
    // so mentions earlier in the page do not count.
    for (int code = 0; code <= 6; ++code) {
        EXPECT_NE(page.find(".TP\n.B " + std::to_string(code) + "\n", exitStatus), std::string::npos) << code;
    }
    EXPECT_NE(page.find("HR5CPU_VUP_TIME_SCALE"), std::string::npos);
}

}  // namespace
}  // namespace hr5::test

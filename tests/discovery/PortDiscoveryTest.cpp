/*
 * Tests how controller ports are picked from a fake device source: prefix matching of
 * descriptions, order and alignment of the output lists, a source that cannot be asked, cleaning
 * of port names and descriptions, the list of places, choosing the update port for an identified
 * unit, and converting device text from UTF-8. FakeSource hands back whatever devices holds, with
 * nullopt standing for a failed query; Find runs FindControllerPorts over one list and returns
 * both output lists.
 */
#include "link/PortDiscovery.h"

#include <gtest/gtest.h>

namespace hr5 {
namespace {

class FakeSource : public PortDeviceSource {
public:
    // Starts as an empty list, so an untouched fake reports no devices rather than a failed query.
    std::optional<std::vector<PortDevice>> devices = std::vector<PortDevice>{};
    std::optional<std::vector<PortDevice>> PresentDevices() override { return devices; }
};

struct Found {
    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
};

Found Find(std::vector<PortDevice> devices) {
    FakeSource source;
    source.devices = std::move(devices);
    Found found;
    FindControllerPorts(source, found.portNames, found.descriptions);
    return found;
}

// Each of the three prefixes must appear whole and with the same case at the very start of the
// description. One character short, a different case or a leading space each keep the port off the
// list.
TEST(FindControllerPorts, MatchesEachPrefixOverExactlyItsLength) {
    const struct {
        std::u16string description;
        bool listed;
    } cases[] = {
        {u"ZEL PLC", true},
        {u"ZEL PL", false},
        {u"ZELQA PLC", true},
        {u"ZELQA PL", false},
        {u"Korvantel E", true},
        {u"Korvantel ", false},
        {u"ZEL PLC USB Serial", true},
        {u"ZELQA PLC-2 (COM)", true},
        {u"Korvantel Engineering Port", true},
        {u"zel plc", false},
        {u"ZEL Plc", false},
        {u"KORVANTEL E", false},
        {u" ZEL PLC", false},
        {u"ZELQA", false},
        {u"", false},
        {u"USB Serial Device", false},
    };
    for (const auto& c : cases) {
        const Found found = Find({{u"ttyACM0", c.description}});
        // Copies each char16_t into a char, which is faithful for these ASCII cases.
        SCOPED_TRACE(std::string(c.description.begin(), c.description.end()));
        if (c.listed) {
            EXPECT_EQ(found.portNames, std::vector<std::u16string>{u"ttyACM0"});
            EXPECT_EQ(found.descriptions, std::vector<std::u16string>{c.description});
        } else {
            EXPECT_TRUE(found.portNames.empty());
            EXPECT_TRUE(found.descriptions.empty());
        }
    }
}

// Non-matching devices are dropped without changing the order of the rest; names and descriptions
// stay paired by index.
TEST(FindControllerPorts, KeepsEnumerationOrderWithAlignedIndexes) {
    const Found found = Find({
        {u"ttyACM3", u"Korvantel E-Link"},
        {u"ttyUSB0", u"FTDI Serial"},
        {u"/dev/serial/by-id/usb-ZEL_PLC_0001-if00", u"ZEL PLC CPU"},
        {u"ttyACM3", u"Korvantel E-Link"},  // duplicates stay
    });
    EXPECT_EQ(found.portNames, (std::vector<std::u16string>{
                                   u"ttyACM3", u"/dev/serial/by-id/usb-ZEL_PLC_0001-if00", u"ttyACM3"}));
    EXPECT_EQ(found.descriptions,
              (std::vector<std::u16string>{u"Korvantel E-Link", u"ZEL PLC CPU", u"Korvantel E-Link"}));
}

// The outputs are replaced, not appended to, even when they came in with unequal sizes.
TEST(FindControllerPorts, RemovesEarlierContents) {
    FakeSource source;
    source.devices = std::vector<PortDevice>{{u"ttyUSB1", u"Something else"}};
    std::vector<std::u16string> portNames{u"old0", u"old1"};
    std::vector<std::u16string> descriptions{u"ZEL PLC old"};
    FindControllerPorts(source, portNames, descriptions);
    EXPECT_TRUE(portNames.empty());
    EXPECT_TRUE(descriptions.empty());
}

// A nullopt from the source leaves both lists untouched, so a caller keeps its last good list.
TEST(FindControllerPorts, LeavesTheListsAsTheyWereWhenTheSourceCannotBeAsked) {
    FakeSource source;
    source.devices = std::nullopt;
    std::vector<std::u16string> portNames{u"ttyACM0"};
    std::vector<std::u16string> descriptions{u"ZEL PLC"};
    FindControllerPorts(source, portNames, descriptions);
    EXPECT_EQ(portNames, std::vector<std::u16string>{u"ttyACM0"});
    EXPECT_EQ(descriptions, std::vector<std::u16string>{u"ZEL PLC"});
}

// A matching device whose name is empty, climbs with "..", is a path not starting at "/", has a
// non-ASCII character or a space, or is longer than kMaxPortName still takes a slot, but with an
// empty name, so indexes stay aligned. A device without a description is dropped: ten devices give
// nine entries.
TEST(FindControllerPorts, ListsUnreadableOrUnsafePortNamesEmptyAndSkipsUnreadableDescriptions) {
    const Found found = Find({
        {u"", u"ZEL PLC A"},
        {u"../sda", u"ZEL PLC B"},
        {u"/dev/../sda", u"ZEL PLC C"},
        {u"dev/ttyACM0", u"ZEL PLC D"},
        {u"ttyACM\u00e90", u"ZEL PLC E"},
        {u"tty ACM0", u"ZEL PLC F"},
        {u"..", u"ZEL PLC G"},
        {std::u16string(kMaxPortName + 1, u'a'), u"ZEL PLC H"},
        {u"ttyACM1", std::nullopt},
        {u"/dev/pts/4", u"ZEL PLC I"},
    });
    EXPECT_EQ(found.portNames,
              (std::vector<std::u16string>{u"", u"", u"", u"", u"", u"", u"", u"", u"/dev/pts/4"}));
    ASSERT_EQ(found.descriptions.size(), 9u);
    EXPECT_EQ(found.descriptions.front(), u"ZEL PLC A");
    EXPECT_EQ(found.descriptions.back(), u"ZEL PLC I");
}

// The places list keeps the same index as names and descriptions; a device without a place gives
// an empty string, and a non-matching one drops out of all three lists.
TEST(FindControllerPorts, HandsOutPlacesAlignedWithNamesAndDescriptions) {
    FakeSource source;
    source.devices = std::vector<PortDevice>{
        {u"ttyACM0", u"ZEL PLC CPU", u"/devices/usb1/1-2"},
        {u"ttyUSB0", u"FTDI Serial", u"/devices/usb1/1-3"},
        {u"/dev/pts/4", u"ZEL PLC CPU Unit (simulated)", u""},
        {u"ttyACM1", u"Korvantel E-Link", u"/devices/usb2/2-1"},
    };
    ControllerPorts ports;
    FindControllerPorts(source, ports);
    EXPECT_EQ(ports.portNames, (std::vector<std::u16string>{u"ttyACM0", u"/dev/pts/4", u"ttyACM1"}));
    EXPECT_EQ(ports.descriptions.size(), 3u);
    EXPECT_EQ(ports.places, (std::vector<std::u16string>{u"/devices/usb1/1-2", u"", u"/devices/usb2/2-1"}));

    source.devices = std::nullopt;  // a source that cannot be asked leaves all three as they were
    FindControllerPorts(source, ports);
    EXPECT_EQ(ports.places.size(), 3u);
}

// The table shows SamePort when the identified name is still listed and no other place is known
// for it. AtPlace wins whenever a listed controller port has the unit's place, even under another
// name or after another unit. OnlyPort applies when the unit has no place and one controller port
// is listed; NameTaken when the name now hangs at another place. In the cases where the unit's
// third field is true, only its own name or place is taken. Everything else gives Keep.
TEST(ChooseUpdatePort, OnlyThePortOfTheIdentifiedUnit) {
    using C = UpdatePortChoice;
    struct Listed {
        std::u16string name, description, place;
    };
    const std::u16string a = u"/devices/usb1/1-2";  // the identified unit's place
    const std::u16string b = u"/devices/usb1/1-3";  // another socket
    const struct {
        const char* what;
        std::vector<Listed> listed;
        IdentifiedUnit unit;
        C choice;
        std::size_t index;
    } cases[] = {
        {"identified port still listed", {{u"ttyACM0", u"ZEL PLC", u""}}, {u"ttyACM0", u"", false}, C::SamePort, 0},
        {"identified port gone, nothing listed", {}, {u"ttyACM0", u"", false}, C::Keep, 0},
        {"gone, one other port listed, no place known", {{u"ttyACM1", u"ZEL PLC", u""}}, {u"ttyACM0", u"", false},
         C::OnlyPort, 0},
        {"gone, two other ports listed",
         {{u"ttyACM1", u"ZEL PLC", u""}, {u"ttyACM2", u"ZEL PLC", u""}},
         {u"ttyACM0", u"", false}, C::Keep, 0},
        {"same place under another name", {{u"ttyACM1", u"ZELQA PLC boot", a}}, {u"ttyACM0", a, false}, C::AtPlace, 0},
        {"another unit at another place listed first, identified still listed",
         {{u"ttyACM1", u"Korvantel E", b}, {u"ttyACM0", u"ZEL PLC", a}},
         {u"ttyACM0", a, false}, C::AtPlace, 1},
        {"another unit listed first, identified back under another name",
         {{u"ttyACM1", u"Korvantel E", b}, {u"ttyACM2", u"ZEL PLC", a}},
         {u"ttyACM0", a, false}, C::AtPlace, 1},
        {"another unit listed first, no places known",
         {{u"ttyACM1", u"Korvantel E", u""}, {u"ttyACM0", u"ZEL PLC", u""}},
         {u"ttyACM0", u"", false}, C::SamePort, 1},
        {"place known and gone, one unit elsewhere", {{u"ttyACM1", u"ZEL PLC", b}}, {u"ttyACM0", a, false}, C::Keep,
         0},
        {"place known and gone, one port without place", {{u"ttyACM1", u"ZEL PLC", u""}}, {u"ttyACM0", a, false},
         C::Keep, 0},
        {"identified name listed without a place", {{u"ttyACM0", u"ZEL PLC", u""}}, {u"ttyACM0", a, false},
         C::SamePort, 0},
        {"identified name now at another place", {{u"ttyACM0", u"ZEL PLC", b}}, {u"ttyACM0", a, false}, C::NameTaken,
         0},
        {"named port listed", {{u"ttyACM1", u"ZEL PLC", u""}, {u"ttyACM0", u"ZEL PLC", u""}},
         {u"ttyACM0", u"", true}, C::SamePort, 1},
        {"named port not listed, one other port", {{u"ttyACM1", u"ZEL PLC", u""}}, {u"ttyACM0", u"", true}, C::Keep,
         0},
        {"named port back at its place", {{u"ttyACM1", u"ZEL PLC", b}, {u"ttyACM3", u"ZELQA PLC", a}},
         {u"ttyACM0", a, true}, C::AtPlace, 1},
        {"only non-controller ports listed", {{u"ttyACM0", u"FTDI Serial", u""}}, {u"ttyACM0", u"", false}, C::Keep,
         0},
        {"unreadable name at the place", {{u"", u"ZEL PLC", a}}, {u"ttyACM0", a, false}, C::Keep, 0},
        {"nothing identified, one port", {{u"ttyACM0", u"ZEL PLC", u""}}, {u"", u"", false}, C::OnlyPort, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControllerPorts ports;
        // The lists are filled directly instead of through FindControllerPorts, so a
        // non-controller description and an empty name reach ChooseUpdatePort as they are.
        for (const Listed& l : c.listed) {
            ports.portNames.push_back(l.name);
            ports.descriptions.push_back(l.description);
            ports.places.push_back(l.place);
        }
        const UpdatePort found = ChooseUpdatePort(ports, c.unit);
        EXPECT_EQ(found.choice, c.choice);
        // The index is checked only for the choices that point at a listed port.
        if (c.choice == C::AtPlace || c.choice == C::SamePort || c.choice == C::OnlyPort) {
            EXPECT_EQ(found.index, c.index);
        }
    }
}

// The description comes first: the first one that begins with any prefix wins, and nullopt means
// none does. "Korvantel" alone lacks the prefix's last character, so the second entry is found.
TEST(FindUpdatePortIndex, TakesTheFirstDescriptionThatBeginsWithAnyPrefix) {
    const struct {
        std::vector<std::u16string> descriptions;
        std::optional<std::size_t> index;
    } cases[] = {
        {{}, std::nullopt},
        {{u"USB Serial", u"zel plc"}, std::nullopt},
        {{u"ZEL PL", u"ZELQA PL", u"Korvantel "}, std::nullopt},
        {{u"ZEL PLC"}, 0},
        {{u"Other", u"ZELQA PLC x"}, 1},
        // Each description tries all three prefixes before the next one is looked at.
        {{u"ZEL PLC first", u"Korvantel E second"}, 0},
        {{u"Other", u"ZEL PLC", u"Korvantel E"}, 1},
        {{u"Korvantel", u"Korvantel E"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindUpdatePortIndex(c.descriptions), c.index);
    }
}

// As the system gives it: every character kept for the matching, a broken sequence as one
// replacement character, so that nothing can join the text around it into a controller's name.
TEST(DeviceText, KeepsEveryCharacterAndMarksBrokenUtf8) {
    // Text that is valid passes through unchanged, controls and NUL included, and characters
    // outside the 16-bit range become surrogate pairs. Each broken piece named in the case comment
    // becomes one U+FFFD.
    const struct {
        std::string utf8;
        std::u16string text;
    } cases[] = {
        {"ZEL PLC", u"ZEL PLC"},
        {"ZEL\r\n PLC\x1b[2J\x7f", u"ZEL\r\n PLC\x1b[2J\x7f"},
        {"Kontroll\xc3\xa9r \xe2\x80\x94 \xf0\x9f\x94\x8c", u"Kontroll\u00e9r \u2014 \U0001F50C"},
        {"\xe2\x80\xaeZEL PLC", u"\u202eZEL PLC"},  // right-to-left override
        {"A\xc2\x85" "B", u"A\u0085B"},             // C1 control
        // stray, truncated, overlong, surrogate
        {"A\xff\xc3" "B\xc0\xaf" "C\xed\xa0\x80" "D", u"A\uFFFD\uFFFDB\uFFFD\uFFFDC\uFFFDD"},
        {"ZEL\xff PLC", u"ZEL\uFFFD PLC"},
        {"ZEL PLC\xe2\x82", u"ZEL PLC\uFFFD"},  // cut in the middle of a character
        {std::string("ZEL\0PLC", 7), std::u16string(u"ZEL\0PLC", 7)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceText(c.utf8), c.text);
    }
    // Longer input is cut to kDeviceTextLimit UTF-16 units.
    EXPECT_EQ(DeviceText(std::string(10000, 'x')).size(), kDeviceTextLimit);
}

// A description matches as the device gives it; the list shows it with its controls replaced.
TEST(FindControllerPorts, MatchesTheDescriptionAsGivenAndListsItShowable) {
    // Matching runs on the raw text, so a control or replacement character inside the prefix, or a
    // direction control before it, keeps the port off the list. In the one listed description,
    // each control after the prefix (ESC, BEL, CR, LF) becomes its own U+FFFD.
    const Found found = Find({
        {u"ttyACM0", u"ZEL\x1b PLC"},
        {u"ttyACM1", u"ZEL\uFFFD PLC"},
        {u"ttyACM2", u"\u202eZEL PLC"},
        {u"ttyACM3", u"ZEL PLC\x1b]0;x\x07\r\n"},
    });
    EXPECT_EQ(found.portNames, (std::vector<std::u16string>{u"ttyACM3"}));
    EXPECT_EQ(found.descriptions, (std::vector<std::u16string>{u"ZEL PLC\uFFFD]0;x\uFFFD\uFFFD\uFFFD"}));
}

}  // namespace
}  // namespace hr5

/*
 * Picks the unit's serial ports out of a source's device list by their description prefix, then
 * decides which of them the version-up step reopens. FindControllerPorts fills index-aligned lists
 * of names, descriptions and places. Its overloads either adapt plain vectors or use the
 * platform's source. ChooseUpdatePort works on such a list, filtered by the update prefixes,
 * against the unit the connect sequence identified. IsListablePortName vets names before they
 * enter the list, and DeviceText decodes UTF-8 device strings into UTF-16.
 */
#include "link/PortDiscovery.h"

#include <algorithm>

#include "model/TextCodec.h"

namespace hr5 {

namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the high half D83D and the low
        // half DE00.
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

bool IsUpdatePortDescription(std::u16string_view description) {
    for (std::u16string_view prefix : kUpdatePortPrefixes) {
        if (StartsWith(description, prefix)) return true;
    }
    return false;
}

}  // namespace

bool MatchesControllerPrefix(std::u16string_view description) {
    for (std::u16string_view prefix : kControllerPrefixes) {
        if (StartsWith(description, prefix)) return true;
    }
    return false;
}

void FindControllerPorts(PortDeviceSource& source, ControllerPorts& ports) {
    std::optional<std::vector<PortDevice>> devices = source.PresentDevices();
    if (!devices) return;
    ports = {};
    for (PortDevice& device : *devices) {
        // Matched as the system gives it; the list carries the text as it may be shown.
        if (!device.description || !MatchesControllerPrefix(*device.description)) continue;
        // A name that is not safe to open is as good as unreadable.
        ports.portNames.push_back(IsListablePortName(device.portName) ? std::move(device.portName) : u"");
        ports.descriptions.push_back(ShowableText(*device.description));
        ports.places.push_back(std::move(device.place));
    }
}

void FindControllerPorts(PortDeviceSource& source, std::vector<std::u16string>& portNames,
                         std::vector<std::u16string>& descriptions) {
    // The caller's vectors go in and come back out, so a source that cannot be asked returns them
    // unchanged; the places are filled and then dropped.
    ControllerPorts ports{std::move(portNames), std::move(descriptions), {}};
    FindControllerPorts(source, ports);
    portNames = std::move(ports.portNames);
    descriptions = std::move(ports.descriptions);
}

void FindControllerPorts(ControllerPorts& ports) {
    const std::unique_ptr<PortDeviceSource> source = MakePlatformPortSource();
    FindControllerPorts(*source, ports);
}

void FindControllerPorts(std::vector<std::u16string>& portNames, std::vector<std::u16string>& descriptions) {
    const std::unique_ptr<PortDeviceSource> source = MakePlatformPortSource();
    FindControllerPorts(*source, portNames, descriptions);
}

std::optional<std::size_t> FindUpdatePortIndex(const std::vector<std::u16string>& descriptions) {
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (IsUpdatePortDescription(descriptions[i])) return i;
    }
    return std::nullopt;
}

UpdatePort ChooseUpdatePort(const ControllerPorts& listed, const IdentifiedUnit& unit) {
    // Lists of unequal length are walked only over their common length; places may be shorter, and
    // a missing place reads as unknown.
    const std::size_t count = std::min(listed.portNames.size(), listed.descriptions.size());
    const auto placeOf = [&](std::size_t i) {
        return i < listed.places.size() ? std::u16string_view(listed.places[i]) : std::u16string_view();
    };
    // Controller ports in list order: every description tries all prefixes before the next one.
    std::vector<std::size_t> controllers;
    for (std::size_t i = 0; i < count; ++i) {
        if (IsUpdatePortDescription(listed.descriptions[i])) controllers.push_back(i);
    }
    const auto openable = [&](std::size_t i) { return !listed.portNames[i].empty(); };

    if (!unit.place.empty()) {
        for (std::size_t i : controllers) {
            // A refused (empty) name is never chosen, even at the right place.
            if (openable(i) && placeOf(i) == unit.place) return {UpdatePortChoice::AtPlace, i};
        }
    }
    bool taken = false;
    if (!unit.port.empty()) {
        for (std::size_t i : controllers) {
            // An empty, refused name cannot match here, because this loop runs only for a
            // non-empty unit.port.
            if (listed.portNames[i] != unit.port) continue;
            // Where both places are known and differ, the name was given to another unit.
            if (unit.place.empty() || placeOf(i).empty()) return {UpdatePortChoice::SamePort, i};
            // The search goes on, since a later entry of the same name with an unknown place still
            // gives SamePort. Example: a unit named ttyACM0 at place 1-2, with ttyACM0 listed only
            // at 1-3, gives NameTaken.
            taken = true;
        }
    }
    if (taken) return {UpdatePortChoice::NameTaken, 0};
    // The lone-port fallback needs a unit the operator did not name and whose place is unknown;
    // two controller ports, or a single one with a refused name, give Keep.
    if (!unit.named && unit.place.empty() && controllers.size() == 1 && openable(controllers.front())) {
        return {UpdatePortChoice::OnlyPort, controllers.front()};
    }
    return {UpdatePortChoice::Keep, 0};
}

bool IsListablePortName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxPortName) return false;
    for (char16_t c : name) {
        // Refuses control characters, space, DEL and everything outside ASCII.
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    // A bare device name only has to avoid being "." or "..".
    if (name.find(u'/') == std::u16string_view::npos) return name != u"." && name != u"..";
    if (name.front() != u'/') return false;
    std::size_t start = 1;
    // Each component between slashes is checked, and "<=" lets the last one after the final slash
    // be seen. Example: /dev/../x fails on ".."; a trailing slash gives an empty component, which
    // passes.
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view part = name.substr(start, end - start);
        if (part == u"." || part == u"..") return false;
        start = end + 1;
    }
    return true;
}

std::u16string DeviceText(std::string_view utf8, std::size_t limit) {
    // Cutting at the limit can split a sequence, whose remaining bytes then decode as broken.
    if (utf8.size() > limit) utf8 = utf8.substr(0, limit);
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, least = 0x10000;
        } else {
            ++i;  // not a lead byte
            out.push_back(u'\uFFFD');
            continue;
        }
        std::size_t taken = 1;
        // Stops at the first byte that is no continuation byte; i advances only past the bytes
        // taken, so that byte is decoded afresh. Example: E2 82 41 gives U+FFFD, then 'A'.
        while (taken < length && i + taken < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + taken]);
            if ((next & 0xC0) != 0x80) break;
            c = (c << 6) | (next & 0x3F);
            ++taken;
        }
        i += taken;
        // A broken sequence stands as one replacement character: dropped, it could join the text
        // around it into a controller's name.
        const bool broken = taken != length || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
        AppendUtf16(out, broken ? 0xFFFD : c);
    }
    return out;
}

}  // namespace hr5

// hr5-port-probe PORT HEX: one exchange through the platform's serial port with the system's own
// time-outs, the request given as hex digits, the reply read as a text reply (up to its "\r").
// Prints "rc=<code> reply=<hex>". For the tests that play the unit on the other side of the line.
#include <cstdio>
#include <string>
#include <vector>

#include "link/UnitLink.h"

namespace {
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hr5-port-probe PORT HEX\n");
        return 2;
    }
    const std::string hex = argv[2];
    std::string request;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = Digit(hex[i]);
        const int low = Digit(hex[i + 1]);
        if (high < 0 || low < 0) return 2;
        request.push_back(static_cast<char>(high * 16 + low));
    }
    const std::string name = argv[1];
    hr5::UnitLink link;
    hr5::ResultCode rc = link.Open(std::u16string(name.begin(), name.end()));
    if (rc == hr5::RC_OK) rc = link.Transact(request);
    link.Close();
    std::string reply;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : link.Reply()) {
        reply += kHex[c >> 4];
        reply += kHex[c & 0xF];
    }
    std::printf("rc=%d reply=%s\n", static_cast<int>(rc), rc == hr5::RC_OK ? reply.c_str() : "");
    return 0;
}

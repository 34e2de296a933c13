// The names of network ports.
#include "net_name.h"

#include <algorithm>

namespace kkm {
namespace {

bool StartsWith(const std::string &s, const char *prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool Ipv6Char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

}  // namespace

bool IsNetName(const std::string &device) {
    return StartsWith(device, "tcp://") || StartsWith(device, "rfc2217://");
}

bool ParseNetName(const std::string &device, NetName *out) {
    NetName name;
    std::string rest;
    if (StartsWith(device, "tcp://")) {
        name.kind = NetKind::Raw;
        rest = device.substr(6);
    } else if (StartsWith(device, "rfc2217://")) {
        name.kind = NetKind::Rfc2217;
        rest = device.substr(10);
    } else {
        return false;
    }
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // In "[::1]:502" the bracket closes at index 4, so index 5 must hold the colon before the
        // port.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        name.host = rest.substr(1, close - 1);
        if (name.host.find(':') == std::string::npos ||
            !std::all_of(name.host.begin(), name.host.end(), Ipv6Char))
            return false;
        colon = close + 1;
    } else {
        // An IPv6 address without brackets fails further down: "::1:502" gives an empty host, and
        // "fe80::1:502" leaves ":1:502" as the port, which is not all digits.
        colon = rest.find(':');
        if (colon == std::string::npos) return false;
        name.host = rest.substr(0, colon);
        if (!std::all_of(name.host.begin(), name.host.end(), HostChar)) return false;
    }
    if (name.host.empty()) return false;
    const std::string digits = rest.substr(colon + 1);
    // With one to five digits std::stoul cannot throw and yields at most 99999. Refusing a leading
    // zero also rules out port 0.
    if (digits.empty() || digits.size() > 5 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long port = std::stoul(digits);
    // Needed before the cast, which would turn 65537 into 1.
    if (port > 65535) return false;
    name.port = static_cast<uint16_t>(port);
    *out = name;
    return true;
}

}  // namespace kkm

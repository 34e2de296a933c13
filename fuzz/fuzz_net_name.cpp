// Fuzzes the names of network ports: a name the parser takes is one it could have been written
// from (scheme, host, port, nothing more), and nothing else is taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net_name.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool HostChar(char c, bool ipv6) {
    const bool digit = c >= '0' && c <= '9';
    if (ipv6)
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string device(reinterpret_cast<const char *>(data), size);
    kkm::NetName name;
    name.port = 7;
    if (!kkm::ParseNetName(device, &name)) {
        Require(name.port == 7);  // a refused name leaves the result alone
        return 0;
    }
    Require(kkm::IsNetName(device));
    Require(!name.host.empty());
    Require(name.port >= 1);
    const bool ipv6 = name.host.find(':') != std::string::npos;
    for (const char c : name.host) Require(HostChar(c, ipv6));
    // Written out again, it is the very name.
    std::string again = name.kind == kkm::NetKind::Raw ? "tcp://" : "rfc2217://";
    again += ipv6 ? "[" + name.host + "]" : name.host;
    again += ":" + std::to_string(name.port);
    Require(again == device);
    kkm::NetName twice;
    Require(kkm::ParseNetName(again, &twice));
    Require(twice.kind == name.kind && twice.host == name.host && twice.port == name.port);
    return 0;
}

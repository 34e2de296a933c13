/*
 * Turns a serial mode string such as "COM1:9600,n,8,1" into separate values without touching a
 * port. The text is cut at the first colon, whose left side must pass as a port name, and the rest
 * is cut at commas into at most four trimmed fields, checked in order. Results are gathered in
 * locals and copied to the caller only at the end, so a failed parse leaves the output as it was.
 */
#include "mode_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace kkm {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal number without sign or leading zero, below 10^7.
bool ParseNumber(std::string_view s, uint32_t *value) {
    // Seven digits at most keep the sum at 9999999, so the loop cannot overflow. A lone "0"
    // passes, "08" does not.
    if (s.empty() || s.size() > 7 || (s[0] == '0' && s.size() > 1)) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

bool IsPortPrefix(std::string_view s) {
    unsigned n;
    return ParsePortName(std::string(s).c_str(), &n);
}

}  // namespace

bool ParsePortName(const char *name, unsigned *number) {
    if (name == nullptr) return false;
    std::string_view s(name);
    // Three letters plus one to five digits: COM99999 is the highest name accepted.
    if (s.size() < 4 || s.size() > 8) return false;
    for (size_t i = 0; i < 3; ++i) {
        if ((s[i] & ~0x20) != "COM"[i]) return false;  // the port names are not case-sensitive
    }
    uint32_t n;
    if (!ParseNumber(s.substr(3), &n) || n == 0) return false;
    *number = n;
    return true;
}

bool ParseModeText(const char *text, ModeText *out) {
    if (text == nullptr || out == nullptr) return false;
    std::string_view s(text);
    if (const size_t colon = s.find(':'); colon != std::string_view::npos) {
        // The port number is checked but not kept: "COM3:9600" gives the same result as "9600".
        if (!IsPortPrefix(Trim(s.substr(0, colon)))) return false;
        s.remove_prefix(colon + 1);
    }
    ModeText m;
    std::string_view fields[4];
    size_t count = 0;
    while (true) {
        const size_t comma = s.find(',');
        // Stops a fifth field before it is written past the array.
        if (count == 4) return false;
        fields[count++] = Trim(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    for (size_t i = 0; i < count; ++i) {
        // Catches "9600,,8" as well as a trailing comma.
        if (fields[i].empty()) return false;
    }

    uint32_t baud;
    if (!ParseNumber(fields[0], &baud)) return false;
    bool known = false;
    for (uint32_t r : kBaudRates) known = known || r == baud;
    if (!known) return false;
    m.baud = baud;

    if (count > 1) {
        if (fields[1].size() != 1) return false;
        // Setting bit 0x20 lowers the letter: 'N' (0x4E) becomes 'n' (0x6E).
        const char p = static_cast<char>(fields[1][0] | 0x20);
        if (std::strchr("neoms", p) == nullptr) return false;
        m.parity = p;
    }
    uint32_t v;
    if (count > 2) {
        if (!ParseNumber(fields[2], &v) || v < 5 || v > 8) return false;
        m.dataBits = static_cast<int>(v);
    }
    if (count > 3) {
        if (!ParseNumber(fields[3], &v) || (v != 1 && v != 2)) return false;
        m.stopBits = static_cast<int>(v);
    }
    *out = m;
    return true;
}

}  // namespace kkm

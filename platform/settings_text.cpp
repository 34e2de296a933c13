/*
 * Checks setting names, finds a key's value in settings text and copies values into C buffers,
 * keeping no state between calls. ValidSettingKey must come before SettingInText, whose SameKey
 * runs strlen on the key and so needs it non-null.
 */
#include "settings_text.h"

#include <cstring>

namespace {

constexpr size_t kMaxKey = 64;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // '\r' goes too, so that files with CRLF line ends parse alike.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool SameKey(std::string_view a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

namespace kkm {

bool ValidSettingKey(const char *key) {
    if (key == nullptr || key[0] == 0) return false;
    size_t n = 0;
    for (; key[n] != 0; ++n) {
        const char c = key[n];
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // n is an index: the 64th character has n = 63 and passes, a 65th fails.
        if (!ok || n >= kMaxKey) return false;
    }
    return true;
}

std::optional<std::string> SettingInText(std::string_view text, const char *key) {
    std::optional<std::string> value;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        // Without a final newline, end + 1 would wrap to 0 and the loop never finish.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits, so "a=b=c" gives "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (SameKey(Trim(line.substr(0, equals)), key))
            value = std::string(Trim(line.substr(equals + 1)));
    }
    return value;
}

int32_t CopySetting(std::string_view text, char *out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    // The terminator needs a byte: four characters take size 5.
    if (text.empty() || text.size() >= size || text.size() > INT32_MAX ||
        text.find('\0') != std::string_view::npos) {
        out[0] = 0;
        return -1;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return static_cast<int32_t>(text.size());
}

}  // namespace kkm

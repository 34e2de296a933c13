// The one settings file, $XDG_CONFIG_HOME/tavrelok/ports, and the KKM_<key> variables that
// override it. Read afresh on every call: an edit counts from the next port opened.
#include "settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kkmplatform.h"

namespace {

// Far more than any sensible file; a larger one is read only this far.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxKey = 64;

bool ValidKey(const char *key) {
    if (key == nullptr || key[0] == 0) return false;
    size_t n = 0;
    for (; key[n] != 0; ++n) {
        const char c = key[n];
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok || n >= kMaxKey) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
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

// An absolute directory from the environment, as the XDG rules take it: unset, empty and
// relative values are ignored.
std::optional<std::string> AbsoluteDir(const char *variable) {
    const char *value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> HomeDir() {
    if (auto home = AbsoluteDir("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> SettingsPath() {
    if (auto config = AbsoluteDir("XDG_CONFIG_HOME")) return *config + "/tavrelok/ports";
    if (auto home = HomeDir()) return *home + "/.config/tavrelok/ports";
    return std::nullopt;
}

// The whole file, when it is a regular file; a FIFO or a device must not block or feed us.
std::optional<std::string> ReadSettingsFile() {
    const auto path = SettingsPath();
    if (!path) return std::nullopt;
    const int fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxFileBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (text.size() > kMaxFileBytes) text.resize(kMaxFileBytes);
    return text;
}

// The value of the last line "key=value" (blanks around both ignored), or none.
std::optional<std::string> FileValue(const char *key) {
    const auto text = ReadSettingsFile();
    if (!text) return std::nullopt;
    std::optional<std::string> value;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (SameKey(Trim(line.substr(0, equals)), key))
            value = std::string(Trim(line.substr(equals + 1)));
    }
    return value;
}

int32_t CopyOut(std::string_view text, char *value, size_t size) {
    if (value == nullptr || size == 0) return -1;
    if (text.empty() || text.size() >= size || text.size() > INT32_MAX ||
        text.find('\0') != std::string_view::npos) {
        value[0] = 0;
        return -1;
    }
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = 0;
    return static_cast<int32_t>(text.size());
}

}  // namespace

namespace kkm {

std::optional<std::string> SettingValue(const char *key) {
    if (!ValidKey(key)) return std::nullopt;
    const std::string variable = std::string("KKM_") + key;
    if (const char *set = std::getenv(variable.c_str()); set != nullptr && set[0] != 0)
        return std::string(set);
    auto value = FileValue(key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace kkm

extern "C" {

KKM_API int32_t kkm_setting(const char *key, char *value, size_t size) {
    const auto found = kkm::SettingValue(key);
    return CopyOut(found ? std::string_view(*found) : std::string_view(), value, size);
}

KKM_API int32_t kkm_settings_file(char *path, size_t size) {
    const auto where = SettingsPath();
    return CopyOut(where ? std::string_view(*where) : std::string_view(), path, size);
}

}  // extern "C"

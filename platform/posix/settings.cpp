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
#include "settings_text.h"

namespace {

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
    while (text.size() < kkm::kMaxSettingsFileBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (text.size() > kkm::kMaxSettingsFileBytes) text.resize(kkm::kMaxSettingsFileBytes);
    return text;
}

std::optional<std::string> FileValue(const char *key) {
    const auto text = ReadSettingsFile();
    if (!text) return std::nullopt;
    return kkm::SettingInText(*text, key);
}

}  // namespace

namespace kkm {

std::optional<std::string> SettingValue(const char *key) {
    if (!kkm::ValidSettingKey(key)) return std::nullopt;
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
    return kkm::CopySetting(found ? std::string_view(*found) : std::string_view(), value, size);
}

KKM_API int32_t kkm_settings_file(char *path, size_t size) {
    const auto where = SettingsPath();
    return kkm::CopySetting(where ? std::string_view(*where) : std::string_view(), path, size);
}

}  // extern "C"

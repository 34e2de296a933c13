// Where the settings live on POSIX: $XDG_CONFIG_HOME/tavrelok/ports, and the environment.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "settings_text.h"
#include "system.h"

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

}  // namespace

namespace kkm {

std::optional<std::string> EnvironmentValue(const char *name) {
    const char *set = std::getenv(name);
    if (set == nullptr || set[0] == 0) return std::nullopt;
    return std::string(set);
}

std::optional<std::string> SettingsPath() {
    if (auto config = AbsoluteDir("XDG_CONFIG_HOME")) return *config + "/tavrelok/ports";
    if (auto home = HomeDir()) return *home + "/.config/tavrelok/ports";
    return std::nullopt;
}

// A FIFO or a device must not block or feed us.
std::optional<std::string> ReadSettingsFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxSettingsFileBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (text.size() > kMaxSettingsFileBytes) text.resize(kMaxSettingsFileBytes);
    return text;
}

}  // namespace kkm

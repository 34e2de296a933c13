// The settings on Win32: the environment variable KKM_<key>, else the file
// %APPDATA%\tavrelok\ports, read afresh on every call.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"

namespace {

// The process's own environment (what SetEnvironmentVariable changed too, unlike the C
// runtime's copy); none when unset or empty.
std::optional<std::string> Environment(const char *name) {
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return std::nullopt;
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminator when the buffer was short
    }
    return std::nullopt;  // it grew on every look
}

// "C:\..." or "\\server\...": a folder given relative to somewhere else is ignored.
bool Absolute(std::string_view path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && slash(path[2])) return true;
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

std::optional<std::string> SettingsPath() {
    auto folder = Environment("APPDATA");
    if (!folder || !Absolute(*folder)) return std::nullopt;
    while (folder->size() > 3 && (folder->back() == '\\' || folder->back() == '/'))
        folder->pop_back();
    if (folder->back() != '\\' && folder->back() != '/') *folder += '\\';
    return *folder + "tavrelok\\ports";
}

// The whole file, when it is a file on a disk: a pipe or a device must not block or feed us.
std::optional<std::string> ReadSettingsFile() {
    const auto path = SettingsPath();
    if (!path) return std::nullopt;
    HANDLE file = CreateFileA(path->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> text;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        text.emplace();
        char buffer[4096];
        DWORD got = 0;
        while (text->size() < kkm::kMaxSettingsFileBytes &&
               ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text->append(buffer, got);
        if (text->size() > kkm::kMaxSettingsFileBytes) text->resize(kkm::kMaxSettingsFileBytes);
    }
    CloseHandle(file);
    return text;
}

std::optional<std::string> SettingValue(const char *key) {
    if (!kkm::ValidSettingKey(key)) return std::nullopt;
    if (auto set = Environment((std::string("KKM_") + key).c_str())) return set;
    const auto text = ReadSettingsFile();
    if (!text) return std::nullopt;
    auto value = kkm::SettingInText(*text, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

extern "C" {

KKM_API int32_t kkm_setting(const char *key, char *value, size_t size) {
    const auto found = SettingValue(key);
    return kkm::CopySetting(found ? std::string_view(*found) : std::string_view(), value, size);
}

KKM_API int32_t kkm_settings_file(char *path, size_t size) {
    const auto where = SettingsPath();
    return kkm::CopySetting(where ? std::string_view(*where) : std::string_view(), path, size);
}

}  // extern "C"

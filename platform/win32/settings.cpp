// Where the settings live on Win32: %APPDATA%\tavrelok\ports (its path in UTF-8, so that a user
// named in Cyrillic has one), and the environment.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "settings_text.h"
#include "system.h"
#include "wide_text.h"

namespace kkm {

// The process's own environment (what SetEnvironmentVariable changed too, unlike the C
// runtime's copy).
std::optional<std::string> EnvironmentValue(const char *name) {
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

std::optional<std::string> SettingsPath() {
    const auto folder = WideEnvironmentValue(L"APPDATA");
    if (!folder || !AbsoluteWidePath(*folder)) return std::nullopt;
    return Utf8FromWide(WideJoin(*folder, L"tavrelok\\ports"));
}

// A pipe or a device must not block or feed us.
std::optional<std::string> ReadSettingsFile(const std::string &path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return std::nullopt;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> text;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        text.emplace();
        char buffer[4096];
        DWORD got = 0;
        while (text->size() < kMaxSettingsFileBytes &&
               ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text->append(buffer, got);
        if (text->size() > kMaxSettingsFileBytes) text->resize(kMaxSettingsFileBytes);
    }
    CloseHandle(file);
    return text;
}

}  // namespace kkm

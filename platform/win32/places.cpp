// Where the program and its data are on Win32. Paths are given in UTF-8, as the system's wide
// names convert, so that a folder named in Cyrillic (a user's own name) reaches the caller whole.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"

namespace {

std::optional<std::string> Utf8(const wchar_t *wide, int length) {
    if (length <= 0) return std::nullopt;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
    return text;
}

// "C:\..." or "\\server\...": a folder given relative to somewhere else is ignored.
bool Absolute(std::wstring_view path) {
    const auto letter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && slash(path[2])) return true;
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

// %LOCALAPPDATA%\tavrelok; none when the variable is unset or not an absolute path.
std::optional<std::wstring> DataFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(),
                                                static_cast<DWORD>(folder.size()));
        if (n == 0) return std::nullopt;
        if (n < folder.size()) {
            folder.resize(n);
            break;
        }
        folder.resize(n);  // n counts the terminator when the buffer was short
        if (attempt == 3) return std::nullopt;
    }
    if (!Absolute(folder)) return std::nullopt;
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + L"tavrelok";
}

bool IsFolder(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

extern "C" {

// The module's own name: argument 0 is in the ANSI code page, and may be relative or bare.
KKM_API int32_t kkm_program_file(const char *argument0, char *path, size_t size) {
    (void)argument0;
    std::wstring self(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) break;
        if (n < self.size()) {
            const auto text = Utf8(self.data(), static_cast<int>(n));
            return kkm::CopySetting(text ? std::string_view(*text) : std::string_view(), path,
                                    size);
        }
        self.resize(self.size() * 4);  // cut short: try a larger buffer
    }
    return kkm::CopySetting(std::string_view(), path, size);
}

KKM_API int32_t kkm_data_folder(char *path, size_t size, int make) {
    const auto folder = DataFolder();
    if (!folder) return kkm::CopySetting(std::string_view(), path, size);
    if (make && !IsFolder(*folder) && !CreateDirectoryW(folder->c_str(), nullptr) &&
        !IsFolder(*folder))
        return kkm::CopySetting(std::string_view(), path, size);
    const auto text = Utf8(folder->data(), static_cast<int>(folder->size()));
    return kkm::CopySetting(text ? std::string_view(*text) : std::string_view(), path, size);
}

}  // extern "C"

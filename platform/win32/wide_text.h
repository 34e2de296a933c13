// Paths between UTF-8, as the platform gives and takes them, and the system's wide names, so
// that a folder named in Cyrillic works whatever the ANSI code page of the PC.
#ifndef KKM_WIN32_WIDE_TEXT_H
#define KKM_WIN32_WIDE_TEXT_H

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace kkm {

inline std::optional<std::string> Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return std::nullopt;
    const int length = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
    return text;
}

// Empty for text that is not UTF-8.
inline std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return wide;
}

// A variable of the process's environment, read by its wide value; none when unset or empty.
inline std::optional<std::wstring> WideEnvironmentValue(const wchar_t *name) {
    std::wstring value(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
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
inline bool AbsoluteWidePath(std::wstring_view path) {
    const auto letter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && slash(path[2])) return true;
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

// `folder` (an absolute path) with one separator at its end and then `name`.
inline std::wstring WideJoin(std::wstring folder, std::wstring_view name) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder.append(name);
}

}  // namespace kkm

#endif

// Where the program's data is on Win32, in UTF-8 (platform/win32/wide_text.h).
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"
#include "wide_text.h"

namespace {

// No text goes to CopySetting as an empty view, so failures and results leave by the same call.
int32_t Give(const std::optional<std::string> &text, char *path, size_t size) {
    return kkm::CopySetting(text ? std::string_view(*text) : std::string_view(), path, size);
}

// INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
// as a folder.
bool IsFolder(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

extern "C" {

// %LOCALAPPDATA%\tavrelok.
KKM_API int32_t kkm_data_folder(char *path, size_t size, int make) {
    const auto base = kkm::WideEnvironmentValue(L"LOCALAPPDATA");
    // A relative base would depend on the current directory.
    if (!base || !kkm::AbsoluteWidePath(*base)) return Give(std::nullopt, path, size);
    const std::wstring folder = kkm::WideJoin(*base, L"tavrelok");
    // The second look accepts a folder that another process made in between; a plain file of that
    // name still fails. With `make` zero the path is given whether or not the folder exists.
    if (make && !IsFolder(folder) && !CreateDirectoryW(folder.c_str(), nullptr) &&
        !IsFolder(folder))
        return Give(std::nullopt, path, size);
    return Give(kkm::Utf8FromWide(folder), path, size);
}

}  // extern "C"

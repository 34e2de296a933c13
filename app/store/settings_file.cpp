/*
 * Finds, splits and replaces small settings files; ForEachSetting hands out views into the
 * caller's text, so a key or value lives no longer than that text.
 */
#include "store/settings_file.h"

#include <kkmplatform.h>

#include "store/file_io.h"

namespace {

std::string_view Trimmed(std::string_view s) {
    // '\r' counts as a blank so that lines ending in "\r\n" read the same.
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string SettingsFileName(const char *name) {
    char ports[4096];
    const int32_t n = kkm_settings_file(ports, sizeof ports);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof ports) return std::string();
    return Beside(std::string(ports, static_cast<size_t>(n)), name);
}

bool ForEachSetting(std::string_view rest,
                    const std::function<bool(std::string_view key, std::string_view value)> &take) {
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        // On a last line without '\n', end is npos and npos + 1 wraps to 0: the same text would
        // come round forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits: "a=b=c" gives "a" and "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        if (!take(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)))) return false;
    }
    return true;
}

bool WriteSettingsFile(const std::string &path, const std::string &text) {
    if (path.empty()) return false;
    return MakeFolders(FolderOf(path)).Ok() && ReplaceFile(path, text.data(), text.size()).Ok();
}

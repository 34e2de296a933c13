#include "store/window_place.h"

#include <kkmplatform.h>

#include <charconv>
#include <string_view>

#include "store/file_io.h"

namespace {

constexpr char kFileName[] = "window";
constexpr int32_t kLargest = 1000000;
// A place is a few short lines; anything longer is not one.
constexpr size_t kMaxFileBytes = 4096;

std::optional<std::string> ReadSmallFile(const std::string &path) {
    std::string text;
    if (!ReadWholeFile(path, kMaxFileBytes, &text).Ok()) return std::nullopt;
    return text;
}

std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < -kLargest || value > kLargest) return std::nullopt;
    return value;
}

}  // namespace

std::string WindowPlaceFileName() {
    char ports[4096];
    const int32_t n = kkm_settings_file(ports, sizeof ports);
    if (n <= 0) return std::string();
    return Beside(std::string(ports, static_cast<size_t>(n)), kFileName);
}

std::optional<WindowPlace> ReadWindowPlace(const std::string &path) {
    const std::optional<std::string> text = path.empty() ? std::nullopt : ReadSmallFile(path);
    if (!text) return std::nullopt;
    std::optional<int32_t> x, y, width, height;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::optional<int32_t> value = Number(Trimmed(line.substr(equals + 1)));
        if (!value) return std::nullopt;
        if (key == "x")
            x = value;
        else if (key == "y")
            y = value;
        else if (key == "width")
            width = value;
        else if (key == "height")
            height = value;
    }
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return WindowPlace{*x, *y, *width, *height};
}

bool WriteWindowPlace(const std::string &path, const WindowPlace &place) {
    if (path.empty()) return false;
    const std::string text = "x=" + std::to_string(place.x) + "\ny=" + std::to_string(place.y) +
                             "\nwidth=" + std::to_string(place.width) +
                             "\nheight=" + std::to_string(place.height) + "\n";
    // The settings folder is the user's own, as the XDG rules make it.
    return MakeFolders(FolderOf(path)).Ok() && ReplaceFile(path, text.data(), text.size()).Ok();
}

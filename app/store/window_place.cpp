/*
 * Keeps a window's position and size as four numbers in a settings file, read all or nothing: a
 * place comes back only when the whole text parsed and all four optionals were filled.
 */
#include "store/window_place.h"

#include <charconv>
#include <string_view>

#include "store/file_io.h"
#include "store/settings_file.h"

namespace {

constexpr char kFileName[] = "window";
// Bounds each number read, both ways, so that a sum such as x + width stays far inside int32_t.
constexpr int32_t kLargest = 1000000;
// A place is a few short lines; anything longer is not one.
constexpr size_t kMaxFileBytes = 4096;

std::optional<std::string> ReadSmallFile(const std::string &path) {
    std::string text;
    if (!ReadWholeFile(path, kMaxFileBytes, &text).Ok()) return std::nullopt;
    return text;
}

std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use: "12px" gives 12 with end short of the
    // text, and is refused here; an empty value fails by its error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < -kLargest || value > kLargest) return std::nullopt;
    return value;
}

}  // namespace

std::string WindowPlaceFileName() {
    return SettingsFileName(kFileName);
}

std::optional<WindowPlace> ReadWindowPlace(const std::string &path) {
    const std::optional<std::string> text = path.empty() ? std::nullopt : ReadSmallFile(path);
    if (!text) return std::nullopt;
    std::optional<int32_t> x, y, width, height;
    const bool read = ForEachSetting(*text, [&](std::string_view key, std::string_view said) {
        const std::optional<int32_t> value = Number(said);
        // Checked before the key is: a value that is no number spoils the file even under an
        // unknown key, while a number there is passed over.
        if (!value) return false;
        if (key == "x")
            x = value;
        else if (key == "y")
            y = value;
        else if (key == "width")
            width = value;
        else if (key == "height")
            height = value;
        return true;
    });
    // x and y may be zero or negative; a size may not.
    if (!read || !x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return WindowPlace{*x, *y, *width, *height};
}

bool WriteWindowPlace(const std::string &path, const WindowPlace &place) {
    const std::string text = "x=" + std::to_string(place.x) + "\ny=" + std::to_string(place.y) +
                             "\nwidth=" + std::to_string(place.width) +
                             "\nheight=" + std::to_string(place.height) + "\n";
    return WriteSettingsFile(path, text);
}

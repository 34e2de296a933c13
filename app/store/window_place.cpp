/*
 * Turns a window place into "key=value" lines and back. Reading loads the whole file under a size
 * cap, walks it line by line and yields a place only when all four numbers turned up, so a caller
 * gets a complete place or none. Writing goes to a staged file that is synced and then renamed
 * over the target, so a reader meets the old text or the new. No state is kept between calls.
 */
#include "store/window_place.h"

#include <fcntl.h>
#include <kkmplatform.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "store/catalogue.h"
#include "store/file_io.h"

namespace {

constexpr char kFileName[] = "window";
constexpr int32_t kLargest = 1000000;
// A place is a few short lines; anything longer is not one.
constexpr size_t kMaxFileBytes = 4096;

// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is checked on the
// open descriptor, so the file checked is the file read.
std::optional<std::string> ReadSmallFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[1024];
    // The size may pass the cap by part of a buffer, which is how a long file shows: 5000 bytes
    // end the loop at 5000 and are refused below, while exactly 4096 are accepted.
    while (ok && text.size() <= kMaxFileBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (!ok || text.size() > kMaxFileBytes) return std::nullopt;
    return text;
}

// Counting '\r' as a blank lets lines with CRLF endings read the same.
std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12px" and an empty value both fail.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < -kLargest || value > kLargest) return std::nullopt;
    return value;
}

}  // namespace

std::string WindowPlaceFileName() {
    char ports[4096];
    const int32_t n = kkm_settings_file(ports, sizeof ports);
    if (n <= 0) return std::string();
    return GoodsFolder(std::string(ports, static_cast<size_t>(n))) + "/" + kFileName;
}

std::optional<WindowPlace> ReadWindowPlace(const std::string &path) {
    const std::optional<std::string> text = path.empty() ? std::nullopt : ReadSmallFile(path);
    if (!text) return std::nullopt;
    std::optional<int32_t> x, y, width, height;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        // A last line without a newline is still parsed; the emptied rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::optional<int32_t> value = Number(Trimmed(line.substr(equals + 1)));
        if (!value) return std::nullopt;
        // An unknown key is passed over, though its value had to be a number too; of a repeated
        // key the last value counts.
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
    const std::string folder = GoodsFolder(path);
    // The settings folder is the user's own, as the XDG rules make it.
    std::error_code ignored;
    // An error here needs no check: without the parent folder the mkdir below fails.
    std::filesystem::create_directories(GoodsFolder(folder), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string text = "x=" + std::to_string(place.x) + "\ny=" + std::to_string(place.y) +
                             "\nwidth=" + std::to_string(place.width) +
                             "\nheight=" + std::to_string(place.height) + "\n";
    const std::string staged = path + ".new";
    // A staged file left by an interrupted write would make the O_EXCL open fail.
    unlink(staged.c_str());
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAllAt(fd, 0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    // The sync comes before the rename, so the new name does not reach the disk ahead of its
    // contents. Calling first and testing ok second makes close run even after a failed write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(staged.c_str(), path.c_str()) == 0;
    if (!ok) unlink(staged.c_str());
    return ok;
}

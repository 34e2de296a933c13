#include "store/kept_registers.h"

#include <kkmplatform.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "store/file_io.h"

namespace {

constexpr char kFileName[] = "registers";
// 99 numbers of ten digits and a port are under 2 KB; anything much longer is not this file.
constexpr size_t kMaxFileBytes = 8192;

std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A whole decimal number from `low` to `high`, nothing else.
std::optional<uint64_t> Number(std::string_view text, uint64_t low, uint64_t high) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    if (value < low || value > high) return {};
    return value;
}

// The registers in the text; none when it is bad.
std::optional<KeptRegisters> Parse(std::string_view rest) {
    KeptRegisters kept;
    bool port = false;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return {};
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        if (key == "port" && !port) {
            const std::optional<uint64_t> n = Number(value, 1, 4);
            if (!n) return {};
            kept.port = static_cast<int16_t>(*n);
            port = true;
        } else if (key == "number" && kept.numbers.size() < KeptNumbersMax) {
            const std::optional<uint64_t> n = Number(value, 1, UINT32_MAX);
            if (!n) return {};
            kept.numbers.push_back(static_cast<uint32_t>(*n));
        } else {
            return {};  // an unknown key, a second port, a number too many
        }
    }
    if (!port) return {};
    return kept;
}

}  // namespace

std::string KeptRegistersFileName() {
    char ports[4096];
    const int32_t n = kkm_settings_file(ports, sizeof ports);
    if (n <= 0) return std::string();
    return Beside(std::string(ports, static_cast<size_t>(n)), kFileName);
}

KeptRead ReadKeptRegisters(const std::string &path) {
    if (path.empty()) return {};
    std::string text;
    const FileStatus read = ReadWholeFile(path, kMaxFileBytes, &text);
    if (!read.Ok()) return {read.error == ENOENT ? KeptState::Missing : KeptState::Bad, {}};
    const std::optional<KeptRegisters> kept = Parse(text);
    if (!kept) return {KeptState::Bad, {}};
    return {KeptState::Read, *kept};
}

bool WriteKeptRegisters(const std::string &path, const KeptRegisters &kept) {
    if (path.empty() || kept.port < 1 || kept.port > 4 || kept.numbers.size() > KeptNumbersMax)
        return false;
    std::string text = "port=" + std::to_string(kept.port) + "\n";
    for (uint32_t n : kept.numbers) {
        if (n == 0) return false;
        text += "number=" + std::to_string(n) + "\n";
    }
    // The settings folder is the user's own, as the XDG rules make it.
    return MakeFolders(FolderOf(path)).Ok() && ReplaceFile(path, text.data(), text.size()).Ok();
}
